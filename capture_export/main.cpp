// capture_export: the translation, the two windows and the event loop.
#include <QApplication>
#include <QTranslator>

#include <cstdio>
#include <cstring>

#include "Login.h"
#include "MainWindow.h"
#include "tool_config.h"

namespace {

// Answered before QApplication exists, so that they work without a display
// (the manual page is made from them at build time).
bool answer_info_option(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("capture_export %s\n", VESK_VERSION);
            return true;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf(
                "usage: capture_export [Qt options]\n"
                "Logs in to one temperature-screening camera, searches one day's face captures\n"
                "by kind (normal, abnormal temperature, no mask), pages through them and\n"
                "downloads their pictures into a local folder.\n"
                "\n"
                "  --help      this text\n"
                "  --version   the program's version\n"
                "\n"
                "Files: param.json (the last login; the password in it encrypted) and the SDK\n"
                "log testlog.log next to the program; the key of the password in\n"
                "~/.config/capture_export/param.key.\n"
                "Environment: CAPTURE_EXPORT_KEY_FILE moves the key file;\n"
                "CAPTURE_EXPORT_DEFAULT_PASSWORD is the password offered when param.json has\n"
                "none; DEVLINK_LOG=off silences the protocol library's log lines.\n");
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (answer_info_option(argc, argv)) return 0;
    // Sharp on high-DPI screens; set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QTranslator translator;
    if (translator.load(tool_config::use_chinese() ? QStringLiteral(":/Test_zh.qm") : QStringLiteral(":/Test_en.qm")))
        app.installTranslator(&translator);

    // The main window lives for the whole process; its constructor starts the SDK.
    auto *main_window = new MainWindow();
    g_main_window = main_window;
    main_window->hide();

    Login login;
    login.show();
    return app.exec();
}
