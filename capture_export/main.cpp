// capture_export: the translation, the two windows and the event loop.
#include <QApplication>
#include <QTranslator>

#include "Login.h"
#include "MainWindow.h"
#include "tool_config.h"

int main(int argc, char *argv[]) {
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
