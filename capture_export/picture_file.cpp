#include "picture_file.h"

#include <cerrno>
#include <cstdio>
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

void set_error(QString *error, const QString &text) {
    if (error) *error = text;
}

QString errno_text() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Decodes from a device with the size limit; a null image when refused.
QImage read_limited(QIODevice *device, QByteArray *format, QString *error) {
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

Checked check_body(const QByteArray &body, qint64 max_bytes) {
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
    c.image = read_limited(&buffer, &format, &c.error);
    c.ok = !c.image.isNull();
    c.is_jpeg = format == "jpeg" || format == "jpg";
    return c;
}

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
    const QString dir = QFileInfo(path).absolutePath();
    QTemporaryFile f(dir + QLatin1String(kSideTemplate));
    if (!f.open()) {
        set_error(error, f.errorString());
        return false;
    }
    // Checked step by step: a buffered write can report success on a full
    // disk and fail only at the flush, and a commit can hide that too.
    if (f.write(bytes) != bytes.size() || !f.flush() || f.size() != bytes.size() ||
        QFileInfo(f.fileName()).size() != bytes.size()) {
        set_error(error, f.errorString().isEmpty() ? QStringLiteral("short write") : f.errorString());
        return false;  // QTemporaryFile removes the side file
    }
    f.setPermissions(kPictureMode);
    f.setAutoRemove(false);
    const QString side = f.fileName();
    f.close();
    if (f.error() != QFileDevice::NoError) {
        set_error(error, f.errorString());
        QFile::remove(side);
        return false;
    }
    if (!rename_over(side, path, error)) return false;
    if (QFileInfo(path).size() != bytes.size()) {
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
