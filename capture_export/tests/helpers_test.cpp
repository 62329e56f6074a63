// Pure helpers: picture addresses, device paths, file names from device
// text, and the protected password form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QImage>
#include <QTranslator>

#include "QTempSDK.h"
#include "QWinEvent.h"
#include "param_secret.h"
#include "qt_print.h"
#include "storage_path.h"

namespace {

TEST(StoragePath, AddressesAndDevicePathsStartAtData) {
    struct Case {
        const char *picture, *url, *device;
    } cases[] = {
        {"/record/sd01/kelvane/data/x/1.jpg", "http://10.0.0.9/data/x/1.jpg", "/record/sd01/kelvane/data/x/1.jpg"},
        {"/mnt/pic/2.jpg", "http://10.0.0.9//mnt/pic/2.jpg", "/record/sd01/kelvane/http://10.0.0.9//mnt/pic/2.jpg"},
        {"/a/metadata/3.jpg", "http://10.0.0.9/data/3.jpg", "/record/sd01/kelvane/data/3.jpg"},
        {"", "http://10.0.0.9/", "/record/sd01/kelvane/http://10.0.0.9/"},
    };
    for (const auto &c : cases) {
        const QString url = storage_path::picture_url("10.0.0.9", c.picture);
        EXPECT_EQ(url, QString(c.url)) << c.picture;
        EXPECT_EQ(storage_path::device_path_of(url), QString(c.device)) << c.picture;
    }
}

TEST(StoragePath, FileNamesThatCouldLeaveTheDirectoryAreRefused) {
    struct Case {
        const char *address, *name;
    } cases[] = {
        {"http://h/data/x/1.jpg", "1.jpg"},
        {"http://h/data/x/..", ""},
        {"http://h/data/x/.", ""},
        {"http://h/data/x/...", ""},
        {"http://h/data/x/", ""},
        {"http://h/data/x/..\\..\\evil.jpg", ""},
        {"http://h/data/x/a..b.jpg", "a..b.jpg"},
        {"http://h/data/../../etc/passwd", "passwd"},
        {"1.jpg", "1.jpg"},
    };
    for (const auto &c : cases) EXPECT_EQ(storage_path::safe_file_name(c.address), QString(c.name)) << c.address;
}

TEST(ParamSecret, RoundTripNeverInClearAndKeyPrivate) {
    const QString pw = "s3cret-Pw";
    const QString a = param_secret::protect(pw), b = param_secret::protect(pw);
    ASSERT_FALSE(a.isEmpty());
    EXPECT_TRUE(param_secret::is_protected(a));
    EXPECT_FALSE(a.contains(pw));
    EXPECT_NE(a, b);  // a fresh nonce every time
    EXPECT_EQ(param_secret::unprotect(a), pw);
    EXPECT_EQ(param_secret::unprotect(b), pw);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(param_secret::key_file_path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ParamSecret, ClearTextPassesAndDamagedTextGivesNothing) {
    EXPECT_EQ(param_secret::unprotect("admin"), "admin");
    EXPECT_EQ(param_secret::unprotect("vk1:short"), "vk1:short");  // too short to be protected: a clear password
    EXPECT_EQ(param_secret::unprotect(""), "");
    QString t = param_secret::protect("admin");
    t[20] = t[20] == 'A' ? 'B' : 'A';
    EXPECT_EQ(param_secret::unprotect(t), "");
}

}  // namespace

namespace {

TEST(Resources, TranslationsAndIconAreCompiledIn) {
    QTranslator zh;
    ASSERT_TRUE(zh.load(QStringLiteral(":/Test_zh.qm")));
    EXPECT_EQ(zh.translate("Login", "LoginMian"), QString::fromUtf8("登录界面"));
    EXPECT_EQ(zh.translate("Login", "Warning"), QString::fromUtf8("错误"));
    EXPECT_EQ(zh.translate("MainWindow", "Warning"), QString::fromUtf8("警告"));
    EXPECT_EQ(zh.translate("MainWindow", "download page"), QString::fromUtf8("下载当前页"));
    QTranslator en;
    if (en.load(QStringLiteral(":/Test_en.qm"))) {
        EXPECT_TRUE(en.translate("Login", "LoginMian").isEmpty());
    }
    // The program installs the English one: the texts stay as written.
    EXPECT_EQ(QCoreApplication::translate("Login", "LoginMian"), "LoginMian");
    const QImage icon(QStringLiteral(":/logo.ico"));
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
}

}  // namespace

namespace {

TEST(ToolClasses, SdkObjectCastsToBothBasesAndEventsCarryTheirNumbers) {
    QTempSDK sdk;
    EXPECT_EQ(sdk.qt_metacast("QTempSDK"), static_cast<void *>(&sdk));
    EXPECT_EQ(sdk.qt_metacast("VESKTempSDK"), static_cast<void *>(static_cast<VESKTempSDK *>(&sdk)));
    EXPECT_EQ(sdk.vesk_client_top(), nullptr);
    EXPECT_EQ(sdk.download_file("/record/x.jpg", "/tmp/x.jpg"), -1);  // no handle yet
    EXPECT_EQ(sdk.set_running(false), 0);
    EXPECT_EQ(int(QWinEvent(QWinEvent::EVENT_CONNECTED).type()), 1300);
    EXPECT_EQ(int(QWinEvent(QWinEvent::EVENT_DISCONNECTED).type()), 1301);
    post_win_event(new QWinEvent(QWinEvent::EVENT_CONNECTED));  // no main window: dropped, not leaked
}

}  // namespace
