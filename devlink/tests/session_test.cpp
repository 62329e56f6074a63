// Session functions against a devsim over loopback: start-up and shutdown,
// transport selection, connect, close and the disconnect callback.
#include <cstdlib>

#include "harness.h"

namespace {

using namespace harness;

// Both rounds run against one device, so the second shows that deinit leaves nothing behind that
// stops the library from starting again or the device from accepting it.
TEST(Init, InitDeinitInitServesSessionsEachTime) {
    auto dev = start_device(device_config());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(init(), DEVLINK_ERR_FAILED);  // already started
        Disconnects dis;
        const int h = connect(*dev, &dis);
        // Together the two checks accept handles from 2001000 to 2999999: 2001000 / 1000000 gives
        // 2, while 3000000 would give 3.
        ASSERT_GE(h, 2001000);
        EXPECT_EQ(h / 1000000, 2);
        EXPECT_EQ(client_auth_login_req(h, login_record("admin", "pass1234")), 0);
        // The session is left open on purpose. The count is read straight after, without waiting,
        // so deinit has to run the disconnect callback before it returns.
        EXPECT_EQ(ai_p2p_client_deinit(), 0);
        EXPECT_EQ(dis.count.load(), 1);  // deinit ends the open session once
        // The handle does not outlive the library run that issued it.
        EXPECT_EQ(ai_p2p_client_close(h), DEVLINK_ERR_FAILED);
    }
    EXPECT_EQ(ai_p2p_client_deinit(), 0);  // deinit of a stopped library is harmless
}

// Each refused start has to return the library to its stopped state, because init() on a started
// library fails as well and would hide the real reason in the next case.
TEST(Init, RefusedTransportsFailCleanly) {
    LogCapture log;
    EXPECT_EQ(init(DS_P2P_LMJ), DEVLINK_ERR_FAILED);
    EXPECT_TRUE(log.contains("lmj_p2p_init -1 error!\n"));
    EXPECT_EQ(init(DS_P2P_SHANGYUN), DEVLINK_ERR_FAILED);  // no relay service in this build
    EXPECT_TRUE(log.contains("shangyun_p2p_init"));
    EXPECT_EQ(init(7), DEVLINK_ERR_FAILED);
    EXPECT_TRUE(log.contains("Unknow p2p type=7\n"));
    EXPECT_EQ(ai_p2p_client_init(nullptr), DEVLINK_ERR_FAILED);
    // Nothing was left half-started.
    EXPECT_EQ(ai_p2p_client_connect("127.0.0.2", nullptr, nullptr, nullptr), -1);
    // A start that succeeds here proves that none of the refused ones was counted as running.
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(ai_p2p_client_deinit(), 0);
}

TEST(Init, InvalidKeyPrefixRefusesStart) {
    LogCapture log;
    // "short" has 5 characters and "elevenchars" 11, while "tab\there12" has the same 10 as the
    // accepted "0123456789" below, so there only the tab can be the reason for the refusal.
    for (const char *bad : {"short", "elevenchars", "tab\there12", ""}) {
        SCOPED_TRACE(bad);
        setenv("DEVLINK_LOGIN_KEY_PREFIX", bad, 1);
        EXPECT_EQ(init(), -1);
    }
    for (const auto &l : log.lines()) EXPECT_EQ(l.find("elevenchars"), std::string::npos);  // never logged
    setenv("DEVLINK_LOGIN_KEY_PREFIX", "0123456789", 1);
    EXPECT_EQ(init(), 0);
    ai_p2p_client_deinit();
    // The environment belongs to the whole process; a value left set would reach the tests that
    // run after this one.
    unsetenv("DEVLINK_LOGIN_KEY_PREFIX");
}

TEST(Connect, NonAddressTargetsFailWithoutTraffic) {
    LogCapture log;
    Library lib;
    // The cases cover too few and too many parts, a part above 255, text without numbers, an empty
    // part in the middle or at the end, and a part of four digits.
    for (const char *t : {"1.2.3", "1.2.3.4.5", "192.168.1.256", "", "abc", "1..2.3", "1.2.3.", "1234.1.1.1"}) {
        EXPECT_EQ(ai_p2p_client_connect(t, nullptr, nullptr, nullptr), -1) << t;
    }
    EXPECT_EQ(ai_p2p_client_connect(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_FALSE(log.contains("New p2p client connect"));
}

TEST(Connect, NoListenerFails) {
    Library lib;
    EXPECT_EQ(ai_p2p_client_connect(devsim::free_loopback_address().c_str(), nullptr, nullptr, nullptr), -1);
}

TEST(Connect, TwentyFifthDirectConnectionFailsOthersKeepWorking) {
    auto c = device_config();
    // 30 users on the device leave room above the client's 24, so the refusal of the next
    // connection comes from the client's own limit.
    c.max_users = 30;
    auto dev = start_device(c);
    Library lib;
    std::vector<int> handles;
    for (int i = 0; i < 24; ++i) {
        const int h = connect(*dev);
        ASSERT_GE(h, 0) << i;
        handles.push_back(h);
    }
    EXPECT_EQ(connect(*dev), -1);
    // The logins run after the refused connect, to show that it took no slot or state from the
    // sessions already open.
    for (int h : handles) EXPECT_EQ(client_auth_login_req(h, login_record("admin", "pass1234")), 0) << h;
    // A freed slot is usable again.
    EXPECT_EQ(ai_p2p_client_close(handles[5]), 0);
    const int again = connect(*dev);
    EXPECT_GE(again, 0);
    EXPECT_EQ(client_auth_login_req(again, login_record("admin", "pass1234")), 0);
}

TEST(Close, TwiceAndDisconnectCallbackOnce) {
    auto dev = start_device(device_config());
    Disconnects dis;
    // Declared last and so destroyed first: dis and dev still exist while the library shuts down.
    Library lib;
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    EXPECT_EQ(dis.count.load(), 1);  // before close returns
    EXPECT_EQ(dis.last_handle.load(), h);
    EXPECT_EQ(ai_p2p_client_close(h), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_auth_login_req(h, login_record("admin", "pass1234")), DEVLINK_ERR_FAILED);
    std::this_thread::sleep_for(500ms);  // the status sweep must not report it again
    EXPECT_EQ(dis.count.load(), 1);
    // The device learns of the close through its socket, a little later than the client, so its
    // count is polled.
    EXPECT_TRUE(eventually([&] { return dev->connections() == 0; }));
}

TEST(Close, DeviceSideCloseReportsOnceAndFreesTheHandle) {
    auto dev = start_device(device_config());
    Disconnects dis;
    Library lib;
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    // connect may return before the device has registered the connection; dropping earlier could
    // find nothing to drop.
    ASSERT_TRUE(eventually([&] { return dev->connections() == 1; }));
    dev->drop_connections();
    EXPECT_TRUE(eventually([&] { return dis.count.load() == 1; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(dis.count.load(), 1);
    EXPECT_EQ(ai_p2p_client_close(h), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_auth_login_req(h, login_record("admin", "pass1234")), DEVLINK_ERR_FAILED);
}

TEST(Close, WaitingCommandEndsWhenClosedFromAnotherThread) {
    LogCapture log;
    auto c = device_config();
    c.fault = devsim::Fault::never_answer;  // heartbeats go on, the login is never answered
    auto dev = start_device(c);
    Disconnects dis;
    Library lib;
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    std::atomic<bool> returned{false};
    // A plain int is enough, as it is read only after join, which orders the waiter's write before
    // the read.
    int result = 0;
    std::thread waiter([&] {
        result = client_auth_login_req(h, login_record("admin", "pass1234"));
        returned = true;
    });
    std::this_thread::sleep_for(1500ms);  // past the auth and any short time-out
    EXPECT_FALSE(returned.load());
    // This close has to wake the waiter; otherwise the join below would never return.
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    waiter.join();
    EXPECT_EQ(result, DEVLINK_ERR_FAILED);
    EXPECT_TRUE(log.contains("client_send_command error\n"));
    EXPECT_EQ(dis.count.load(), 1);
}

// One request in flight per session: a second caller waits on the command
// lock and sends nothing until the first exchange is over.
TEST(Commands, SecondCallerWaitsForTheFirstExchange) {
    auto dev = start_device(device_config());
    // The empty answer means no reply, which keeps the first caller inside its exchange for as
    // long as the session lives.
    dev->on_command(1, [](devsim::Session &, const devsim::Request &) { return devsim::Answer(); });
    Disconnects dis;
    Library lib;
    const int h = connect(*dev, &dis);
    ASSERT_GE(h, 0);
    std::atomic<int> done{0};
    std::atomic<int> results{0};
    auto caller = [&] {
        results += client_auth_login_req(h, login_record("admin", "pass1234"));
        ++done;
    };
    std::thread a(caller), b(caller);
    ASSERT_TRUE(eventually([&] { return dev->received().size() == 1; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(dev->received().size(), 1u);  // the second request was never sent
    EXPECT_EQ(done.load(), 0);
    // One close has to release both threads: the one waiting for an answer and the one queued on
    // the command lock.
    EXPECT_EQ(ai_p2p_client_close(h), 0);
    a.join();
    b.join();
    EXPECT_EQ(results.load(), 2 * DEVLINK_ERR_FAILED);  // both fail
    EXPECT_EQ(dis.count.load(), 1);
}

}  // namespace
