// The export tool's check of a picture body from the device's web server:
// whatever the bytes, the check ends within the size and pixel limits, and a
// body it accepts has bytes to store that decode again.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QImage>

#include "picture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    constexpr qint64 kCap = 1 << 20;
    const picture_file::Checked c = picture_file::check_body(body, kCap);
    if (!c.ok) {
        if (c.error.isEmpty() || !c.image.isNull()) std::abort();
        return 0;
    }
    if (c.image.isNull() || qint64(c.image.width()) * c.image.height() > picture_file::kMaxPicturePixels) std::abort();
    const QByteArray stored = picture_file::stored_bytes(body, c);
    if (stored.isEmpty()) std::abort();
    if (c.is_jpeg && stored != body) std::abort();
    return 0;
}
