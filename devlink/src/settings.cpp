/*
 * Resolves the login-key prefix afresh on each call, checking environment and build values alike.
 */
#include "settings.h"

#include <cstdlib>

#ifndef DEVLINK_DEFAULT_LOGIN_KEY_PREFIX
#error "the build must define DEVLINK_DEFAULT_LOGIN_KEY_PREFIX"
#endif

namespace devlink {

bool valid_login_key_prefix(const std::string &v) {
    if (v.size() != kLoginKeyPrefixLen) return false;
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

std::optional<std::string> login_key_prefix() {
    const char *env = std::getenv("DEVLINK_LOGIN_KEY_PREFIX");
    // Any set variable wins, even an empty or malformed one: it then fails the check below instead
    // of falling back to the default.
    std::string v = env ? env : DEVLINK_DEFAULT_LOGIN_KEY_PREFIX;
    if (!valid_login_key_prefix(v)) return std::nullopt;
    return v;
}

}  // namespace devlink
