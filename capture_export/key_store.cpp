/*
 * Keeps one binary key in the desktop keyring, turning QtKeychain's asynchronous jobs into
 * blocking calls. Reading and writing ask available() first, so no job starts without a running
 * service. Built without QtKeychain, the same functions report no keyring, so callers need no
 * conditional code.
 */
#include "key_store.h"

#if CAPTURE_EXPORT_WITH_KEYCHAIN
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>
#include <QEventLoop>
#include <qt5keychain/keychain.h>
#endif

namespace key_store {

#if CAPTURE_EXPORT_WITH_KEYCHAIN

namespace {

const QString kService = QStringLiteral("capture_export");
const QString kKeyName = QStringLiteral("param.key");

// Runs job to its end.
void run(QKeychain::Job &job) {
    // The callers hold job on their stack, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    job.setKey(kKeyName);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // User input is held back until the loop ends, so no click or key can re-enter the caller.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

bool available() {
    // Never start a bus or a keyring daemon just to look: only one running counts.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    for (const char *service : {"org.freedesktop.secrets", "org.kde.kwalletd5", "org.kde.kwalletd"})
        if (bus.interface()->isServiceRegistered(QLatin1String(service))) return true;
    return false;
}

std::optional<QByteArray> read_key() {
    if (!available()) return std::nullopt;
    QKeychain::ReadPasswordJob job(kService);
    run(job);
    // An entry that does not exist is an error too, so it also gives nothing.
    if (job.error() != QKeychain::NoError) return std::nullopt;
    return job.binaryData();
}

bool write_key(const QByteArray &key) {
    if (!available()) return false;
    QKeychain::WritePasswordJob job(kService);
    job.setBinaryData(key);
    run(job);
    if (job.error() != QKeychain::NoError) qDebug() << "keyring refused the password key:" << job.errorString();
    return job.error() == QKeychain::NoError;
}

#else

bool available() { return false; }
std::optional<QByteArray> read_key() { return std::nullopt; }
bool write_key(const QByteArray &) { return false; }

#endif

}  // namespace key_store
