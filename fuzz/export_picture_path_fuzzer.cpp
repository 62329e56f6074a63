// The export tool's mapping of a device's picture path (device text) to the
// picture's address, its device-side path and its local file name.  Input:
// two bytes of port, then the path as UTF-8.  Checks that a file name, when
// one is given, is a plain visible name that cannot leave its directory, and
// that the mapping from the address back to the device path is stable.
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "storage_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int port = (data[0] << 8 | data[1]) % 65535 + 1;
    const QString path = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), int(size - 2));
    const QString url = storage_path::picture_url(QStringLiteral("10.1.2.3"), path, port);
    if (!url.startsWith(QStringLiteral("http://10.1.2.3"))) std::abort();
    if ((port == 80) == url.startsWith(QStringLiteral("http://10.1.2.3:"))) std::abort();
    const QString device = storage_path::device_path_of(url);
    if (!device.startsWith(QLatin1String(storage_path::kDevicePictureRoot))) std::abort();
    for (const QString &address : {url, path}) {
        const QString name = storage_path::safe_file_name(address);
        if (name.isEmpty()) continue;
        if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) ||
            name.startsWith(QLatin1Char('.')))
            std::abort();
        if (!address.endsWith(name)) std::abort();
    }
    return 0;
}
