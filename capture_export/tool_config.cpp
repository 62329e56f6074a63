/*
 * Turns environment variables, build settings and the system's standard folders into the tool's
 * settings. Nothing is cached: each call reads its source again, so two calls can differ when the
 * environment changes in between. The numeric settings with limits share one helper that keeps
 * them in range, and the two folder functions share one test of the program's own directory.
 */
#include "tool_config.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <algorithm>

namespace tool_config {

namespace {

constexpr int kDefaultHttpPort = 80;
constexpr int kDefaultInFlight = 4;
constexpr int kMaxInFlight = 16;
constexpr int kDefaultMaxBodyMb = 32;
constexpr int kDefaultStallS = 30;

// An unset variable, or text that is no whole number, gives fallback; a number outside the range
// is pulled to the nearer end. CAPTURE_EXPORT_IN_FLIGHT=50 gives 16 and 0 gives 1.
int env_int(const char *name, int fallback, int low, int high) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? std::clamp(v, low, high) : fallback;
}

bool app_dir_writable() {
    const QFileInfo dir(QCoreApplication::applicationDirPath());
    return dir.isDir() && dir.isWritable();
}

QString made(const QString &dir) {
    QDir().mkpath(dir);
    return dir;
}

}  // namespace

bool use_chinese() {
    const QByteArray build(CAPTURE_EXPORT_LANGUAGE_BUILD);
    if (build == "zh") return true;
    if (build == "en") return false;
    return QLocale::system().language() == QLocale::Chinese;
}

QString default_password() {
    // A variable that is set but empty counts as set, so it yields an empty password instead of
    // the build's.
    if (qEnvironmentVariableIsSet("CAPTURE_EXPORT_DEFAULT_PASSWORD"))
        return qEnvironmentVariable("CAPTURE_EXPORT_DEFAULT_PASSWORD");
    return QStringLiteral(CAPTURE_EXPORT_DEFAULT_PASSWORD_BUILD);
}

bool usable_storage_dir(const QString &dir) { return !dir.isEmpty() && QDir::isAbsolutePath(dir); }

QString default_storage_dir() {
    const QString built = QStringLiteral("D:/AlarmPic");
    if (usable_storage_dir(built)) return built;
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::homePath();
    return pictures + QStringLiteral("/AlarmPic");
}

int http_port() { return env_int("CAPTURE_EXPORT_HTTP_PORT", kDefaultHttpPort, 1, 65535); }

int pictures_in_flight() { return env_int("CAPTURE_EXPORT_IN_FLIGHT", kDefaultInFlight, 1, kMaxInFlight); }

// Widened to 64 bits before the shift: 4096 << 20 is 4294967296, too large for a 32-bit int.
qint64 max_body_bytes() { return qint64(env_int("CAPTURE_EXPORT_MAX_BODY_MB", kDefaultMaxBodyMb, 1, 4096)) << 20; }

int device_stall_ms() { return env_int("CAPTURE_EXPORT_STALL_S", kDefaultStallS, 1, 3600) * 1000; }

// Unset or non-numeric text reads as 0, so a word such as "true" leaves this off.
bool folder_per_device() { return qEnvironmentVariableIntValue("CAPTURE_EXPORT_FOLDER_PER_DEVICE") != 0; }

QString settings_dir() {
    if (app_dir_writable()) return QCoreApplication::applicationDirPath();
    return made(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/capture_export"));
}

QString log_dir() {
    if (app_dir_writable()) return QCoreApplication::applicationDirPath();
    return made(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/capture_export"));
}

}  // namespace tool_config
