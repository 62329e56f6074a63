// Download runs when the disk, the device or its web server misbehave: for
// each case the files on disk afterwards (every picture complete or absent,
// no side file left) and the message shown.  Also the run's Cancel, the
// viewer's device fallback beside a picture named like its old temporary,
// and the window's responsiveness during a run.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>

#include <httplib.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "imageshow.h"
#include "picture_file.h"
#include "tool_fixture.h"

namespace {

using tool_test::file_bytes;
using tool_test::ToolTest;

// Caps the size of any file this process writes (a full disk without a
// file system of its own): a write beyond it fails with EFBIG instead of
// raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
    bool ok_ = false;
};

// Root passes over a folder's mode bits; without CAP_DAC_OVERRIDE it is held
// to them like any user.  Per thread: threads started meanwhile (the
// window's worker) inherit the lowered set.
class WithoutDacOverride {
public:
    WithoutDacOverride() {
        if (geteuid() != 0) return;
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutDacOverride() {
        if (changed_) syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

class RunFaultTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (!start_http()) GTEST_SKIP() << "cannot listen on port 80 of " << device_->address();
    }
    void TearDown() override {
        qunsetenv("CAPTURE_EXPORT_HTTP_PORT");
        qunsetenv("CAPTURE_EXPORT_MAX_BODY_MB");
        ToolTest::TearDown();
    }

    void click(const char *button) { QTest::mouseClick(widget<QPushButton>(button), Qt::LeftButton); }

    // Every file under the storage directory, hidden ones included.
    QStringList stored_files() const {
        QStringList out;
        QDirIterator it(storage_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        out.sort();
        return out;
    }
    // Each stored file is a whole picture as the device has it, under its final name.
    void expect_whole_pictures(const std::vector<CAPTURE_FACE_ST> &entries) const {
        for (const QString &f : stored_files()) {
            const QString name = QFileInfo(f).fileName();
            EXPECT_FALSE(name.startsWith('.')) << "side file left: " << f.toStdString();
            bool known = false;
            for (const auto &e : entries)
                for (const char *p : {e.picture1_path, e.picture2_path})
                    if (QString::fromUtf8(p).endsWith("/" + name)) {
                        known = true;
                        EXPECT_EQ(file_bytes(f), file_bytes(*devsim::store_path(*device_, p))) << name.toStdString();
                    }
            EXPECT_TRUE(known) << f.toStdString();
        }
    }
    int saved_count() const { return stored_files().size(); }
    QString status() const { return window_->status_text(); }
};

constexpr const char *kDisk = "Download faild, Please check diskpath and Download Again\n";
constexpr const char *kNetwork = "Download faild, Please check network connect and Download Again";

TEST_F(RunFaultTest, DiskFullLeavesNoEmptyPictureAndTheNextRunFetchesThemAll) {
    const auto entries = many_entries(5);
    list_entries(entries);
    open_window();
    search(0);
    {
        FileSizeLimit full(64);  // smaller than any picture
        ASSERT_TRUE(full.ok());
        click("button_all");
        wait_idle();
    }
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(kDisk)) << warnings_[0].toStdString();
    EXPECT_TRUE(stored_files().isEmpty()) << stored_files().join(' ').toStdString();

    // Space again: nothing counts as present, every picture comes.
    warnings_.clear();
    click("button_all");
    wait_idle();
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(saved_count(), 5);
    EXPECT_TRUE(status().startsWith("5 saved, 0 already present, 0 failed")) << status().toStdString();
    expect_whole_pictures(entries);
}

TEST_F(RunFaultTest, AnEmptyOrBrokenFileIsNotTakenAsPresent) {
    const auto entries = many_entries(3);
    list_entries(entries);
    open_window();
    search(0);
    const QString dir = day_dir("Normal");
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile(dir + "/p0_face.jpg").open(QIODevice::WriteOnly);  // empty
    QFile broken(dir + "/p1_face.jpg");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\xff\xd8 not a picture");
    broken.close();
    click("button_all");
    wait_idle();
    EXPECT_TRUE(warnings_.empty());
    EXPECT_TRUE(status().startsWith("3 saved, 0 already present")) << status().toStdString();
    expect_whole_pictures(entries);
}

TEST_F(RunFaultTest, AReadOnlyFolderShowsTheDiskMessageForASingleRow) {
    open_window();
    search(0);
    const QString dir = day_dir("Normal");
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        WithoutDacOverride as_a_user;
        // A fresh window, so that its worker thread runs without the override too.
        window_.reset();
        open_window();
        search(0);
        auto *t = widget<QTableWidget>("tableWidget");
        emit t->customContextMenuRequested(t->visualItemRect(t->item(0, 0)).center());
        t->findChildren<QMenu *>().last()->actions()[0]->trigger();
        wait_idle();
        window_.reset();
    }
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(kDisk)) << warnings_[0].toStdString();
    EXPECT_TRUE(stored_files().isEmpty());
}

TEST_F(RunFaultTest, ADeviceKilledMidRunEndsWithAMessageAndWholePictures) {
    const auto entries = many_entries(120);
    list_entries(entries);
    http_->set_fault({0, 40});  // slow enough to stop the device halfway
    open_window();
    search(0);
    click("button_all");
    ASSERT_TRUE(QTest::qWaitFor([this] { return saved_count() >= 8; }, 30000));
    http_.reset();
    device_->stop();
    wait_idle();
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(kNetwork)) << warnings_[0].toStdString();
    EXPECT_LT(saved_count(), 120);
    EXPECT_TRUE(status().contains("failed") || status().contains("link lost")) << status().toStdString();
    expect_whole_pictures(entries);
}

TEST_F(RunFaultTest, AStalledWebServerIsGivenUpAndTheDeviceServesTheRest) {
    const auto entries = many_entries(12);
    list_entries(entries);
    open_window();
    search(0);
    http_->set_fault({0, 6000});  // beyond the 5 s limit of a picture
    QElapsedTimer t;
    t.start();
    click("button_all");
    wait_idle();
    EXPECT_LT(t.elapsed(), 30000);  // not 12 time-outs in a row
    EXPECT_TRUE(warnings_.empty());
    EXPECT_TRUE(status().startsWith("12 saved")) << status().toStdString();
    EXPECT_TRUE(status().contains("web server not answering")) << status().toStdString();
    expect_whole_pictures(entries);
    http_->set_fault({0, 0});
}

TEST_F(RunFaultTest, ADeviceTransferThatStopsSendingIsGivenUpAfterTheStallLimit) {
    qputenv("CAPTURE_EXPORT_STALL_S", "1");
    open_window();
    search(0);
    http_->set_fault({500, 0});
    devsim::FileFaults slow;
    slow.block_delay_ms = 6000;  // the first block comes after 6 s
    devsim::set_file_faults(*device_, slow);
    QElapsedTimer t;
    t.start();
    auto *table = widget<QTableWidget>("tableWidget");
    emit table->customContextMenuRequested(table->visualItemRect(table->item(0, 0)).center());
    table->findChildren<QMenu *>().last()->actions()[0]->trigger();
    wait_idle();
    qunsetenv("CAPTURE_EXPORT_STALL_S");
    // Given up at the stall limit (else the late block would have completed
    // it); the stop command still waits for devsim, which sleeps in its
    // session before that block.
    EXPECT_LT(t.elapsed(), 15000);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(QString(kNetwork) + ":500\n")) << warnings_[0].toStdString();
    EXPECT_TRUE(status().contains("device transfer stalled")) << status().toStdString();
    EXPECT_TRUE(stored_files().isEmpty()) << stored_files().join(' ').toStdString();
    devsim::set_file_faults(*device_, {});
}

TEST_F(RunFaultTest, AnEndlessBodyIsCutAtTheCapAndTheDeviceServesThePicture) {
    // A web server on another port that never ends its answer.
    httplib::Server endless;
    endless.Get(R"(/data/.*)", [](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("image/jpeg", [](size_t, httplib::DataSink &sink) {
            static const std::string block(64 * 1024, '\xff');
            return sink.write(block.data(), block.size());
        });
    });
    const int port = endless.bind_to_any_port(device_->address());
    ASSERT_GT(port, 0);
    std::thread server([&] { endless.listen_after_bind(); });
    qputenv("CAPTURE_EXPORT_HTTP_PORT", QByteArray::number(port));
    qputenv("CAPTURE_EXPORT_MAX_BODY_MB", "1");
    open_window();
    search(1);
    EXPECT_TRUE(cell("tableWidget", 0).contains(":" + QString::number(port) + "/data/"));
    auto *t = widget<QTableWidget>("tableWidget");
    emit t->customContextMenuRequested(t->visualItemRect(t->item(0, 0)).center());
    t->findChildren<QMenu *>().last()->actions()[0]->trigger();
    wait_idle();
    endless.stop();
    server.join();
    EXPECT_TRUE(warnings_.empty());
    EXPECT_TRUE(status().startsWith("1 saved")) << status().toStdString();
    const auto abnormal = today_of(devsim::kCaptureAbnormal);
    const std::string pic = abnormal[0].picture1;
    const QString local = day_dir("Anomalous") + "/" + QString::fromStdString(pic.substr(pic.rfind('/') + 1));
    EXPECT_EQ(file_bytes(local), file_bytes(*devsim::store_path(*device_, pic)));
}

TEST_F(RunFaultTest, TheViewersDeviceFallbackLeavesAPictureNamedTmpAlone) {
    open_window();
    search(0);
    const QString dir = day_dir("Normal");
    ASSERT_TRUE(QDir().mkpath(dir));
    const std::string first = today_of(devsim::kCaptureNormal)[0].picture1;
    ASSERT_TRUE(QFile::copy(QString::fromStdString(devsim::store_path(*device_, first)->string()), dir + "/tmp.jpg"));
    const auto before = file_bytes(dir + "/tmp.jpg");
    http_->set_fault({500, 0});
    QElapsedTimer timer;
    timer.start();
    auto *t = widget<QTableWidget>("tableWidget");
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(1, 0)).center());
    wait_idle();
    EXPECT_TRUE(window_->viewer()->isVisible());
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(file_bytes(dir + "/tmp.jpg"), before);
    EXPECT_EQ(stored_files(), QStringList{dir + "/tmp.jpg"});
    // Esc closes it before its five seconds.
    QTest::keyClick(window_->viewer(), Qt::Key_Escape);
    EXPECT_FALSE(window_->viewer()->isVisible());
}

TEST_F(RunFaultTest, CancelEndsTheRunWithWholePicturesAndTheWindowStaysResponsive) {
    const auto entries = many_entries(200);
    list_entries(entries);
    http_->set_fault({0, 30});
    open_window();
    search(0);

    // The GUI thread's largest pause while the run goes on.
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    click("button_all");
    clock.start();
    beat.start(10);
    EXPECT_TRUE(window_->busy());
    EXPECT_FALSE(widget<QPushButton>("button_select")->isEnabled());  // disabled, not deferred
    EXPECT_FALSE(widget<QPushButton>("button_all")->isEnabled());
    EXPECT_FALSE(widget<QProgressBar>("progress")->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([this] { return saved_count() >= 10; }, 30000));
    EXPECT_GT(widget<QProgressBar>("progress")->value(), 0);
    click("button_cancel");
    wait_idle();
    beat.stop();
    EXPECT_LT(worst, 1000);  // generous: the window never waits for a picture
    EXPECT_TRUE(warnings_.empty());
    EXPECT_TRUE(status().contains("cancelled")) << status().toStdString();
    EXPECT_LT(saved_count(), 200);
    expect_whole_pictures(entries);
    EXPECT_TRUE(widget<QPushButton>("button_all")->isEnabled());
    EXPECT_TRUE(widget<QProgressBar>("progress")->isHidden());
}

TEST_F(RunFaultTest, ClosingTheWindowCancelsTheRun) {
    const auto entries = many_entries(200);
    list_entries(entries);
    http_->set_fault({0, 30});
    open_window();
    search(0);
    click("button_all");
    ASSERT_TRUE(QTest::qWaitFor([this] { return saved_count() >= 4; }, 30000));
    QElapsedTimer t;
    t.start();
    window_->close();
    EXPECT_LT(t.elapsed(), 5000);  // not the whole run
    EXPECT_LT(saved_count(), 200);
    expect_whole_pictures(entries);
}

TEST_F(RunFaultTest, AnEmptyOrRelativeStorageFolderIsRefused) {
    open_window();
    search(0);
    for (const QString &folder : {QString(), QStringLiteral("relative/AlarmPic")}) {
        warnings_.clear();
        widget<QLineEdit>("lineEdit")->setText(folder);
        click("button_all");
        wait_idle();
        ASSERT_EQ(warnings_.size(), 1u) << folder.toStdString();
        EXPECT_TRUE(warnings_[0].startsWith(kDisk)) << warnings_[0].toStdString();
    }
    EXPECT_FALSE(QDir("relative").exists());
    EXPECT_FALSE(QDir("/Normal").exists());
}

}  // namespace
