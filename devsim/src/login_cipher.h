// The device's decryption of the login password: one AES-128 block, no
// chaining, no padding, by Nettle (not devlink's own engine, so a fault in
// that engine fails the logins instead of hiding behind a shared copy).
#pragma once

#include <optional>
#include <string_view>

#include "wire_device.h"

namespace devsim {

// The plaintext of one ciphertext block under key; nothing when the cipher fails.
std::optional<wire::Block> aes128_decrypt_block(const wire::Block &key, const wire::Block &cipher);

// Whether a login record names this user and carries this password encrypted
// under prefix + the record's letters.  Passwords count by their first 16 bytes.
bool login_matches(const wire::LoginRequest &req, std::string_view prefix, std::string_view user,
                   std::string_view password);

}  // namespace devsim
