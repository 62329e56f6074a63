// Misbehaving devices: devsim's fault scripts against the library over real
// loopback sockets.  Every scenario checks that the process survives, that the
// session ends (or lives) within the protocol's own time-outs, that the
// disconnect callback runs exactly once, and that descriptors and threads come
// back to their counts from before the scenario.
#include <filesystem>

#include "harness.h"
#include "resources.h"
#include "wire.h"

namespace {

using namespace harness;

const LOGIN_REQ_ST kLogin = login_record("admin", "pass1234");

// One scenario's world: the counts from before anything started, the library
// and a device.  The destructor stops both and checks that the counts return.
class Scenario {
public:
    explicit Scenario(devsim::Config c) : before_(resources::baseline()) {
        EXPECT_EQ(init(), 0);
        dev_ = start_device(c);
        running_ = resources::now();
    }
    ~Scenario() {
        dev_.reset();
        ai_p2p_client_deinit();
        EXPECT_EQ(resources::settle_to(before_), before_) << "descriptors or threads left after the scenario";
    }
    devsim::Device &dev() { return *dev_; }
    // Counts with the library and the device running and no session open.
    const resources::Counts &idle() const { return running_; }

    // After a session has ended: the receive thread and both sockets are gone.
    void expect_idle_counts() {
        EXPECT_EQ(resources::settle_to(running_), running_) << "the ended session left descriptors or threads";
    }

private:
    resources::Counts before_, running_;
    std::unique_ptr<devsim::Device> dev_;
};

// The callback may not come twice: wait a few sweeps of the status thread.
void expect_one_disconnect(const Disconnects &dis, int handle) {
    ASSERT_TRUE(eventually([&] { return dis.count.load() >= 1; }, 10000ms));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(dis.count.load(), 1);
    EXPECT_EQ(dis.last_handle.load(), handle);
}

// ---------------------------------------------------------------------------
// Faults that end the session by themselves.

struct EndingFault {
    const char *name;
    devsim::Fault fault;
    int drip_delay_ms;  // slow_drip only
    double min_s;       // the session must not end sooner (a time-out that counts right)
    double max_s;       // ... nor later (generous: the machine is shared)
};

void PrintTo(const EndingFault &f, std::ostream *os) { *os << f.name; }

class SessionEnds : public ::testing::TestWithParam<EndingFault> {};

// A login sent into the fault returns -1 once the session is gone; the
// session ends on its own, once, in time, and leaves nothing behind.
TEST_P(SessionEnds, ByItselfOnceInTime) {
    const EndingFault &f = GetParam();
    auto c = device_config();
    c.fault = f.fault;
    c.drip_delay_ms = f.drip_delay_ms;
    Scenario s(c);
    Disconnects dis;
    const auto t0 = std::chrono::steady_clock::now();
    const int h = connect(s.dev(), &dis);
    ASSERT_GE(h, 0);
    EXPECT_EQ(client_auth_login_req(h, kLogin), DEVLINK_ERR_FAILED);
    ASSERT_TRUE(eventually([&] { return dis.count.load() >= 1; }, std::chrono::milliseconds(int(f.max_s * 1000))))
        << "session still open after " << f.max_s << " s";
    const double took = seconds_since(t0);
    EXPECT_GE(took, f.min_s);
    expect_one_disconnect(dis, h);
    EXPECT_EQ(ai_p2p_client_close(h), DEVLINK_ERR_FAILED);  // the handle is gone
    EXPECT_EQ(client_auth_login_req(h, kLogin), DEVLINK_ERR_FAILED);
    s.expect_idle_counts();
}

// Silence before the first packet ends the link after ~1 s, silence after it
// after ~8 s, a read that stalls mid-packet after ~5.3 s; the rest end at once.
const EndingFault kQuickEndings[] = {
    {"silent", devsim::Fault::silent, 3, 0.5, 10},
    {"wrong_magic", devsim::Fault::wrong_magic, 3, 0, 10},
    {"size_6000001", devsim::Fault::oversize, 3, 0, 10},
    {"answer_715", devsim::Fault::bad_answer_number, 3, 0, 10},
    {"reset_mid_answer", devsim::Fault::close_mid_answer, 3, 0, 10},
    {"alive_with_junk_trailer", devsim::Fault::alive_with_size, 3, 0, 10},
};
const EndingFault kSlowEndings[] = {
    {"one_heartbeat_then_silence", devsim::Fault::one_heartbeat, 3, 6, 25},
    {"drip_slower_than_read_stall", devsim::Fault::slow_drip, 6500, 4, 25},
};

INSTANTIATE_TEST_SUITE_P(Quick, SessionEnds, ::testing::ValuesIn(kQuickEndings),
                         [](const auto &i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Slow, SessionEnds, ::testing::ValuesIn(kSlowEndings),
                         [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Odd but harmless devices: the session lives and works.

TEST(FaultLives, SlowDripStillAnswers) {
    auto c = device_config();
    c.fault = devsim::Fault::slow_drip;
    c.drip_delay_ms = 3;
    Scenario s(c);
    Disconnects dis;
    const int h = connect(s.dev(), &dis);
    ASSERT_GE(h, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client_auth_login_req(h, kLogin), 0) << i;
    EXPECT_EQ(dis.count.load(), 0);
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    expect_one_disconnect(dis, h);
    s.expect_idle_counts();
}

TEST(FaultLives, HeartbeatWithSizeFollowedByAHeader) {
    auto c = device_config();
    c.fault = devsim::Fault::alive_with_size;
    uint8_t beat[16];
    devlink::wire::encode_header(devlink::wire::make_header(PACKET_TYPE_ALIVE, 0, 0), beat);
    c.alive_trailer.assign(beat, beat + 16);  // the size's bytes read as the next header
    Scenario s(c);
    Disconnects dis;
    const int h = connect(s.dev(), &dis);
    ASSERT_GE(h, 0);
    EXPECT_EQ(client_auth_login_req(h, kLogin), 0);
    EXPECT_EQ(dis.count.load(), 0);
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    expect_one_disconnect(dis, h);
    s.expect_idle_counts();
}

// Disconnects and transparent packets of one session.  A transparent packet
// sent after other packets shows that the receive thread has dealt with them.
struct Watch {
    Disconnects dis;
    std::atomic<int> transparent{0};
    static int data(int, PACKET_HEAD_ST head, void *, int, void *self) {
        if (head.type == PACKET_TYPE_TRANSPARENT) ++static_cast<Watch *>(self)->transparent;
        return 0;
    }
    static int gone(int handle, void *self) { return Disconnects::cb(handle, &static_cast<Watch *>(self)->dis); }
};

TEST(FaultLives, AnswerNobodyWaitsForIsDropped) {
    auto c = device_config();
    Scenario s(c);
    // The first login is answered twice, the second time with -77, and then a
    // marker follows: the late answer finds nobody waiting.
    std::atomic<bool> first{true};
    s.dev().on_command(1, [&](devsim::Session &ss, const devsim::Request &) -> devsim::Answer {
        if (!first.exchange(false)) return devsim::answer_code(0);
        const auto ok = devsim::answer_code(0), late = devsim::answer_code(-77);
        ss.send_packet(PACKET_TYPE_COMMAND, 2, ok.data(), ok.size());
        ss.send_packet(PACKET_TYPE_COMMAND, 2, late.data(), late.size());
        ss.send_packet(PACKET_TYPE_TRANSPARENT, 1, "m", 1);
        return std::nullopt;
    });
    Watch w;
    const int h = ai_p2p_client_connect(s.dev().address().c_str(), &Watch::data, &Watch::gone, &w);
    ASSERT_GE(h, 0);
    EXPECT_EQ(client_auth_login_req(h, kLogin), 0);
    ASSERT_TRUE(eventually([&] { return w.transparent.load() == 1; }));
    EXPECT_EQ(client_auth_login_req(h, kLogin), 0);  // not the stale -77
    EXPECT_EQ(w.dis.count.load(), 0);
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    expect_one_disconnect(w.dis, h);
    s.expect_idle_counts();
}

TEST(SlowFaults, AnswerAfterTheRequesterGaveUp) {
    auto c = device_config();
    Scenario s(c);
    std::atomic<bool> answered{false};
    s.dev().on_command(1, [&](devsim::Session &, const devsim::Request &) -> devsim::Answer {
        std::this_thread::sleep_for(800ms);  // the client closes meanwhile
        answered = true;
        return devsim::answer_code(-77);
    });
    Disconnects dis;
    const int h = connect(s.dev(), &dis);
    ASSERT_GE(h, 0);
    int result = 0;
    std::thread req([&] { result = client_auth_login_req(h, kLogin); });
    ASSERT_TRUE(eventually([&] { return !s.dev().received().empty(); }));
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    req.join();
    EXPECT_EQ(result, DEVLINK_ERR_FAILED);
    EXPECT_FALSE(answered.load());
    // The late answer goes to a closed connection; a new session in the same
    // slot never sees it.
    Disconnects dis2;
    const int h2 = connect(s.dev(), &dis2);
    ASSERT_GE(h2, 0);
    ASSERT_TRUE(eventually([&] { return answered.load(); }));
    s.dev().on_command(1, [](devsim::Session &, const devsim::Request &) { return devsim::answer_code(0); });
    EXPECT_EQ(client_auth_login_req(h2, kLogin), 0);
    EXPECT_EQ(ai_p2p_client_close(h2), 0);
    expect_one_disconnect(dis, h);
    expect_one_disconnect(dis2, h2);
    s.expect_idle_counts();
}

// ---------------------------------------------------------------------------

TEST(FaultEnds, TwentyFiveConnections) {
    auto c = device_config();
    c.max_users = 30;
    Scenario s(c);
    std::vector<std::unique_ptr<Disconnects>> dis;
    std::vector<int> handles;
    for (int i = 0; i < 24; ++i) {
        dis.push_back(std::make_unique<Disconnects>());
        const int h = connect(s.dev(), dis.back().get());
        ASSERT_GE(h, 0) << i;
        handles.push_back(h);
    }
    // The device side of the 24 may still be starting under load.
    for (int i = 0; i < 500 && s.dev().connections() < 24; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto full = resources::steady();
    Disconnects extra;
    EXPECT_EQ(connect(s.dev(), &extra), -1);
    EXPECT_EQ(resources::settle_to(full), full) << "the refused connection left its socket";
    for (int h : handles) EXPECT_EQ(client_auth_login_req(h, kLogin), 0) << h;
    for (int h : handles) EXPECT_EQ(ai_p2p_client_close(h), 0) << h;
    for (size_t i = 0; i < handles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dis[i]->count.load(), 1);
        EXPECT_EQ(dis[i]->last_handle.load(), handles[i]);
    }
    EXPECT_EQ(extra.count.load(), 0);
    s.expect_idle_counts();
}

// A block for a download slot that was never opened is ignored: nothing is
// written anywhere and the session goes on.
TEST(FaultLives, FileBlockForASlotNeverOpened) {
    auto c = device_config();
    Scenario s(c);
    const auto scratch = std::filesystem::temp_directory_path() / ("fault-scratch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(scratch);  // a stray relative write would land here
    s.dev().on_command(1, [](devsim::Session &ss, const devsim::Request &) -> devsim::Answer {
        for (int32_t block : {0, 5}) {
            uint8_t b[20 + 100] = {};
            const int32_t head[5] = {3, 8, block, 100, 0};  // handle 3, 8 blocks, this one, 100 bytes, not last
            std::memcpy(b, head, sizeof head);
            std::memset(b + 20, 0xAB, 100);
            ss.send_packet(PACKET_TYPE_FILE, 2, b, sizeof b);
        }
        return devsim::answer_code(0);
    });
    Disconnects dis;
    const int h = connect(s.dev(), &dis);
    ASSERT_GE(h, 0);
    EXPECT_EQ(client_auth_login_req(h, kLogin), 0);
    EXPECT_EQ(client_auth_login_req(h, kLogin), 0);
    EXPECT_EQ(dis.count.load(), 0);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
    std::filesystem::remove_all(scratch);
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    expect_one_disconnect(dis, h);
    s.expect_idle_counts();
}

// Blocks the receiver refuses (a file handle above 9, no data) are a protocol
// error: the session ends, once, and leaves nothing behind.
TEST(FaultEnds, RefusedFileBlocksEndTheSession) {
    struct Case {
        const char *name;
        int32_t handle, data_len;
    };
    for (const Case &k : {Case{"handle 12", 12, 100}, Case{"no data", 3, 0}}) {
        SCOPED_TRACE(k.name);
        auto c = device_config();
        Scenario s(c);
        s.dev().on_command(1, [k](devsim::Session &ss, const devsim::Request &) -> devsim::Answer {
            std::vector<uint8_t> b(20 + size_t(k.data_len), 0xCD);
            const int32_t head[5] = {k.handle, 1, 1, k.data_len, 1};
            std::memcpy(b.data(), head, sizeof head);
            ss.send_packet(PACKET_TYPE_FILE, 2, b.data(), b.size());
            return std::nullopt;  // the block ends the session before any answer could
        });
        Disconnects dis;
        const int h = connect(s.dev(), &dis);
        ASSERT_GE(h, 0);
        EXPECT_EQ(client_auth_login_req(h, kLogin), DEVLINK_ERR_FAILED);
        expect_one_disconnect(dis, h);
        s.expect_idle_counts();
    }
}

// Two threads wait on one handle of a device that never answers (its
// heartbeats keep the link up): both stay blocked, then both return -1 when
// the session ends, whichever side ends it.
TEST(SlowFaults, NeverAnsweringDeviceTwoWaiters) {
    for (bool device_drops : {false, true}) {
        SCOPED_TRACE(device_drops ? "device drops the link" : "client closes");
        auto c = device_config();
        c.fault = devsim::Fault::never_answer;
        Scenario s(c);
        Disconnects dis;
        const int h = connect(s.dev(), &dis);
        ASSERT_GE(h, 0);
        std::atomic<int> returned{0};
        int results[2] = {0, 0};
        std::thread waiters[2];
        for (int i = 0; i < 2; ++i)
            waiters[i] = std::thread([&, i] {
                results[i] = client_auth_login_req(h, kLogin);
                ++returned;
            });
        ASSERT_TRUE(eventually([&] { return s.dev().received().size() == 1; }));
        std::this_thread::sleep_for(1500ms);  // past the auth wait: heartbeats hold the link
        EXPECT_EQ(returned.load(), 0);
        EXPECT_EQ(s.dev().received().size(), 1u);  // the second waits on the command lock
        if (device_drops)
            s.dev().drop_connections();
        else
            EXPECT_EQ(ai_p2p_client_close(h), 0);
        for (auto &w : waiters) w.join();
        EXPECT_EQ(results[0], DEVLINK_ERR_FAILED);
        EXPECT_EQ(results[1], DEVLINK_ERR_FAILED);
        expect_one_disconnect(dis, h);
        s.expect_idle_counts();
    }
}

}  // namespace
