// The tests' entry: one QApplication on the offscreen platform, a private
// configuration directory (the password key lives there) and the English
// translation the program installs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTranslator>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
// Debian's Qt and GLib are not built with ThreadSanitizer, and QMutex waits on
// futexes directly, so TSan does not see their synchronisation (posted events,
// QThread start and wait, the event dispatcher, the D-Bus and bearer threads)
// and reports every hand-over through them.  Only races with one of their
// frames in a stack are suppressed; races purely between the tool's, the
// SDK's and devsim's own code are still reported.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions() {
    return "race:libQt5Core.so\n"
           "race:libQt5Gui.so\n"
           "race:libQt5Widgets.so\n"
           "race:libQt5Network.so\n"
           "race:libQt5DBus.so\n"
           "race:libQt5Test.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libcpp-httplib.so\n"
           "race:libdbus-1.so\n"
           "deadlock:libdbus-1.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
// What Qt and the libraries under it keep until the process ends, named by
// the frames that allocate it, so that a leak of the tool's own objects is
// still reported even when Qt code is on its stack (a slot, an event):
// the offscreen platform's screen, cursor and shared blocks (made with the
// platform integration), and the process-wide caches of fontconfig and GLib's
// type system, which never free by design.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n";
}
#endif

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", config.path().toUtf8());
    unsetenv("CAPTURE_EXPORT_KEY_FILE");
    // No desktop keyring (the password key lives in the private key file),
    // except in the keyring test's own session (keyring_test.sh).
    if (!qEnvironmentVariableIsSet("CAPTURE_EXPORT_TEST_KEYRING")) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("CAPTURE_EXPORT_DEFAULT_PASSWORD");
    QApplication app(argc, argv);
    QTranslator translator;
    if (translator.load(QStringLiteral(":/Test_en.qm"))) app.installTranslator(&translator);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
