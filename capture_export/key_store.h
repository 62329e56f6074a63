// The desktop keyring as the home of the password key (see param_secret.h):
// QtKeychain on the Secret Service or KWallet, used only where one of them is
// running on the user's session bus.  Without one (or in a build without
// QtKeychain) every call says so and the key file serves instead.
//
// The calls block until the keyring answers (a local D-Bus exchange, run in
// a short local event loop).  GUI thread.
#pragma once

#include <QByteArray>
#include <optional>

namespace key_store {

// Whether a keyring service is running on the session bus.
bool available();
// The key kept in the keyring, or nothing (none kept, or no keyring).
std::optional<QByteArray> read_key();
// Keeps key in the keyring; false when it cannot.
bool write_key(const QByteArray &key);

}  // namespace key_store
