// How sessions end: the peer's close, broken framing from the device, the
// data callback's verdict, and which callbacks a session's packets may reach.
#include <cmath>

#include "harness.h"
#include "wire.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

const LOGIN_REQ_ST kLogin = login_record("admin", "pass1234");

// A request the device leaves unanswered while the device drops the link:
// the receive side sees recv() return 0 and takes it as the close, at once,
// not after a read stall of seconds.
TEST(PeerClose, EndsWaitingCommandAtOnce) {
    LogCapture log;
    auto c = device_config();
    c.fault = devsim::Fault::never_answer;
    auto dev = start_device(c);

    struct Timed : Disconnects {
        std::atomic<Clock::rep> at{0};
        static int cb(int h, void *self) {
            static_cast<Timed *>(self)->at = Clock::now().time_since_epoch().count();
            return Disconnects::cb(h, self);
        }
    } dis;
    Library lib;
    const int h = ai_p2p_client_connect(dev->address().c_str(), nullptr, &Timed::cb, &dis);
    ASSERT_GE(h, 0);
    std::atomic<int> result{1};
    std::atomic<Clock::rep> returned_at{0};
    std::thread waiter([&] {
        result = client_auth_login_req(h, kLogin);
        returned_at = Clock::now().time_since_epoch().count();
    });
    ASSERT_TRUE(eventually([&] { return !dev->received().empty(); }));  // the request is out
    const auto dropped = Clock::now();
    dev->drop_connections();
    waiter.join();
    EXPECT_EQ(result.load(), DEVLINK_ERR_FAILED);
    EXPECT_TRUE(eventually([&] { return dis.count.load() == 1; }));
    // Far below the 5.3 s a read waits for a stalled peer.
    EXPECT_LT(seconds_since(dropped), 2.5);
    // The waiter is released as the session leaves the table, around the
    // disconnect callback; 10 ms nominal, generous here.
    const auto gap = Clock::duration(returned_at.load() - dis.at.load());
    EXPECT_LT(std::abs(std::chrono::duration<double>(gap).count()), 1.0);
    EXPECT_TRUE(log.contains("close by remote\n"));
    EXPECT_FALSE(log.contains("timeout error!"));
    EXPECT_TRUE(log.contains("client_send_command error\n"));
}

TEST(PeerClose, HalfAnswerThenCloseFailsTheCommand) {
    auto c = device_config();
    c.fault = devsim::Fault::close_mid_answer;
    auto dev = start_device(c);
    Disconnects dis;
    Library lib;
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(client_auth_login_req(h, kLogin), DEVLINK_ERR_FAILED);
    EXPECT_LT(seconds_since(t0), 2.5);
    EXPECT_TRUE(eventually([&] { return dis.count.load() == 1; }));
    EXPECT_EQ(ai_p2p_client_close(h), DEVLINK_ERR_FAILED);
}

// The receive thread is in the middle of a packet (the device drips it a byte
// at a time) when the session is closed from the API: the read stops, and the
// close returns quickly with one disconnect callback.
TEST(ApiClose, StopsAReadInProgress) {
    LogCapture log;
    auto c = device_config();
    c.fault = devsim::Fault::slow_drip;
    c.drip_delay_ms = 100;  // the first heartbeat takes 1.6 s to arrive whole
    auto dev = start_device(c);
    Disconnects dis;
    Library lib;
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    std::this_thread::sleep_for(400ms);
    const auto t0 = Clock::now();
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    EXPECT_LT(seconds_since(t0), 1.0);
    EXPECT_EQ(dis.count.load(), 1);
    EXPECT_FALSE(log.contains("timeout"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(dis.count.load(), 1);
}

struct FramingFault {
    devsim::Fault fault;
    const char *log_line;  // what the receive side reports
};

// Packets a receiver must refuse: each ends the session, once.
TEST(BrokenFraming, EndsTheSession) {
    const FramingFault cases[] = {
        {devsim::Fault::wrong_magic, "flag=7777 or head.size = 0 is error!\n"},
        {devsim::Fault::oversize, "flag=8866 or head.size = 6000001 is error!\n"},
        {devsim::Fault::bad_answer_number, " command_process error!\n"},
        // A heartbeat with a size is complete after its header; the bytes
        // after it are read as the next header and have no magic.
        {devsim::Fault::alive_with_size, "flag=eeee or head.size = "},
    };
    for (const auto &fc : cases) {
        SCOPED_TRACE(devsim::fault_name(fc.fault));
        LogCapture log;
        auto c = device_config();
        c.fault = fc.fault;
        auto dev = start_device(c);
        Disconnects dis;
        Library lib;
        const int h = connect(*dev, &dis);
        ASSERT_GE(h, 0);
        EXPECT_EQ(client_auth_login_req(h, kLogin), DEVLINK_ERR_FAILED);
        EXPECT_TRUE(eventually([&] { return dis.count.load() == 1; }));
        EXPECT_TRUE(log.contains(fc.log_line));
        EXPECT_TRUE(log.contains("Recv err -1\n"));
        EXPECT_EQ(ai_p2p_client_close(h), DEVLINK_ERR_FAILED);
        std::this_thread::sleep_for(300ms);  // one more sweep reports nothing new
        EXPECT_EQ(dis.count.load(), 1);
    }
}

TEST(BrokenFraming, SizedHeartbeatFollowedByAPacketKeepsTheLink) {
    auto c = device_config();
    c.fault = devsim::Fault::alive_with_size;
    c.heartbeat_ms = 200;
    uint8_t beat[16];
    devlink::wire::encode_header(devlink::wire::make_header(PACKET_TYPE_ALIVE, 0, 0), beat);
    c.alive_trailer.assign(beat, beat + 16);
    auto dev = start_device(c);
    Disconnects dis;
    Library lib;
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    EXPECT_EQ(client_auth_login_req(h, kLogin), 0);
    std::this_thread::sleep_for(600ms);  // a few more sized heartbeats
    EXPECT_EQ(client_auth_login_req(h, kLogin), 0);
    EXPECT_EQ(dis.count.load(), 0);
}

// The size limits, at and just past each: 6000000 payload bytes for any
// packet, 5000000 for an answer.
TEST(Limits, LargestPacketAndAnswerAcceptedOneMoreEndsTheSession) {
    struct Case {
        const char *what;
        uint16_t type;  // what the device pushes before answering the login
        size_t pushed;  // its size; 0: nothing pushed
        size_t answer;  // size of the login answer
        int login;      // expected result
    };
    const Case cases[] = {
        {"stream of 6000000", PACKET_TYPE_STREAM, 6000000, 4, DEVLINK_OK},
        {"stream of 6000001", PACKET_TYPE_STREAM, 6000001, 4, DEVLINK_ERR_FAILED},
        {"answer of 5000000", 0, 0, 5000000, DEVLINK_OK},
        {"answer of 5000001", 0, 0, 5000001, DEVLINK_ERR_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pushed(c.pushed, 0x5a), answer(c.answer, 0);
        auto dev = start_device(device_config());  // after what its handler uses
        dev->set_recording(false);
        dev->on_command(1, [&](devsim::Session &s, const devsim::Request &) {
            if (c.pushed) s.send_packet(c.type, 1, pushed.data(), pushed.size());
            return devsim::Answer(answer);
        });
        Callbacks cbs;
        Library lib;
        const int h = connect(*dev, cbs);
        ASSERT_GE(h, 0);
        EXPECT_EQ(client_auth_login_req(h, kLogin), c.login);
        if (c.login == DEVLINK_OK) {
            EXPECT_EQ(cbs.dis.count.load(), 0);
            if (c.pushed) {
                ASSERT_EQ(cbs.data.count.load(), 1);
                EXPECT_EQ(cbs.data.snapshot()[0].payload.size(), c.pushed);
            }
        } else {
            EXPECT_TRUE(eventually([&] { return cbs.dis.count.load() == 1; }));
            EXPECT_EQ(cbs.data.count.load(), 0);
        }
    }
}

// Packets the receiver reads whole and drops; the session goes on.
TEST(Dispatch, UnknownTypesAndOtherTransparentKindsAreDropped) {
    auto dev = start_device(device_config());
    dev->on_connect([](devsim::Session &s) {
        const uint8_t junk[37] = {0x66, 0x88, 1, 2, 3};  // looks like a header inside a payload
        s.send_packet(0, 2, junk, sizeof junk);
        s.send_packet(6, 0, junk, sizeof junk);
        s.send_packet(0xFFFF, 9, junk, 5);
        s.send_packet(PACKET_TYPE_TRANSPARENT, 2, junk, sizeof junk);
        s.send_packet(PACKET_TYPE_TRANSPARENT, 1, junk, 3);  // to the data callback, verdict ignored
    });
    Callbacks cbs;
    cbs.data.result = -1;
    Library lib;
    const int h = connect(*dev, cbs);
    ASSERT_GE(h, 0);
    EXPECT_EQ(client_auth_login_req(h, kLogin), 0);
    ASSERT_TRUE(eventually([&] { return cbs.data.count.load() == 1; }));
    const auto got = cbs.data.snapshot();
    EXPECT_EQ(got[0].head.type, PACKET_TYPE_TRANSPARENT);
    EXPECT_EQ(got[0].head.command, 1u);
    EXPECT_EQ(got[0].payload.size(), 3u);
    EXPECT_EQ(cbs.dis.count.load(), 0);
}

TEST(Dispatch, StreamPacketsReachTheDataCallbackWhoseVerdictCounts) {
    std::vector<uint8_t> frame(100000);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
    auto dev = start_device(device_config());
    // Every request first makes the device push one frame in two pieces.
    dev->on_command(1, [&](devsim::Session &s, const devsim::Request &) {
        s.send_packet(PACKET_TYPE_STREAM, 5, frame.data(), 40, frame.data() + 40, frame.size() - 40);
        return devsim::Answer(devsim::answer_code(0));
    });
    Callbacks cbs;
    Library lib;
    const int h = connect(*dev, cbs);
    ASSERT_GE(h, 0);
    EXPECT_EQ(client_auth_login_req(h, kLogin), 0);
    ASSERT_EQ(cbs.data.count.load(), 1);  // it came before the answer
    const auto got = cbs.data.snapshot();
    EXPECT_EQ(got[0].head.command, 5u);
    EXPECT_EQ(got[0].head.size, frame.size());
    EXPECT_EQ(got[0].payload, frame);
    // A refusing data callback ends the session, and the waiting command with it.
    cbs.data.result = -1;
    EXPECT_EQ(client_auth_login_req(h, kLogin), DEVLINK_ERR_FAILED);
    EXPECT_TRUE(eventually([&] { return cbs.dis.count.load() == 1; }));
    EXPECT_EQ(cbs.data.count.load(), 2);
}

// The old session's callbacks and user data must never see a packet of the
// next session in the same slot, not even one that arrives the instant the
// connection is accepted.
TEST(Callbacks, FreedSlotsCallbacksAreNeverCalled) {
    auto dev = start_device(device_config());
    auto old_cbs = std::make_unique<Callbacks>();
    Library lib;
    const int first = connect(*dev, *old_cbs);
    ASSERT_GE(first, 0);
    ASSERT_EQ(ai_p2p_client_close(first), 0);
    EXPECT_EQ(old_cbs->dis.count.load(), 1);

    const uint8_t frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    dev->on_connect([&](devsim::Session &s) { s.send_packet(PACKET_TYPE_STREAM, 3, frame, sizeof frame); });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Callbacks now;
        const int h = connect(*dev, now);  // the lowest free slot: the one just freed
        ASSERT_GE(h, 0);
        EXPECT_TRUE(eventually([&] { return now.data.count.load() == 1; }));
        const auto got = now.data.snapshot();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].head.flag, PACKET_FLAG);
        EXPECT_EQ(got[0].head.type, PACKET_TYPE_STREAM);
        EXPECT_EQ(got[0].head.command, 3u);
        EXPECT_EQ(got[0].head.size, 8u);
        EXPECT_EQ(got[0].head.reserved, 0xFFFFFFFFu);
        EXPECT_EQ(got[0].payload, std::vector<uint8_t>(frame, frame + 8));
        ASSERT_EQ(ai_p2p_client_close(h), 0);
        EXPECT_EQ(now.dis.count.load(), 1);
    }
    // A session without a data callback: its stream packet counts as refused
    // and ends it; still nothing reaches the freed callbacks.
    Disconnects dis;
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(eventually([&] { return dis.count.load() == 1; }));
    EXPECT_EQ(old_cbs->data.count.load(), 0);
    EXPECT_EQ(old_cbs->dis.count.load(), 1);
}

}  // namespace

// A command deadline ends the wait on a device that never answers: the call
// returns the time-out code, the session is closed with one disconnect
// callback on the calling thread, and the callback learns why.
namespace deadline {

struct CauseSeen : Disconnects {
    std::atomic<int> cause{0};
    static int cb(int h, void *self) {
        static_cast<CauseSeen *>(self)->cause = devlink_session_end_cause(h);
        return Disconnects::cb(h, self);
    }
};

TEST(CommandDeadline, NeverAnsweringDeviceTimesOutAndClosesTheSession) {
    auto c = device_config();
    c.fault = devsim::Fault::never_answer;
    auto dev = start_device(c);
    Library lib;
    CauseSeen dis;
    const int h = ai_p2p_client_connect(dev->address().c_str(), nullptr, &CauseSeen::cb, &dis);
    ASSERT_GE(h, 0);
    EXPECT_EQ(devlink_get_command_deadline(h), 0);  // the endless wait stays the default
    EXPECT_EQ(devlink_set_command_deadline(h, -1), DEVLINK_ERR_FAILED);
    ASSERT_EQ(devlink_set_command_deadline(h, 300), 0);
    EXPECT_EQ(devlink_get_command_deadline(h), 300);

    const auto t0 = Clock::now();
    EXPECT_EQ(client_auth_login_req(h, kLogin), DEVLINK_ERR_TIMEOUT);
    const double took = seconds_since(t0);
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(dis.count.load(), 1);  // before the call returned
    EXPECT_EQ(dis.cause.load(), DEVLINK_END_DEADLINE);
    EXPECT_EQ(devlink_get_command_deadline(h), -1);  // the session is gone
    EXPECT_EQ(ai_p2p_client_close(h), DEVLINK_ERR_FAILED);
    EXPECT_EQ(devlink_session_end_cause(h), -1);  // outside a callback
}

TEST(CommandDeadline, EndCauseOfCallerCloseAndOfLostLink) {
    auto dev = start_device(device_config());
    Library lib;
    CauseSeen by_caller, by_device;
    const int h1 = ai_p2p_client_connect(dev->address().c_str(), nullptr, &CauseSeen::cb, &by_caller);
    const int h2 = ai_p2p_client_connect(dev->address().c_str(), nullptr, &CauseSeen::cb, &by_device);
    ASSERT_GE(h1, 0);
    ASSERT_GE(h2, 0);
    ASSERT_EQ(devlink_set_command_deadline(h2, 5000), 0);
    EXPECT_EQ(client_auth_login_req(h2, kLogin), 0);  // answered well within the deadline
    EXPECT_EQ(ai_p2p_client_close(h1), 0);
    EXPECT_EQ(by_caller.cause.load(), DEVLINK_END_CALLER);
    dev->drop_connections();
    ASSERT_TRUE(eventually([&] { return by_device.count.load() == 1; }));
    EXPECT_EQ(by_device.cause.load(), DEVLINK_END_LINK);
}

}  // namespace deadline
