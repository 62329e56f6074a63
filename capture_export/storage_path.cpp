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
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) return QString();
    bool dots_only = true;
    for (QChar c : name) dots_only = dots_only && c == QLatin1Char('.');
    return dots_only ? QString() : name;
}

}  // namespace storage_path
