// Soak: 24 concurrent sessions against one devsim, each running a long mix of
// logins, transparent data and talk audio between them, idle spells that the
// heartbeats carry, and reconnects.  At the
// end descriptors and threads are back at their start counts; under ASan the
// leak checker runs when the process ends.
//
// VESK_SOAK_COMMANDS sets the commands per session (default 2000).
#include <cstdlib>
#include <random>

#include "harness.h"
#include "resources.h"

namespace {

using namespace harness;

int commands_per_session() {
    if (const char *v = std::getenv("VESK_SOAK_COMMANDS")) {
        const int n = std::atoi(v);
        if (n > 0) return n;
    }
    return 2000;
}

struct SessionLog {
    int connects = 0;
    int failures = 0;
    std::string first_failure;
    Disconnects dis;
    void fail(const char *what, int result) {
        if (!failures++) first_failure = std::string(what) + " returned " + std::to_string(result);
    }
};

TEST(Soak, TwentyFourSessionsMixedCommandsNoLeaks) {
    constexpr int kSessions = 24;
    const int commands = commands_per_session();
    const auto before = resources::baseline();
    {
        Library lib;
        auto c = device_config();
        // The device notices a closed connection a little after the client
        // has reconnected: room for the overlap.
        c.max_users = 2 * kSessions;
        c.heartbeat_ms = 500;
        auto dev = start_device(c);
        dev->set_recording(false);
        const auto idle = resources::now();
        const LOGIN_REQ_ST login = login_record("admin", "pass1234");

        std::vector<SessionLog> logs(kSessions);
        std::vector<std::thread> threads;
        for (int s = 0; s < kSessions; ++s) {
            threads.emplace_back([&, s] {
                SessionLog &log = logs[size_t(s)];
                std::mt19937 rng(unsigned(1000 + s));
                int h = -1;
                auto reconnect = [&] {
                    if (h >= 0) ai_p2p_client_close(h);
                    h = connect(*dev, &log.dis);
                    ++log.connects;
                    if (h < 0) return log.fail("connect", h);
                    if (int r = client_auth_login_req(h, login); r != 0) log.fail("login after connect", r);
                };
                reconnect();
                for (int i = 0; i < commands; ++i) {
                    const unsigned pick = rng() % 100;
                    if (pick < 2) {
                        reconnect();
                    } else if (pick < 80) {
                        if (int r = client_auth_login_req(h, login); r != 0) log.fail("login", r);
                    } else if (pick < 90) {
                        const char data[32] = "soak";
                        if (int r = client_send_transparent_data(h, data, int(rng() % sizeof data)); r != 0)
                            log.fail("transparent data", r);
                    } else if (pick < 99) {
                        uint8_t audio[160] = {};
                        if (int r = client_senddata_talk_proc(h, int(sizeof audio), audio); r != 0)
                            log.fail("talk audio", r);
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
                    }
                }
                // One session idles long enough for devlink's own heartbeats.
                if (s == 0) std::this_thread::sleep_for(3500ms);
                if (int r = client_auth_login_req(h, login); r != 0) log.fail("last login", r);
                ai_p2p_client_close(h);
            });
        }
        for (auto &t : threads) t.join();
        for (int s = 0; s < kSessions; ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(logs[size_t(s)].failures, 0) << logs[size_t(s)].first_failure;
            EXPECT_EQ(logs[size_t(s)].dis.count.load(), logs[size_t(s)].connects);  // once per session
        }
        EXPECT_EQ(resources::settle_to(idle), idle) << "sessions left descriptors or threads";
    }
    EXPECT_EQ(resources::settle_to(before), before) << "the library or the device left descriptors or threads";
}

}  // namespace
