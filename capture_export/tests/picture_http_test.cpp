// The download run's HTTP side against devsim's picture server on a loopback
// address: connections held to the in-flight limit and reused, a kept-alive
// connection that the server closed, and a run in which some pictures fail
// while others are in flight (the worker alone, without a window or a login,
// so the device's file transfer is not there to cover them).
#include <QDirIterator>
#include <set>

#include "export_worker.h"
#include "picture_http.h"
#include "tool_fixture.h"

namespace {

using tool_test::file_bytes;
using tool_test::ToolTest;

class PictureHttpTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (!start_http()) GTEST_SKIP() << "cannot listen on port 80 of " << device_->address();
        for (const auto &e : many_entries(kPictures / 2))
            for (const char *p : {e.picture1_path, e.picture2_path}) pictures_.emplace_back(p);
    }
    QString url_of(const std::string &picture) const {
        return "http://" + address() + "/" + QString::fromStdString(picture.substr(picture.find("data/")));
    }
    // Fetches pictures_[from, to) through http, as many at once as it allows;
    // each body must be the device's file.  The local ports of the connections used.
    std::set<int> fetch(PictureHttp &http, int from, int to) {
        std::set<int> ports;
        int next = from, ended = from;
        while (ended < to) {
            while (http.can_start() && next < to) {
                http.start(url_of(pictures_[size_t(next)]), next);
                ++next;
            }
            EXPECT_LE(http.in_flight(), limit_);
            for (const PictureHttp::Result &r : http.wait(1000)) {
                ++ended;
                EXPECT_TRUE(r.ok) << r.tag << ": " << r.error.toStdString();
                EXPECT_EQ(r.status, 200);
                const auto want = file_bytes(*devsim::store_path(*device_, pictures_[size_t(r.tag)]));
                EXPECT_EQ(std::vector<uint8_t>(r.body.begin(), r.body.end()), want) << r.tag;
                ports.insert(r.local_port);
            }
        }
        return ports;
    }

    static constexpr int kPictures = 24;
    std::vector<std::string> pictures_;
    int limit_ = 0;
};

TEST_F(PictureHttpTest, ConnectionsStayWithinTheInFlightLimitAndAreReused) {
    for (const int limit : {1, 3}) {
        limit_ = limit;
        const uint64_t before = http_->requests();
        PictureHttp http(limit, 1 << 20, ExportWorker::kHttpTimeoutMs);
        // One connection per request in flight, each serving several pictures in turn.
        EXPECT_EQ(fetch(http, 0, kPictures).size(), size_t(limit)) << limit;
        EXPECT_EQ(http_->requests() - before, uint64_t(kPictures)) << limit;  // none asked twice
    }
}

TEST_F(PictureHttpTest, AKeptAliveConnectionTheServerClosedIsReplacedWithoutAFailure) {
    limit_ = 2;
    PictureHttp http(limit_, 1 << 20, ExportWorker::kHttpTimeoutMs);
    const std::set<int> first = fetch(http, 0, kPictures / 2);
    // A restarted server has closed every connection the client keeps.
    http_.reset();
    ASSERT_TRUE(start_http());
    const std::set<int> second = fetch(http, kPictures / 2, kPictures);
    EXPECT_EQ(second.size(), size_t(limit_));
    for (const int port : second) EXPECT_EQ(first.count(port), 0u) << port;
}

TEST_F(PictureHttpTest, FailuresAmongPicturesInFlightAreCountedAndTheOthersSaved) {
    // Picture 5 is not on the web server (404), picture 15 is not a picture;
    // nothing covers them without a device.  The second is in a group of its
    // own, so the first's status does not end it.
    const std::string missing = pictures_[5], broken = pictures_[15];
    std::filesystem::remove(*devsim::store_path(*device_, missing));
    std::ofstream(*devsim::store_path(*device_, broken)) << "not a picture";
    QTemporaryDir dir;
    QVector<PictureJob> jobs;
    for (int i = 0; i < kPictures; ++i)
        jobs.push_back({url_of(pictures_[size_t(i)]), dir.path() + QStringLiteral("/p%1.jpg").arg(i), i == 15 ? 1 : 0});
    ExportWorker worker(nullptr);
    worker.set_connected(true);
    RunSummary s;
    QObject::connect(&worker, &ExportWorker::download_done, [&](const RunSummary &r) { s = r; });

    worker.download(jobs, dir.path());
    EXPECT_EQ(s.saved, kPictures - 2);
    EXPECT_EQ(s.failed, 2);
    EXPECT_EQ(s.first_code, 404);
    EXPECT_TRUE(s.first_cause.startsWith("p5.jpg: HTTP 404")) << s.first_cause.toStdString();
    EXPECT_TRUE(s.status_failure);
    EXPECT_FALSE(s.cancelled || s.disk_failed || s.link_lost || s.http_given_up);
    QStringList files;
    for (QDirIterator it(dir.path(), QDir::Files | QDir::Hidden); it.hasNext();) files << it.next();
    EXPECT_EQ(files.size(), kPictures - 2);  // no side file left
    for (int i = 0; i < kPictures; ++i) {
        const QString f = jobs[i].file;
        if (i == 5 || i == 15) {
            EXPECT_FALSE(QFile::exists(f)) << i;
        } else {
            EXPECT_EQ(file_bytes(f), file_bytes(*devsim::store_path(*device_, pictures_[size_t(i)]))) << i;
        }
    }

    // Again: the saved ones are present, the two fail again.
    const uint64_t before = http_->requests();
    worker.download(jobs, dir.path());
    EXPECT_EQ(s.present, kPictures - 2);
    EXPECT_EQ(s.saved, 0);
    EXPECT_EQ(s.failed, 2);
    EXPECT_EQ(http_->requests() - before, 2u);
}

}  // namespace
