// Deployment settings of devlink: build defaults overridable from the environment.
#pragma once

#include <optional>
#include <string>

namespace devlink {

constexpr size_t kLoginKeyPrefixLen = 10;

// The login-key prefix shared with the device: DEVLINK_LOGIN_KEY_PREFIX from
// the environment, else the build default.  Empty when the value in force is
// not exactly 10 printable ASCII characters.  Never log the value.
std::optional<std::string> login_key_prefix();

bool valid_login_key_prefix(const std::string &v);

}  // namespace devlink
