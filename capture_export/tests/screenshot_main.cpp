// Makes the README's picture of the main window: logged in to a devsim
// device, a day's search shown and a download run under way (a slow web
// server keeps the progress bar up).  Run by scripts/screenshot under Xvfb.
//   capture_export_screenshot OUT.png
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <cstdio>

#include "MainWindow.h"
#include "devsim.h"

// Takes a real main window through login, a search and a page download, and grabs it while the
// download is under way. Each stage waits in the event loop for the one before, so the window goes
// on painting and its slots run. A failed login, wait or save ends the process with 1, a wrong
// argument count with 2. The web server is slowed only once the search is over.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_export_screenshot OUT.png\n");
        return 2;
    }
    qputenv("DEVLINK_LOG", "off");
    QApplication app(argc, argv);
    QTranslator translator;
    if (translator.load(QStringLiteral(":/Test_en.qm"))) app.installTranslator(&translator);
    QTemporaryDir storage, config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());

    devsim::Config cfg;
    cfg.address = devsim::free_loopback_address();
    devsim::Device device(cfg);
    if (device.start() != 0) return 1;
    constexpr uint16_t kPort = 18080;
    auto http = devsim::install_http_pictures(device, kPort);
    if (!http) return 1;
    // A port above 1023 needs no privilege to bind, but the window has to be told of it.
    qputenv("CAPTURE_EXPORT_HTTP_PORT", QByteArray::number(kPort));
    qputenv("CAPTURE_EXPORT_IN_FLIGHT", "1");

    auto *window = new MainWindow();
    g_main_window = window;
    window->findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(storage.path() + QStringLiteral("/AlarmPic"));
    window->resize(900, 620);
    window->show();
    if (window->login_device(QByteArray::fromStdString(cfg.address), "admin", "admin") != 0) return 1;
    if (!QTest::qWaitFor([&] { return window->connected(); }, 20000)) return 1;
    window->findChild<QComboBox *>(QStringLiteral("comboBox_type"))->setCurrentIndex(1);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("button_select")), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !window->busy(); }, 20000)) return 1;
    http->set_fault({0, 400});
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("button_page")), Qt::LeftButton);
    // With one request at a time and 400 ms an answer, at most three pictures can have arrived by
    // the grab.
    QTest::qWait(1500);
    bool saved = window->grab().save(QString::fromLocal8Bit(argv[1]));
    window->cancel_job();
    // The cancelled run has to end before the window is deleted; a time-out here gives exit code 1
    // even if the picture was written.
    if (!QTest::qWaitFor([&] { return !window->busy(); }, 20000)) saved = false;
    delete window;
    return saved ? 0 : 1;
}
