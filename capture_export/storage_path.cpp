#include "storage_path.h"

namespace storage_path {

namespace {

QString from_data(const QString &text) {
    const int at = text.indexOf(QLatin1String("data"));
    return at < 0 ? text : text.mid(at);
}

}  // namespace

QString picture_url(const QString &device_address, const QString &picture_path, int port) {
    const QString host = port == 80 ? device_address : device_address + QLatin1Char(':') + QString::number(port);
    return QStringLiteral("http://") + host + QLatin1Char('/') + from_data(picture_path);
}

QString device_path_of(const QString &address) { return QLatin1String(kDevicePictureRoot) + from_data(address); }

QString safe_file_name(const QString &address) {
    const QString name = address.mid(address.lastIndexOf(QLatin1Char('/')) + 1);
    // A leading dot would hide the picture from the user and could meet the
    // hidden side files of the writes.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return QString();
    return name;
}

}  // namespace storage_path
