// The link's clocks, each measured against devsim over loopback: the client's
// heartbeat every 3 s, the drop of a device that sends nothing within ~1 s,
// the drop after ~8 s of silence, the ~5.3 s limit of a stalled read, and a
// command that waits without limit.
// Every test here takes seconds: the target is labelled slow.
#include "harness.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

TEST(Heartbeat, ClientSendsExactBytesEveryThreeSeconds) {
    auto dev = start_device(device_config());
    std::mutex m;
    std::vector<std::pair<Clock::time_point, std::array<uint8_t, 16>>> beats;
    dev->on_header([&](int, const std::array<uint8_t, 16> &head) {
        if (head[2] != PACKET_TYPE_ALIVE) return;
        std::lock_guard<std::mutex> g(m);
        beats.emplace_back(Clock::now(), head);
    });
    Library lib;
    const int h = connect(*dev);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> g(m);
            return beats.size() >= 2;
        },
        15s));
    std::lock_guard<std::mutex> g(m);
    const std::array<uint8_t, 16> expected = {0x66, 0x88, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff};
    for (const auto &b : beats) EXPECT_EQ(b.second, expected);
    const double gap = std::chrono::duration<double>(beats[1].first - beats[0].first).count();
    EXPECT_GT(gap, 2.0);
    EXPECT_LT(gap, 8.0);
}

struct Drop {
    devsim::Fault fault;
    const char *log_line;
    double at_least_s, at_most_s;
};

TEST(Timeouts, QuietDevicesAreDropped) {
    const Drop cases[] = {
        // Nothing at all after the connect: dropped after ~1 s (10 x 100 ms).
        {devsim::Fault::silent, "client auth timeout!\n", 0.8, 5.0},
        // One heartbeat, then silence: dropped after ~8 s (81 empty waits).
        {devsim::Fault::one_heartbeat, "time_out_count=-1 socket timeout!\n", 7.5, 16.0},
    };
    for (const auto &dc : cases) {
        SCOPED_TRACE(devsim::fault_name(dc.fault));
        LogCapture log;
        auto c = device_config();
        c.fault = dc.fault;
        auto dev = start_device(c);
        Disconnects dis;
        const auto t0 = Clock::now();
        Library lib;
        const int h = connect(*dev, &dis);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(eventually([&] { return dis.count.load() == 1; }, 20s));
        const double took = seconds_since(t0);
        EXPECT_GE(took, dc.at_least_s);
        EXPECT_LE(took, dc.at_most_s);
        EXPECT_TRUE(log.contains(dc.log_line));
        EXPECT_EQ(dis.last_handle.load(), h);
        EXPECT_EQ(client_auth_login_req(h, login_record("admin", "pass1234")), DEVLINK_ERR_FAILED);
    }
}

// A packet that stops halfway: the read gives up after ~5.3 s without
// progress, before the 8 s silence limit would.
TEST(Timeouts, StalledPacketFailsTheReadAfterFiveSeconds) {
    LogCapture log;
    auto c = device_config();
    c.fault = devsim::Fault::slow_drip;
    c.drip_delay_ms = 6500;  // the first heartbeat's bytes 6.5 s apart
    auto dev = start_device(c);
    Disconnects dis;
    Library lib;
    const auto t0 = Clock::now();
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(eventually([&] { return dis.count.load() == 1; }, 15s));
    const double took = seconds_since(t0);
    EXPECT_GE(took, 4.8);
    EXPECT_LE(took, 6.4);
    EXPECT_TRUE(log.contains("ReadSize=16 Byte timeout error!\n"));
    EXPECT_FALSE(log.contains("socket timeout!"));
}

// No command time-out: a device that keeps the link alive but never answers
// holds the request past every read and silence limit, until the session is
// closed; then the request fails with -1.
TEST(Timeouts, UnansweredCommandWaitsUntilTheSessionCloses) {
    auto c = device_config();
    c.fault = devsim::Fault::never_answer;
    auto dev = start_device(c);
    Disconnects dis;
    Library lib;
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    std::atomic<bool> returned{false};
    std::atomic<int> result{1};
    std::thread waiter([&] {
        result = client_auth_login_req(h, login_record("admin", "pass1234"));
        returned = true;
    });
    std::this_thread::sleep_for(9s);  // past the 5.3 s read limit and the 8 s silence limit
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(dis.count.load(), 0);
    const auto closed = Clock::now();
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    waiter.join();
    EXPECT_LT(seconds_since(closed), 1.0);
    EXPECT_EQ(result.load(), DEVLINK_ERR_FAILED);
    EXPECT_EQ(dis.count.load(), 1);
}

}  // namespace
