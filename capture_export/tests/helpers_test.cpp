// Pure helpers: picture addresses, device paths, file names from device
// text, and the protected password form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QImage>
#include <QTranslator>

#include "QTempSDK.h"
#include "QWinEvent.h"
#include "key_store.h"
#include "param_secret.h"
#include "qt_print.h"
#include "picture_file.h"
#include "storage_path.h"
#include "tool_config.h"

namespace {

// picture_url() keeps the path from "data" on, even inside a longer word: "/a/metadata/3.jpg"
// becomes "data/3.jpg" after the host. A path without "data" is appended whole, its own leading
// slash included, which is why the second address has a double slash.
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

// Port 80 is left out of the address and 8080 is written after the host. The way back to a device
// path starts at "data", so host and port drop out together.
TEST(StoragePath, APortOtherThanEightyFollowsTheAddress) {
    EXPECT_EQ(storage_path::picture_url("10.0.0.9", "/record/sd01/kelvane/data/x/1.jpg", 80),
              "http://10.0.0.9/data/x/1.jpg");
    EXPECT_EQ(storage_path::picture_url("10.0.0.9", "/record/sd01/kelvane/data/x/1.jpg", 8080),
              "http://10.0.0.9:8080/data/x/1.jpg");
    EXPECT_EQ(storage_path::device_path_of("http://10.0.0.9:8080/data/x/1.jpg"), "/record/sd01/kelvane/data/x/1.jpg");
}

// An empty result means the name was refused. Only the text after the last slash counts, so
// "data/../../etc/passwd" gives the harmless last part "passwd". A leading dot or a backslash
// refuses the name, while two dots in the middle, as in "a..b.jpg", are allowed.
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
        {"http://h/data/x/.hidden.jpg", ""},
        {"http://h/data/x/.capture_export-AbC123.part", ""},
        {"http://h/data/../../etc/passwd", "passwd"},
        {"1.jpg", "1.jpg"},
    };
    for (const auto &c : cases) EXPECT_EQ(storage_path::safe_file_name(c.address), QString(c.name)) << c.address;
}

// A PNG header announcing width x height, with a valid IHDR checksum.
QByteArray png_header(quint32 width, quint32 height) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A real 2 x 2 picture supplies the signature and the other chunks. Only its announced size is
    // altered below, so the bytes stay few however large the picture claims to be.
    QImage(2, 2, QImage::Format_RGB32).save(&buffer, "png");
    // IHDR data starts at 16: width, height (big-endian); its CRC follows the 13 data bytes.
    for (int i = 0; i < 4; ++i) {
        // The shifts 24, 16, 8 and 0 put the highest byte first: 20000 is 0x4E20 and is stored as
        // 00 00 4E 20.
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    // This is the CRC-32 that PNG uses. It covers the four bytes of the chunk type at 12 and the
    // 13 data bytes, offsets 12 to 28, but not the length field before them.
    quint32 crc = 0xffffffffu;
    for (int i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= quint8(png[i]);
        // One bit per round, lowest bit first, which is why the polynomial appears in its
        // reflected form and the value shifts right.
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    crc ^= 0xffffffffu;
    // The checksum goes to offsets 29 to 32, highest byte first. With the old one left in place a
    // decoder could reject the header as damaged, and the size limit would not be what is tested.
    for (int i = 0; i < 4; ++i) png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

// Gives a plain 40 x 30 picture in the named format; the tests rely on that size when they decode
// the stored bytes.
QByteArray encoded(const char *format) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// Each refused row fails for one reason. The JPEG with a cap of 16 bytes is a good picture that is
// too long, while the 20000 x 20000 header is far below its cap of 1 MiB but announces 400 million
// pixels.
TEST(PictureFile, BodiesAreCheckedForSizePixelsAndFormat) {
    struct Case {
        const char *what;
        QByteArray body;
        qint64 cap;
        bool ok, jpeg;
    } cases[] = {
        {"jpeg", encoded("jpeg"), 1 << 20, true, true},
        {"png", encoded("png"), 1 << 20, true, false},
        {"empty", QByteArray(), 1 << 20, false, false},
        {"over the cap", encoded("jpeg"), 16, false, false},
        {"not a picture", QByteArray("<html>404</html>"), 1 << 20, false, false},
        {"20000 x 20000", png_header(20000, 20000), 1 << 20, false, false},
    };
    for (const auto &c : cases) {
        const picture_file::Checked got = picture_file::check_body(c.body, c.cap);
        EXPECT_EQ(got.ok, c.ok) << c.what << ": " << got.error.toStdString();
        // A refusal has to carry a reason, and the loop moves on because there is no accepted
        // picture to hand to stored_bytes().
        if (!c.ok) {
            EXPECT_FALSE(got.error.isEmpty()) << c.what;
            continue;
        }
        EXPECT_EQ(got.is_jpeg, c.jpeg) << c.what;
        // Only the JPEG row is compared byte for byte. A PNG need not be stored as it came, so for
        // it the check is that the result still decodes to 40 x 30.
        const QByteArray stored = picture_file::stored_bytes(c.body, got);
        if (c.jpeg) {
            EXPECT_EQ(stored, c.body) << c.what;  // kept as sent
        }
        EXPECT_EQ(QImage::fromData(stored, "jpeg").size(), QSize(40, 30)) << c.what;
    }
}

TEST(PictureFile, WritesAreWholeAndBrokenFilesAreNotPresent) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/1.jpg";
    const QByteArray jpeg = encoded("jpeg");
    EXPECT_FALSE(picture_file::present(path));
    QString why;
    // An empty body is an error for write_whole(), and the target must not appear, not even as an
    // empty file.
    EXPECT_FALSE(picture_file::write_whole(path, QByteArray(), &why));
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(picture_file::write_whole(path, jpeg, &why)) << why.toStdString();
    EXPECT_TRUE(picture_file::present(path));
    // QDir::Hidden is needed here: without it a leftover whose name starts with a dot would not be
    // listed and the check would pass regardless.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"1.jpg"});  // no side file left
    // A folder that does not exist: nothing written, a reason given.
    EXPECT_FALSE(picture_file::write_whole(dir.path() + "/none/2.jpg", jpeg, &why));
    EXPECT_FALSE(why.isEmpty());
    // Empty and broken files do not count as present.
    QFile(dir.path() + "/empty.jpg").open(QIODevice::WriteOnly);
    EXPECT_FALSE(picture_file::present(dir.path() + "/empty.jpg"));
    QFile broken(dir.path() + "/broken.jpg");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The first third of a JPEG still begins like a proper picture, so present() has to look
    // further than the file's size or its first bytes.
    broken.write(jpeg.left(jpeg.size() / 3));
    // Closing flushes the buffered bytes to disk. Otherwise present() might see an empty file and
    // the test would repeat the case before it.
    broken.close();
    EXPECT_FALSE(picture_file::present(dir.path() + "/broken.jpg"));
}

TEST(ToolConfig, StorageFolderDefaultsToAnAbsoluteFolderAndSettingsComeFromTheEnvironment) {
    EXPECT_TRUE(QDir::isAbsolutePath(tool_config::default_storage_dir()));
    EXPECT_TRUE(tool_config::default_storage_dir().endsWith("/AlarmPic"));
    EXPECT_FALSE(tool_config::usable_storage_dir(""));
    EXPECT_FALSE(tool_config::usable_storage_dir("D:/AlarmPic"));  // relative on this platform
    EXPECT_TRUE(tool_config::usable_storage_dir("/srv/pictures"));
    // These three are the values without any setting, so they hold only while the variables are
    // unset in the environment the suite starts in. The body limit is 32 MiB, 33554432 bytes.
    EXPECT_EQ(tool_config::http_port(), 80);
    EXPECT_EQ(tool_config::pictures_in_flight(), 4);
    EXPECT_EQ(tool_config::max_body_bytes(), qint64(32) << 20);
    qputenv("CAPTURE_EXPORT_HTTP_PORT", "8080");
    qputenv("CAPTURE_EXPORT_IN_FLIGHT", "99");
    // The new values show within the same process, so the settings are not fixed at the first
    // call, which was made above with the defaults.
    EXPECT_EQ(tool_config::http_port(), 8080);
    EXPECT_EQ(tool_config::pictures_in_flight(), 16);  // clamped
    // The environment belongs to the whole process, and tests that run later in it would otherwise
    // use port 8080.
    qunsetenv("CAPTURE_EXPORT_HTTP_PORT");
    qunsetenv("CAPTURE_EXPORT_IN_FLIGHT");
}

// The language follows the locale the program starts in (the build leaves it
// to the system by default).  The suite runs this case twice: as is, and
// under LANG=zh_CN.UTF-8 with CAPTURE_EXPORT_TEST_LANGUAGE=zh.
TEST(ToolConfig, TheLanguageFollowsTheSystemLocale) {
    const QByteArray want = qgetenv("CAPTURE_EXPORT_TEST_LANGUAGE");
    if (want.isEmpty()) GTEST_SKIP() << "run by capture_export.Language_zh and Language_en";
    // Any value other than "zh" expects the English texts; an unset variable has already skipped
    // the test.
    EXPECT_EQ(tool_config::use_chinese(), want == "zh");
}

TEST(ParamSecret, RoundTripNeverInClearAndKeyPrivate) {
    const QString pw = "s3cret-Pw";
    const QString a = param_secret::protect(pw), b = param_secret::protect(pw);
    ASSERT_FALSE(a.isEmpty());
    EXPECT_TRUE(param_secret::is_protected(a));
    EXPECT_FALSE(a.contains(pw));
    EXPECT_NE(a, b);  // a fresh nonce every time
    EXPECT_EQ(param_secret::unprotect(a), pw);
    // Both forms must open although they differ, so what is needed to undo each one travels in its
    // own text.
    EXPECT_EQ(param_secret::unprotect(b), pw);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(param_secret::key_file_path()).constData(), &st), 0);
    // The mask 0777 removes the file type bits from st_mode and leaves the permissions, which must
    // be read and write for the owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Run by keyring_test.sh in a session bus of its own with a keyring daemon;
// elsewhere there is no keyring and it skips.
TEST(ParamSecretKeyring, TheKeyLivesInTheKeyringAndNoKeyFileIsMade) {
    if (!key_store::available()) GTEST_SKIP() << "no desktop keyring on the session bus";
    QTemporaryDir dir;
    // Pointing the key file into a fresh, empty folder makes the later check meaningful: a file
    // found there could only have been made by this test.
    qputenv("CAPTURE_EXPORT_KEY_FILE", (dir.path() + "/param.key").toUtf8());
    const QString a = param_secret::protect("s3cret-Pw");
    EXPECT_TRUE(param_secret::is_protected(a));
    EXPECT_FALSE(QFile::exists(param_secret::key_file_path()));  // the keyring holds the key
    EXPECT_EQ(param_secret::unprotect(a), "s3cret-Pw");
    const auto kept = key_store::read_key();
    // The assertion comes before the optional is dereferenced; an absent key ends the test here.
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 32);
    qunsetenv("CAPTURE_EXPORT_KEY_FILE");
}

TEST(ParamSecret, ClearTextPassesAndDamagedTextGivesNothing) {
    EXPECT_EQ(param_secret::unprotect("admin"), "admin");
    EXPECT_EQ(param_secret::unprotect("vk1:short"), "vk1:short");  // too short to be protected: a clear password
    EXPECT_EQ(param_secret::unprotect(""), "");
    QString t = param_secret::protect("admin");
    // The character changes whatever it was, an 'A' to 'B' and anything else to 'A'. The length
    // stays the same, so the text is not taken for a short clear password; it is recognised as
    // protected and fails to open.
    t[20] = t[20] == 'A' ? 'B' : 'A';
    EXPECT_EQ(param_secret::unprotect(t), "");
}

}  // namespace

namespace {

TEST(Resources, TranslationsAndIconAreCompiledIn) {
    // The translator is asked directly and never installed, so the results do not depend on the
    // program's language. The context matters: "Warning" has one translation under "Login" and
    // another under "MainWindow".
    QTranslator zh;
    ASSERT_TRUE(zh.load(QStringLiteral(":/Test_zh.qm")));
    EXPECT_EQ(zh.translate("Login", "LoginMian"), QString::fromUtf8("登录界面"));
    EXPECT_EQ(zh.translate("Login", "Warning"), QString::fromUtf8("错误"));
    EXPECT_EQ(zh.translate("MainWindow", "Warning"), QString::fromUtf8("警告"));
    EXPECT_EQ(zh.translate("MainWindow", "download page"), QString::fromUtf8("下载当前页"));
    EXPECT_EQ(zh.translate("MainWindow", "No records"), QString::fromUtf8("没有记录"));
    EXPECT_EQ(zh.translate("MainWindow", "%n record(s) found", nullptr, 3),
              QString::fromUtf8("找到 %n 条记录"));  // %n is filled in by tr()
    EXPECT_EQ(zh.translate("Login", "Nothing is listening at this address."),
              QString::fromUtf8("此地址上没有设备在监听。"));
    QTranslator en;
    // The English file may fail to load. If it does load, it must have no text for this entry,
    // which lets the lookup fall back to the source text.
    if (en.load(QStringLiteral(":/Test_en.qm"))) { EXPECT_TRUE(en.translate("Login", "LoginMian").isEmpty()); }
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
    // qt_metacast() returns a bare void pointer, so the expected address must first be converted
    // to the base class. With several bases, that part of the object can lie at a different
    // address than the object itself.
    EXPECT_EQ(sdk.qt_metacast("VESKTempSDK"), static_cast<void *>(static_cast<VESKTempSDK *>(&sdk)));
    EXPECT_EQ(sdk.vesk_client_top(), nullptr);
    EXPECT_EQ(sdk.download_file("/record/x.jpg", "/tmp/x.jpg"), VESK_ERR_FAILED);  // no handle yet
    EXPECT_EQ(sdk.set_running(false), 0);
    // The numbers are fixed by this test and lie above QEvent::User, which is 1000, where Qt
    // leaves room for a program's own events.
    EXPECT_EQ(int(QWinEvent(QWinEvent::EVENT_CONNECTED).type()), 1300);
    EXPECT_EQ(int(QWinEvent(QWinEvent::EVENT_DISCONNECTED).type()), 1301);
    post_win_event(new QWinEvent(QWinEvent::EVENT_CONNECTED));  // no main window: dropped, not leaked
}

}  // namespace
