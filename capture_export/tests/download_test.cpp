// Picture download into the storage tree: one row through the context menu,
// one page, all records; HTTP from devsim's picture server with the device's
// file transfer as the fallback; the viewer.  Files are compared byte for
// byte with the device's own.
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "imageshow.h"
#include "storage_path.h"
#include "tool_fixture.h"

namespace {

using tool_test::file_bytes;
using tool_test::ToolTest;

class DownloadTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (!start_http()) GTEST_SKIP() << "cannot listen on port 80 of " << device_->address();
    }

    QString file_of(const QString &type, const std::string &picture) const {
        return day_dir(type) + "/" + QString::fromStdString(picture.substr(picture.rfind('/') + 1));
    }
    void expect_same(const QString &local, const std::string &picture) const {
        ASSERT_TRUE(QFile::exists(local)) << local.toStdString();
        EXPECT_EQ(file_bytes(local), file_bytes(*devsim::store_path(*device_, picture))) << local.toStdString();
    }
    // Every file under the storage directory.
    QStringList stored_files() const {
        QStringList out;
        QDirIterator it(storage_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        out.sort();
        return out;
    }
    void menu_download(const char *table, int row) {
        auto *t = widget<QTableWidget>(table);
        const QPoint pos = row < 0 ? QPoint(-5, -5) : t->visualItemRect(t->item(row, 0)).center();
        emit t->customContextMenuRequested(pos);
        QList<QMenu *> menus = t->findChildren<QMenu *>();
        ASSERT_FALSE(menus.isEmpty());
        QMenu *menu = menus.last();
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), "Download");
        menu->actions()[0]->trigger();
        menu->close();
        wait_idle();
    }
    void click(const char *button) {
        QTest::mouseClick(widget<QPushButton>(button), Qt::LeftButton);
        wait_idle();
    }
};

TEST_F(DownloadTest, RowPageAndAllLandInTheStorageTreeAsTheDeviceHasThem) {
    open_window();
    const auto abnormal = today_of(devsim::kCaptureAbnormal);
    search(1);
    ASSERT_EQ(window_->image_number(), int(abnormal.size()));

    // One row of each table through the context menu.
    menu_download("tableWidget", 1);
    menu_download("tableWidget_local", 0);
    EXPECT_EQ(window_->menu_row(), -1);
    expect_same(file_of("Anomalous", abnormal[1].picture1), abnormal[1].picture1);
    expect_same(file_of("Anomalous", abnormal[0].picture2), abnormal[0].picture2);
    EXPECT_EQ(stored_files().size(), 2);

    // A right click beside the rows right after a menu download fetches nothing.
    const uint64_t requests = http_->requests();
    menu_download("tableWidget", -1);
    EXPECT_EQ(http_->requests(), requests);
    EXPECT_EQ(stored_files().size(), 2);

    // The page: both pictures of every record.
    click("button_page");
    for (const auto &c : abnormal) {
        expect_same(file_of("Anomalous", c.picture1), c.picture1);
        expect_same(file_of("Anomalous", c.picture2), c.picture2);
    }
    EXPECT_EQ(stored_files().size(), int(abnormal.size() * 2));

    // The same page again fetches nothing.
    const uint64_t after_page = http_->requests();
    click("button_page");
    EXPECT_EQ(http_->requests(), after_page);

    // All of another kind: Normal keeps the first picture only.
    const auto normal = today_of(devsim::kCaptureNormal);
    search(0);
    click("button_all");
    for (const auto &c : normal) {
        expect_same(file_of("Normal", c.picture1), c.picture1);
        EXPECT_FALSE(QFile::exists(file_of("Normal", c.picture2)));
    }
    EXPECT_TRUE(warnings_.empty());
    EXPECT_TRUE(window_->download_dir().startsWith(storage_.path() + "/Normal/"));
}

TEST_F(DownloadTest, AllOfMoreThanSixteenChecksTheDiskAndFetchesEveryPicture) {
    const auto entries = many_entries(20);
    list_entries(entries);
    open_window();
    search(2);
    ASSERT_EQ(window_->image_number(), 20);
    click("button_all");
    EXPECT_TRUE(warnings_.empty());
    for (const auto &e : entries) {
        expect_same(file_of("NoMask", e.picture1_path), e.picture1_path);
        expect_same(file_of("NoMask", e.picture2_path), e.picture2_path);
    }
}

TEST_F(DownloadTest, OneFolderPerDeviceOnRequestAndTheSummaryNamesSkippedPictures) {
    qputenv("CAPTURE_EXPORT_FOLDER_PER_DEVICE", "1");
    open_window();
    const auto normal = today_of(devsim::kCaptureNormal);
    search(0);
    menu_download("tableWidget", 0);
    qunsetenv("CAPTURE_EXPORT_FOLDER_PER_DEVICE");
    const std::string &pic = normal[0].picture1;
    const QString name = QString::fromStdString(pic.substr(pic.rfind('/') + 1));
    const QString per_device = storage_.path() + "/" + address() + "/Normal/" +
                               widget<QDateEdit>("dateEdit")->text().replace('.', '-') + "/" + name;
    expect_same(per_device, pic);
    EXPECT_EQ(stored_files(), QStringList{per_device});

    // Off (the default): storage / type / day; a second download of the same row skips it by name.
    menu_download("tableWidget", 0);
    menu_download("tableWidget", 0);
    expect_same(file_of("Normal", pic), pic);
    EXPECT_TRUE(window_->status_text().startsWith("0 saved, 1 already present, 0 failed; skipped: " + name))
        << window_->status_text().toStdString();
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(DownloadTest, AnUnusableStorageDirectoryEndsAllAtOnceWithTheDiskMessage) {
    list_entries(many_entries(20));
    open_window();
    search(0);
    QFile blocker(storage_.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    widget<QLineEdit>("lineEdit")->setText(storage_.path() + "/file");  // a file: no directory can be made below
    click("button_all");
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith("Download faild, Please check diskpath and Download Again\n"))
        << warnings_[0].toStdString();
    EXPECT_EQ(http_->requests(), 0u);  // the folder could not be made: nothing was fetched
}

TEST_F(DownloadTest, HttpFailureFallsBackToTheDevicesFileTransfer) {
    http_.reset();  // the device answers no HTTP at all
    open_window();
    const auto abnormal = today_of(devsim::kCaptureAbnormal);
    search(1);
    menu_download("tableWidget", 0);
    expect_same(file_of("Anomalous", abnormal[0].picture1), abnormal[0].picture1);
    EXPECT_TRUE(warnings_.empty());
    EXPECT_FALSE(QFile::exists(file_of("Anomalous", abnormal[0].picture1) + ".part"));
}

TEST_F(DownloadTest, NotFoundAndNoDeviceFileReportsTheStatus) {
    http_->set_fault({404, 0});
    const auto abnormal = today_of(devsim::kCaptureAbnormal);
    std::filesystem::remove(*devsim::store_path(*device_, abnormal[0].picture1));
    open_window();
    search(1);
    menu_download("tableWidget", 0);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith("Download faild, Please check network connect and Download Again:404\n"))
        << warnings_[0].toStdString();
    EXPECT_TRUE(warnings_[0].contains("0 saved, 0 already present, 1 failed")) << warnings_[0].toStdString();
    EXPECT_TRUE(stored_files().isEmpty());  // no partial or empty picture is left behind

    // With the device file present the 404 is covered by the file transfer.
    warnings_.clear();
    menu_download("tableWidget", 1);
    EXPECT_TRUE(warnings_.empty());
    expect_same(file_of("Anomalous", abnormal[1].picture1), abnormal[1].picture1);
}

TEST_F(DownloadTest, HostileDevicePathsStayInsideTheStorageDirectory) {
    // Picture names the device could send to reach out of the day directory.
    const std::string outside = "capture_export_escape_" + std::to_string(::getpid()) + ".jpg";
    const std::vector<CAPTURE_FACE_ST> entries = {
        tool_test::face_entry("/record/sd01/kelvane/data/../../../../../../tmp/..", "/record/sd01/kelvane/data/x/.."),
        tool_test::face_entry("/record/sd01/kelvane/data/..\\..\\..\\" + outside, "/record/sd01/kelvane/data/x/"),
        tool_test::face_entry("/record/sd01/kelvane/data/%2e%2e/%2e%2e/" + outside, "data/./."),
    };
    list_entries(entries);
    open_window();
    search(1);
    click("button_page");
    click("button_all");
    for (int r = 0; r < 3; ++r) {
        menu_download("tableWidget", r);
        menu_download("tableWidget_local", r);
    }
    EXPECT_FALSE(QFile::exists(QDir::tempPath() + "/" + QString::fromStdString(outside)));
    EXPECT_FALSE(QFile::exists(storage_.path() + "/" + QString::fromStdString(outside)));
    // Whatever was written is a plain file inside the day directory.
    for (const QString &f : stored_files())
        EXPECT_EQ(QFileInfo(f).absolutePath(), day_dir("Anomalous")) << f.toStdString();
}

TEST_F(DownloadTest, AClickedRowShowsThePictureForFiveSeconds) {
    open_window();
    const auto normal = today_of(devsim::kCaptureNormal);
    search(0);
    auto *t = widget<QTableWidget>("tableWidget");
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(0, 0)).center());
    wait_idle();
    EXPECT_TRUE(window_->viewer()->isVisible());
    const QImage want = QImage::fromData(QByteArray::fromStdString([&] {
        auto b = file_bytes(*devsim::store_path(*device_, normal[0].picture1));
        return std::string(b.begin(), b.end());
    }()));
    EXPECT_EQ(window_->viewer()->shown_pixmap().size(), want.size());  // its own size, not scaled
    EXPECT_TRUE(window_->viewer_timer()->isActive());
    EXPECT_EQ(window_->viewer_timer()->interval(), 5000);
    EXPECT_TRUE(window_->viewer()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window_->viewer()->windowFlags() & Qt::WindowStaysOnTopHint);
    // Over the picture tables, not over the buttons above them.
    EXPECT_EQ(window_->viewer()->pos(), widget<QWidget>("widget_result")->mapToGlobal(QPoint(0, 0)));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->viewer()->isVisible(); }, 15000));

    // Through the device when HTTP fails: the temporary file goes again.
    http_->set_fault({500, 0});
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(1, 0)).center());
    wait_idle();
    EXPECT_TRUE(window_->viewer()->isVisible());
    EXPECT_TRUE(warnings_.empty());
    EXPECT_FALSE(QFile::exists(window_->download_dir() + "/tmp.jpg"));
}

TEST_F(DownloadTest, StorageLineEditOpensTheChooserOnALeftClickOnly) {
    open_window(false);
    int asked = 0;
    dialogs::set_directory_hook([&](const QString &title, const QString &start) {
        ++asked;
        EXPECT_EQ(title, "Open Directory");
        EXPECT_EQ(start, asked == 1 ? storage_.path() : storage_.path() + "/chosen");
        return asked == 1 ? storage_.path() + "/chosen" : QString();
    });
    auto *edit = widget<QLineEdit>("lineEdit");
    QTest::mouseClick(edit, Qt::RightButton);
    EXPECT_EQ(asked, 0);
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(edit->text(), storage_.path() + "/chosen");
    QTest::mouseClick(edit, Qt::LeftButton);  // cancelled: the folder stays
    EXPECT_EQ(edit->text(), storage_.path() + "/chosen");
}

}  // namespace
