// The tests' entry: one QApplication on the offscreen platform, a private
// configuration directory (the password key lives there) and the English
// translation the program installs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTranslator>
#include <cstdlib>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", config.path().toUtf8());
    unsetenv("CAPTURE_EXPORT_KEY_FILE");
    unsetenv("CAPTURE_EXPORT_DEFAULT_PASSWORD");
    QApplication app(argc, argv);
    QTranslator translator;
    if (translator.load(QStringLiteral(":/Test_en.qm"))) app.installTranslator(&translator);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
