// A caller whose command is in flight reads its own answer from the
// connection: what arrives between a request and its answer must still reach
// the data callback whole and in order, answers must never cross between the
// threads that share a session, and a close, an end of the link or a deadline
// must end the waiting caller as before.  devsim over loopback.
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace harness;

constexpr uint32_t kLogin = 1;

// The answer of a request: ret_code = the request's last word (the login
// record's reserved bytes, sent as given).
std::vector<uint8_t> echo_answer(const devsim::Request &r) {
    std::vector<uint8_t> a(4, 0);
    if (r.payload.size() >= sizeof(LOGIN_REQ_ST)) std::memcpy(a.data(), r.payload.data() + 56, 4);
    return a;
}

LOGIN_REQ_ST numbered(int32_t n) {
    LOGIN_REQ_ST req = login_record("admin", "pass1234");
    std::memcpy(req.reserved, &n, 4);
    return req;
}

// Stream packets carry their running number in the first word.
bool send_numbered(devsim::Session &s, uint32_t n, size_t size) {
    std::vector<uint8_t> p(std::max<size_t>(size, 4), uint8_t(n));
    std::memcpy(p.data(), &n, 4);
    return s.send_packet(PACKET_TYPE_STREAM, 7, p.data(), p.size());
}

uint32_t number_of(const DataSink::Packet &p) {
    uint32_t n = 0;
    if (p.payload.size() >= 4) std::memcpy(&n, p.payload.data(), 4);
    return n;
}

// The data callback's packets and the threads that ran it.
struct Recorder {
    DataSink sink;
    std::mutex m;
    std::set<std::thread::id> threads;  // guarded by m
    static int cb(int h, PACKET_HEAD_ST head, void *data, int len, void *self) {
        auto *r = static_cast<Recorder *>(self);
        {
            std::lock_guard<std::mutex> g(r->m);
            r->threads.insert(std::this_thread::get_id());
        }
        return DataSink::cb(h, head, data, len, &r->sink);
    }
    bool ran_on(std::thread::id t) {
        std::lock_guard<std::mutex> g(m);
        return threads.count(t) != 0;
    }
};

struct Between {
    const char *name;
    int streams;      // stream packets sent before each answer
    size_t size;      // bytes in each
    bool heartbeats;  // a heartbeat after each stream packet
};

class CallerRead : public ::testing::TestWithParam<Between> {};

TEST_P(CallerRead, PacketsBeforeAnAnswerReachTheDataCallbackFirstAndInOrder) {
    const Between c = GetParam();
    std::atomic<uint32_t> sent{0};  // outlives the device, whose thread reads it
    Library lib;
    auto dev = start_device(device_config());
    dev->on_command(kLogin, [&](devsim::Session &s, const devsim::Request &r) -> devsim::Answer {
        const uint8_t alive[16] = {};
        for (int i = 0; i < c.streams; ++i) {
            send_numbered(s, sent++, c.size);
            if (c.heartbeats) s.send_packet(PACKET_TYPE_ALIVE, 0, alive, 0);
        }
        return echo_answer(r);
    });
    Recorder rec;
    const int h = ai_p2p_client_connect(dev->address().c_str(), &Recorder::cb, nullptr, &rec);
    ASSERT_GT(h, 0);
    constexpr int kCommands = 60;
    for (int i = 0; i < kCommands; ++i) {
        ASSERT_EQ(client_auth_login_req(h, numbered(i + 10)), i + 10);
        // Everything sent before the answer has been handed on by now.
        ASSERT_EQ(rec.sink.count.load(), (i + 1) * c.streams) << "command " << i;
    }
    const auto packets = rec.sink.snapshot();
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(number_of(packets[i]), i);
        ASSERT_EQ(packets[i].payload.size(), std::max<size_t>(c.size, 4));
        EXPECT_EQ(packets[i].head.type, PACKET_TYPE_STREAM);
    }
    // Commands back to back are read by their caller, which then hands the
    // packets before its answer to the callback itself.
    if (c.streams) { EXPECT_TRUE(rec.ran_on(std::this_thread::get_id())); }
    EXPECT_EQ(ai_p2p_client_close(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Packets, CallerRead,
                         ::testing::Values(Between{"none", 0, 0, false}, Between{"streams", 5, 100, false},
                                           Between{"streams_and_heartbeats", 3, 40, true},
                                           Between{"larger_than_the_read_ahead", 2, 70000, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CallerReadThreads, ManyThreadsOnOneSessionEachGetTheirOwnAnswer) {
    std::atomic<uint32_t> sent{0};  // outlives the device, whose thread reads it
    Library lib;
    auto dev = start_device(device_config());
    dev->on_command(kLogin, [&](devsim::Session &s, const devsim::Request &r) -> devsim::Answer {
        send_numbered(s, sent++, 64);
        return echo_answer(r);
    });
    Recorder rec;
    const int h = ai_p2p_client_connect(dev->address().c_str(), &Recorder::cb, nullptr, &rec);
    ASSERT_GT(h, 0);
    constexpr int kThreads = 8, kEach = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int32_t n = 1000 * (t + 1) + i;
                if (client_auth_login_req(h, numbered(n)) != n) ++wrong;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_TRUE(eventually([&] { return rec.sink.count.load() == kThreads * kEach; }));
    const auto packets = rec.sink.snapshot();
    for (size_t i = 0; i < packets.size(); ++i) ASSERT_EQ(number_of(packets[i]), i);
    EXPECT_EQ(ai_p2p_client_close(h), 0);
}

// Ways a session ends while its caller waits for an answer that never comes.
struct Ending {
    const char *name;
    bool caller_closes;     // ai_p2p_client_close from another thread
    bool callback_refuses;  // the data callback refuses a stream packet
    devsim::Fault fault;    // how the device answers
};

class CallerReadEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(CallerReadEnds, TheWaitingCallerFailsAndTheSlotServesAgain) {
    const Ending c = GetParam();
    std::atomic<bool> answer{false};  // outlives the device, whose thread reads it
    Library lib;
    auto dev = start_device(device_config());
    dev->on_command(kLogin, [&](devsim::Session &s, const devsim::Request &r) -> devsim::Answer {
        if (answer.load()) return echo_answer(r);
        if (c.callback_refuses) {
            std::this_thread::sleep_for(200ms);  // the caller is reading by now
            send_numbered(s, 0, 16);
        }
        return c.fault == devsim::Fault::none ? devsim::Answer() : echo_answer(r);
    });
    if (c.fault != devsim::Fault::none) dev->set_fault(c.fault);
    Callbacks cbs;
    cbs.data.result = c.callback_refuses ? -1 : 0;
    const int h = connect(*dev, cbs);
    ASSERT_GT(h, 0);
    std::atomic<int> rc{1};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread caller([&] { rc = client_auth_login_req(h, numbered(5)); });
    if (c.caller_closes) {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(rc.load(), 1);  // still waiting
        EXPECT_EQ(ai_p2p_client_close(h), 0);
    }
    caller.join();
    EXPECT_EQ(rc.load(), -1);
    EXPECT_LT(seconds_since(t0), 3.0);
    ASSERT_TRUE(eventually([&] { return cbs.dis.count.load() == 1; }));
    EXPECT_EQ(cbs.dis.last_handle.load(), h);

    dev->set_fault(devsim::Fault::none);
    answer = true;
    const int h2 = connect(*dev);
    ASSERT_GT(h2, 0);
    EXPECT_EQ(client_auth_login_req(h2, numbered(6)), 6);
    EXPECT_EQ(ai_p2p_client_close(h2), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cbs.dis.count.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, CallerReadEnds,
                         ::testing::Values(Ending{"caller_closes", true, false, devsim::Fault::none},
                                           Ending{"data_callback_refuses", false, true, devsim::Fault::none},
                                           Ending{"device_closes_mid_answer", false, false,
                                                  devsim::Fault::close_mid_answer}),
                         [](const auto &info) { return std::string(info.param.name); });

// Packets that keep coming do not hold a reading caller past its deadline.
TEST(CallerReadDeadline, PassesWhilePacketsKeepComing) {
    std::atomic<bool> stop{false};  // outlives the device, whose thread reads it
    Library lib;
    auto dev = start_device(device_config());
    dev->on_command(kLogin, [&](devsim::Session &s, const devsim::Request &) -> devsim::Answer {
        for (uint32_t n = 0; n < 150 && !stop.load() && s.open(); ++n) {
            send_numbered(s, n, 32);
            std::this_thread::sleep_for(10ms);
        }
        return devsim::Answer();  // never answered
    });
    struct Seen {
        DataSink sink;
        std::atomic<int> cause{-1};
        static int dis(int h, void *self) {
            static_cast<Seen *>(self)->cause = devlink_session_end_cause(h);
            return 0;
        }
        static int data(int h, PACKET_HEAD_ST head, void *d, int len, void *self) {
            return DataSink::cb(h, head, d, len, &static_cast<Seen *>(self)->sink);
        }
    } seen;
    const int h = ai_p2p_client_connect(dev->address().c_str(), &Seen::data, &Seen::dis, &seen);
    ASSERT_GT(h, 0);
    ASSERT_EQ(devlink_set_command_deadline(h, 300), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(client_auth_login_req(h, numbered(1)), DEVLINK_ERR_TIMEOUT);
    const double took = seconds_since(t0);
    stop = true;
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 1.2);  // the device would go on for 1.5 s
    EXPECT_EQ(seen.cause.load(), DEVLINK_END_DEADLINE);
    EXPECT_GT(seen.sink.count.load(), 5);
    const auto packets = seen.sink.snapshot();
    for (size_t i = 0; i < packets.size(); ++i) ASSERT_EQ(number_of(packets[i]), i);
}

}  // namespace
