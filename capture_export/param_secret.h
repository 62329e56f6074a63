// The protected form of the password in param.json.
//
// A password is encrypted for the current user: XSalsa20-Poly1305
// (libsodium's secretbox) under a random 32-byte key kept in the desktop
// keyring where one is running (key_store.h), else in the user's own key
// file, readable by that user only (mode 0600).  The key file is
// $CAPTURE_EXPORT_KEY_FILE when set, else "capture_export/param.key" in the
// user's configuration directory ($XDG_CONFIG_HOME, else ~/.config); it is
// made on first use.  Another user, or another machine, cannot read the
// password back.
//
// The protected text is "vk1:" followed by the base64 of nonce (24 bytes),
// tag and cipher text: at least 60 characters, longer than any password the
// device takes (23), so a clear-text password of earlier files is told apart
// by its form.  GUI thread (or any one thread at a time).
#pragma once

#include <QString>

namespace param_secret {

// The protected text of password; empty when the key file cannot be made or
// read (the password is then not saved at all, never in clear).
QString protect(const QString &password);

// The password of a stored value: a protected text is decrypted; any other
// value is a clear-text password of an earlier file and comes back
// unchanged.  A protected text that does not decrypt (another user's key, a
// changed file) gives the empty string.
QString unprotect(const QString &stored);

// Whether stored has the protected form (it may still fail to decrypt).
bool is_protected(const QString &stored);

// Where the key is kept.
QString key_file_path();

}  // namespace param_secret
