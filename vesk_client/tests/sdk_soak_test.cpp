// Soak: 24 clients with automatic reconnection on while devsim is stopped and
// started again ten times.  Between restarts every client runs commands (a
// tenth of VESK_SOAK_COMMANDS each, spread over the rounds; default 2000).  At the
// end all 24 are logged in, and once they are freed the descriptors and
// threads are back at their start counts.
#include <cstdlib>

#include "resources.h"
#include "sdk_harness.h"

using namespace sdk_harness;

namespace {

int soak_commands() {
    if (const char *v = std::getenv("VESK_SOAK_COMMANDS")) {
        const int n = std::atoi(v);
        if (n > 0) return n;
    }
    return 2000;
}

TEST(SdkSoak, TwentyFourReconnectingClientsSurviveTenRestarts) {
    constexpr int kClients = 24;
    constexpr int kRestarts = 10;
    const int per_round = std::max(1, soak_commands() / (kRestarts + 1) / 10);
    const auto before = resources::baseline();
    {
        Sdk sdk;
        devsim::Config cfg;
        cfg.address = devsim::free_loopback_address();
        cfg.user = kUser;
        cfg.password = kPassword;
        cfg.max_users = 2 * kClients;  // room for connections the device has not seen close yet
        devsim::Device dev(cfg);
        ASSERT_EQ(dev.start(), 0);
        dev.set_recording(false);

        std::vector<Client> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(make_client(dev));
            ASSERT_EQ(vesk_client_capi_set_reconnect(clients.back().get(), true, 0), 0);
            ASSERT_EQ(vesk_client_capi_connect(clients.back().get()), 0);
        }
        auto all = [&](bool logged_in) {
            return std::all_of(clients.begin(), clients.end(),
                               [&](const Client &c) { return vesk_client_capi_isconnect(c.get()) == logged_in; });
        };
        std::atomic<int> failures{0};
        auto run_commands = [&] {
            std::vector<std::thread> threads;
            for (Client &c : clients)
                threads.emplace_back([&, cp = c.get()] {
                    for (int n = 0; n < per_round; ++n) {
                        int t = 0;
                        if (vesk_client_capi_gettime(cp, &t) != 0) ++failures;
                    }
                });
            for (auto &t : threads) t.join();
        };
        for (int round = 0; round < kRestarts; ++round) {
            SCOPED_TRACE(round);
            run_commands();
            dev.stop();
            ASSERT_TRUE(eventually([&] { return all(false); }));
            ASSERT_EQ(dev.start(), 0);
            ASSERT_TRUE(eventually([&] { return all(true); }, 60000ms));
        }
        run_commands();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_TRUE(all(true));
        clients.clear();  // close and free: the lifecycle threads end here
    }
    EXPECT_EQ(resources::settle_to(before), before);
}

}  // namespace
