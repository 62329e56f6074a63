#include "picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryFile>

namespace picture_file {

namespace {

constexpr const char *kSideTemplate = "/.capture_export-XXXXXX.part";
constexpr QFileDevice::Permissions kPictureMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr mode_t kPictureModeBits = 0644;  // kPictureMode as the system's mode bits

void set_error(QString *error, const QString &text) {
    if (error) *error = text;
}

QString errno_text() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool is_jpeg(const QByteArray &format) { return format == "jpeg" || format == "jpg"; }

// Decodes from a device with the size limit; a null image when refused.
// reduced: a JPEG comes out at an eighth of its size (libjpeg's scaled
// decode, which still decodes all of its compressed data).
QImage read_limited(QIODevice *device, QByteArray *format, QString *error, bool reduced = false) {
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    if (format) *format = reader.format();
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        set_error(error, QStringLiteral("not a picture"));
        return QImage();
    }
    if (qint64(size.width()) * size.height() > kMaxPicturePixels) {
        set_error(error, QStringLiteral("picture too large (%1x%2)").arg(size.width()).arg(size.height()));
        return QImage();
    }
    // The output size of libjpeg's 1/8 scale, so that Qt scales no further.
    if (reduced && is_jpeg(reader.format()))
        reader.setScaledSize(QSize((size.width() + 7) / 8, (size.height() + 7) / 8));
    QImage image = reader.read();
    if (image.isNull()) set_error(error, QStringLiteral("not a picture"));
    return image;
}

bool rename_over(const QString &from, const QString &to, QString *error) {
    // rename(2) replaces the target in one step: a reader sees the old file
    // or the new one, never a gap.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        set_error(error, errno_text());
        QFile::remove(from);
        return false;
    }
    return true;
}

}  // namespace

namespace {

Checked check(const QByteArray &body, qint64 max_bytes, bool reduced) {
    Checked c;
    if (body.isEmpty()) {
        c.error = QStringLiteral("empty body");
        return c;
    }
    if (body.size() > max_bytes) {
        c.error = QStringLiteral("body too large");
        return c;
    }
    QByteArray copy = body;  // QBuffer wants a non-const array; shares the data
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QByteArray format;
    c.image = read_limited(&buffer, &format, &c.error, reduced);
    c.ok = !c.image.isNull();
    c.is_jpeg = is_jpeg(format);
    if (reduced && c.is_jpeg) c.image = QImage();  // not the picture: its eighth
    return c;
}

}  // namespace

Checked check_body(const QByteArray &body, qint64 max_bytes) { return check(body, max_bytes, false); }

Checked check_picture(const QByteArray &body, qint64 max_bytes) { return check(body, max_bytes, true); }

QByteArray stored_bytes(const QByteArray &body, const Checked &checked) {
    if (!checked.ok) return QByteArray();
    if (checked.is_jpeg) return body;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(100);
    if (!writer.write(checked.image)) return QByteArray();
    return out;
}

QString side_file_path(const QString &dir) {
    QTemporaryFile f(dir + QLatin1String(kSideTemplate));
    if (!f.open()) return QString();
    f.setAutoRemove(false);
    return f.fileName();
}

bool write_whole(const QString &path, const QByteArray &bytes, QString *error) {
    if (bytes.isEmpty()) {
        set_error(error, QStringLiteral("nothing to write"));
        return false;
    }
    // Plain system calls on a named side file: QTemporaryFile made an unnamed
    // file (O_TMPFILE), linked it under a name when asked for it and looked
    // at it several more times, which cost more than the write itself for a
    // small picture.
    QByteArray side = QFile::encodeName(QFileInfo(path).absolutePath()) + kSideTemplate;
    const int fd = ::mkostemps(side.data(), int(std::strlen(".part")), O_CLOEXEC);
    if (fd < 0) {
        set_error(error, errno_text());
        return false;
    }
    auto fail = [&](const QString &why, bool open) {
        set_error(error, why);
        if (open) ::close(fd);
        ::unlink(side.constData());
        return false;
    };
    // Checked step by step: a write can stop short on a full disk or at the
    // file size limit, and a close can report a failure no write did.
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(w < 0 ? errno_text() : QStringLiteral("short write"), true);
        done += w;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != bytes.size()) return fail(QStringLiteral("size on disk differs"), true);
    ::fchmod(fd, kPictureModeBits);
    if (::close(fd) != 0) return fail(errno_text(), false);
    if (!rename_over(QFile::decodeName(side), path, error)) return false;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_size != bytes.size()) {
        set_error(error, QStringLiteral("size on disk differs"));
        QFile::remove(path);
        return false;
    }
    return true;
}

bool commit_side_file(const QString &side, const QString &path, QString *error) {
    if (!present(side)) {
        set_error(error, QStringLiteral("transfer left no picture"));
        QFile::remove(side);
        return false;
    }
    QFile::setPermissions(side, kPictureMode);
    return rename_over(side, path, error);
}

QImage load(const QString &path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0) return QImage();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QImage();
    return read_limited(&f, nullptr, nullptr);
}

bool present(const QString &path) { return !load(path).isNull(); }

}  // namespace picture_file
