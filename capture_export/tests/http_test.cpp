// QHttpGet against devsim's HTTP picture server on a loopback address:
// bodies, statuses, refused connections, the time-out, and the server's
// refusal of paths outside the picture tree.
#include <QElapsedTimer>

#include "QHttpGet.h"
#include "tool_fixture.h"

namespace {

using tool_test::file_bytes;
using tool_test::ToolTest;

class HttpTest : public ToolTest {
protected:
    void SetUp() override {
        // The base set-up comes first because device_ is used right after it. A skip inside
        // SetUp() also keeps the test body from running.
        ToolTest::SetUp();
        if (!start_http()) GTEST_SKIP() << "cannot listen on port 80 of " << device_->address();
        picture_ = devsim::captures_of(*device_).front().picture1;
    }
    QString url(const std::string &path) const { return "http://" + address() + "/" + QString::fromStdString(path); }
    // The path must contain "data"; if it did not, substr() would throw std::out_of_range.
    std::string from_data() const { return picture_.substr(picture_.find("data")); }

    QHttpGet get_;
    std::string picture_;
};

TEST_F(HttpTest, ServesThePictureTreeFromData) {
    QByteArray body;
    bool ok = false;
    // A return of 0 does not mean success by itself: a refused connection and a time-out give 0 as
    // well. Only ok tells them apart.
    EXPECT_EQ(get_.http_get(url(from_data()), &body, &ok, 0), 0);
    ASSERT_TRUE(ok);
    const auto want = file_bytes(*devsim::store_path(*device_, picture_));
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.end()), want);
}

TEST_F(HttpTest, StatusesOfRefusedPaths) {
    const std::string name = picture_.substr(picture_.rfind('/') + 1);
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {"data/nothing.jpg", 404},
        {"record/sd01/kelvane/" + from_data(), 404},  // only the tree from "data" on is served
        {"data/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404},
        {"data/..%2f..%2f" + name, 404},
    };
    for (const auto &c : cases) {
        // The marker text and ok = true are set afresh for each path, so the checks show that a
        // failure clears ok but leaves the caller's body alone.
        QByteArray body = "untouched";
        bool ok = true;
        EXPECT_EQ(get_.http_get(url(c.path), &body, &ok, 0), c.status) << c.path;
        EXPECT_FALSE(ok) << c.path;
        EXPECT_EQ(body, "untouched") << c.path;
    }
    // The first number is the status to answer with, the second a delay in milliseconds. The call
    // below also shows that a null body is accepted.
    http_->set_fault({503, 0});
    bool ok = true;
    EXPECT_EQ(get_.http_get(url(from_data()), nullptr, &ok, 0), 503);
    EXPECT_FALSE(ok);
}

TEST_F(HttpTest, RefusedConnectionHasNoStatus) {
    // Destroying the server frees its port, so the connection is refused.
    http_.reset();
    bool ok = true;
    EXPECT_EQ(get_.http_get(url(from_data()), nullptr, &ok, 0), 0);
    EXPECT_FALSE(ok);
}

TEST_F(HttpTest, ASlowServerTimesOutWithoutABody) {
    http_->set_fault({0, 3000});
    QByteArray body;
    bool ok = true;
    QElapsedTimer t;
    t.start();
    // The last argument is the limit in seconds, here 1 against an answer held back for 3.
    EXPECT_EQ(get_.http_get(url(from_data()), &body, &ok, 1), 0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(body.isEmpty());
    EXPECT_LT(t.elapsed(), 2900);  // ended by the 1 s limit, not by the answer
}

}  // namespace
