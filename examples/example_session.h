// What every SDK example does first: read the device and the login from the
// command line, start the SDK and log one client in; undone in reverse order
// when the Session goes.  Header-only, so each example stays one source file.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "vesk_client.h"

namespace example {

using Options = std::map<std::string, std::string>;

// "--name value" pairs; false on anything else.
inline bool parse_options(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || key.size() < 3 || i + 1 >= argc) return false;
        options[key.substr(2)] = argv[i + 1];
    }
    return true;
}

inline std::string option(const Options &options, const char *name, const char *fallback = "") {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

// Writes the usage text to standard error; the exit status of a bad command line.
inline int usage(const char *text) {
    std::fprintf(stderr, "usage: %s\n", text);
    return 64;
}

// Prints one step's result; true when it succeeded.
inline bool report(const char *step, int rc) {
    std::printf("%-26s %d (%s)\n", step, rc, vesk_neterror(rc));
    return rc == 0;
}

// The SDK started and one client logged in (--address, --user, --password).
class Session {
public:
    explicit Session(const Options &options) {
        if (!report("start the SDK", vesk_client_init())) return;
        started_ = true;
        client_ = vesk_client_capi_alloc();
        if (!client_ || !put(client_->address, sizeof client_->address, option(options, "address", "127.0.0.1")) ||
            !put(client_->username, sizeof client_->username, option(options, "user", "admin")) ||
            !put(client_->password, sizeof client_->password, option(options, "password", "admin"))) {
            std::printf("address, user name or password too long\n");
            return;
        }
        logged_in_ = report("log in", vesk_client_capi_connect(client_));
    }
    ~Session() {
        if (client_) {
            vesk_client_capi_close(client_);
            vesk_client_capi_free(client_);
        }
        if (started_) vesk_client_uninit();
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool logged_in() const { return logged_in_; }
    vesk_client_s *client() const { return client_; }

private:
    static bool put(char *dst, size_t size, const std::string &s) {
        if (s.size() >= size) return false;
        std::memset(dst, 0, size);
        std::memcpy(dst, s.data(), s.size());
        return true;
    }

    bool started_ = false;
    bool logged_in_ = false;
    vesk_client_s *client_ = nullptr;
};

}  // namespace example
