/*
 * Encrypts a password into one line of text for storage and decrypts it again. protect() and
 * unprotect() both get the key through load_key(), which asks the keyring first and the key file
 * second; only protect() lets it make a new key. load_key() also runs sodium_init(), so it has to
 * come before the random and secretbox calls. The key lives in a KeyHolder for one call and is not
 * cached, so a later call looks it up again.
 */
#include "param_secret.h"

#include "key_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace param_secret {

namespace {

constexpr const char *kPrefix = "vk1:";
// The length for an empty password: 24 nonce bytes and 16 tag bytes make 40, which base64 turns
// into 56 characters, and the prefix adds 4.
constexpr int kMinProtectedChars = 60;
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

// End of file before n bytes counts as failure, so a key file that is too short is refused rather
// than leaving part of the key zero.
bool read_all(int fd, unsigned char *p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool write_all(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool load_file_key(Key &key, bool create);

// Loads the user's key: from the desktop keyring when it keeps one, else from
// the key file (so keys made before a keyring ran keep working).  A new key
// goes to the keyring where one runs, else to the key file.
bool load_key(Key &key, bool create) {
    if (sodium_init() < 0) return false;
    // A keyring entry of the wrong length is passed over, and the key file gets its turn.
    if (const auto kept = key_store::read_key(); kept && kept->size() == int(key.size())) {
        std::copy(kept->begin(), kept->end(), key.begin());
        return true;
    }
    if (load_file_key(key, false)) return true;
    // A key file that exists but could not be loaded ends the search here. A new key in its place
    // could not decrypt what was protected under the old one.
    if (!create || QFileInfo::exists(key_file_path())) return false;
    if (key_store::available()) {
        randombytes_buf(key.data(), key.size());
        QByteArray bytes(reinterpret_cast<const char *>(key.data()), int(key.size()));
        const bool kept = key_store::write_key(bytes);
        // KeyHolder wipes only the key array, so this second copy needs its own wipe.
        sodium_memzero(bytes.data(), size_t(bytes.size()));
        if (kept) return true;
    }
    return load_file_key(key, true);
}

// Loads the key file; makes it first when create is set and there is none.
bool load_file_key(Key &key, bool create) {
    const QByteArray path = QFile::encodeName(key_file_path());
    Fd f;
    f.fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (f.fd >= 0) {
        // The checks use the open descriptor, so they concern the very file that is read. Mode
        // 0640 leaves 040 under the mask and is refused; 0600 leaves 0.
        struct stat st {};
        // A key others can read protects nothing: refuse it.
        if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
            return false;
        return read_all(f.fd, key.data(), key.size());
    }
    // Only a missing file leads to a new key; a symbolic link, for one, fails with another errno
    // because of O_NOFOLLOW.
    if (!create || errno != ENOENT) return false;
    QDir().mkpath(QFileInfo(key_file_path()).absolutePath());
    // A leftover side file would make the O_EXCL open below fail, so it is removed first.
    const QByteArray tmp = path + ".new";
    ::unlink(tmp.constData());
    f.fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f.fd < 0) return false;
    randombytes_buf(key.data(), key.size());
    if (!write_all(f.fd, key.data(), key.size()) || ::fsync(f.fd) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    // link() fails when another process made the key meanwhile: use that one.
    if (::link(tmp.constData(), path.constData()) != 0) {
        ::unlink(tmp.constData());
        return errno == EEXIST && load_file_key(key, false);
    }
    ::unlink(tmp.constData());
    return true;
}

}  // namespace

QString key_file_path() {
    if (qEnvironmentVariableIsSet("CAPTURE_EXPORT_KEY_FILE")) return qEnvironmentVariable("CAPTURE_EXPORT_KEY_FILE");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/capture_export/param.key");
}

// Looks at the form only: a short clear-text password that happens to start with the prefix still
// counts as clear text.
bool is_protected(const QString &stored) {
    return stored.startsWith(QLatin1String(kPrefix)) && stored.size() >= kMinProtectedChars;
}

QString protect(const QString &password) {
    KeyHolder k;
    if (!load_key(k.key, true)) {
        qDebug() << "password key unavailable:" << key_file_path();
        return QString();
    }
    const QByteArray plain = password.toUtf8();
    // Nonce, tag and cipher text in one buffer: 8 password bytes give 24 + 16 + 8 = 48.
    QByteArray box(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(), '\0');
    auto *out = reinterpret_cast<unsigned char *>(box.data());
    // secretbox needs a different nonce for each message under one key. It is not secret, so it
    // travels in front of the cipher text.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.constData()),
                          size_t(plain.size()), out, k.key.data());
    return QLatin1String(kPrefix) + QString::fromLatin1(box.toBase64());
}

QString unprotect(const QString &stored) {
    if (!is_protected(stored)) return stored;
    const QByteArray box = QByteArray::fromBase64(stored.mid(int(strlen(kPrefix))).toLatin1());
    const int overhead = int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    KeyHolder k;
    // The length check keeps the size of plain from going negative. No key is created here, since
    // a new one could not open an existing text.
    if (box.size() < overhead || !load_key(k.key, false)) return QString();
    QByteArray plain(box.size() - overhead, '\0');
    const auto *in = reinterpret_cast<const unsigned char *>(box.constData());
    // The tag is verified first, so a wrong key or a changed byte fails here instead of yielding
    // garbage.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                   size_t(box.size()) - crypto_secretbox_NONCEBYTES, in, k.key.data()) != 0)
        return QString();
    const QString out = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return out;
}

}  // namespace param_secret
