// Where the C++ examples take the password from besides --password W, which
// every local user can read in the process list: the first line of a file
// (--password-file F) or the environment (VESK_PASSWORD).  The option given
// on the command line wins over the environment.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace example {

// The first line of path, without its line end; false when unreadable.
inline bool password_from_file(const char *path, std::string &out) {
    std::ifstream in(path);
    if (!in || !std::getline(in, out)) return false;
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

// VESK_PASSWORD, or empty.
inline std::string password_from_environment() {
    const char *v = std::getenv("VESK_PASSWORD");
    return v ? v : "";
}

}  // namespace example
