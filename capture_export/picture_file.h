// Pictures as bytes and as files: the check of a received body and the
// writes that leave each picture complete or absent.
//
// A body counts as a picture when Qt decodes it as an image whose size the
// header gives and whose pixel count stays within kMaxPicturePixels (a small
// file can announce an enormous image).  A JPEG is kept as sent; any other
// format is re-encoded as JPEG (quality 100).
//
// Every write goes to a hidden side file with a unique name in the target's
// directory (".capture_export-XXXXXX.part": no picture name the tool writes
// starts with a dot, see storage_path::safe_file_name), is checked (write,
// flush, size on disk) and only then renamed to its final name; on any
// failure the side file is removed and the final name is left as it was.
// Any thread; the functions share no state.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace picture_file {

// Largest picture decoded, in pixels (about 100 MB as 32-bit pixels).
constexpr qint64 kMaxPicturePixels = 25'000'000;

struct Checked {
    bool ok = false;       // a decodable picture within the limits
    bool is_jpeg = false;  // kept as sent
    QImage image;          // the decoded picture when ok
    QString error;         // why not, when !ok
};

// Checks body (bytes from the device): at most max_bytes, a picture within
// kMaxPicturePixels.
Checked check_body(const QByteArray &body, qint64 max_bytes);

// The same check for a picture that is only stored, not shown: a JPEG is
// decoded at an eighth of its width and height (every byte of its
// compressed data is still read and decoded, as a full decode would; only
// fewer pixels are made) and image stays null; any other format is decoded
// whole, as stored_bytes re-encodes it.
Checked check_picture(const QByteArray &body, qint64 max_bytes);

// The bytes to store for a checked body: body itself for a JPEG, else the
// JPEG encoding of the image; empty when encoding fails.
QByteArray stored_bytes(const QByteArray &body, const Checked &checked);

// Writes bytes as the file at path, whole or not at all.  false with *error
// (when given) set on any failure (no space, read-only folder, ...).
bool write_whole(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// A unique hidden side-file path in dir for a transfer that writes the file
// itself (the device's file transfer).
QString side_file_path(const QString &dir);

// Moves a complete side file to path (replacing what is there); false (and
// the side file removed) when it is not a picture or the rename fails.
bool commit_side_file(const QString &side, const QString &path, QString *error = nullptr);

// The picture in the file at path, decoded within kMaxPicturePixels; null
// when it is missing, empty, broken or too large.
QImage load(const QString &path);

// Whether a picture is already at path: a non-empty file that decodes.
// An empty or broken file does not count, so the next download replaces it.
bool present(const QString &path);

}  // namespace picture_file
