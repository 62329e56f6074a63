// One small command's round trip through the relayed transport (by device ID,
// through the loopback relay of p2p_service) next to the same command over the
// direct TCP transport, both sessions of one devlink against one in-process
// devsim.  The direct session is the baseline: the ratio is what the relay
// path costs, chiefly the receive loop's 50 ms pause while fewer than 12 bytes
// wait on a channel.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "devlink.h"
#include "devsim.h"
#include "p2p_service.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kRealm = "KEMBCDLBGBCNNCHCNBDHBMBHBEJNEDJFDGLDCBGPNKOOLJHFHCJPKOJCDNFKEPNBCKKLPOCCIPCBJOJMLAOL";
constexpr const char *kDeviceId = "BENCH-RELAY-1";

std::vector<double> g_relayed_us, g_direct_us;

double median_us(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The device, the relay, the registration and devlink's two sessions, made once.
struct World {
    devsim::Config cfg;
    std::unique_ptr<devsim::Device> dev;
    p2p_service::Relay relay;
    std::unique_ptr<devsim::RelayAgent> agent;
    int relayed = -1, direct = -1;

    World() {
        cfg.address = devsim::free_loopback_address();
        cfg.password = "bench";
        dev = std::make_unique<devsim::Device>(cfg);
        dev->set_recording(false);
        if (dev->start() != 0 || relay.start(cfg.address, 0) != 0) return;
        const std::string ep = p2p_service::to_string(relay.endpoint());
        setenv("DEVLINK_P2P_RELAY", ep.c_str(), 1);
        agent = std::make_unique<devsim::RelayAgent>(*dev, devsim::RelayConfig{ep, kDeviceId, kRealm});
        if (agent->start() != 0) return;
        p2p_init_param p{};
        p.type = DS_P2P_SHANGYUN;
        std::snprintf(p.p2p_init_string, sizeof p.p2p_init_string, "%s", kRealm);
        if (ai_p2p_client_init(&p) != 0) return;
        LOGIN_REQ_ST req{};
        std::strcpy(req.username, "admin");
        std::strcpy(req.password, "bench");
        relayed = ai_p2p_client_connect(kDeviceId, nullptr, nullptr, nullptr);
        direct = ai_p2p_client_connect(cfg.address.c_str(), nullptr, nullptr, nullptr);
        if (relayed < 0 || direct < 0 || client_auth_login_req(relayed, req) != 0 ||
            client_auth_login_req(direct, req) != 0)
            relayed = direct = -1;
    }
    ~World() {
        ai_p2p_client_deinit();
        agent.reset();
        relay.stop();
    }
};

World &world() {
    static World w;
    return w;
}

void run(benchmark::State &state, int handle, std::vector<double> &all) {
    if (handle < 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        TIME_GET_ST t{};
        const auto t0 = Clock::now();
        if (client_get_time_req(handle, 0, &t) != 0) {
            state.SkipWithError("command failed");
            return;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.counters["median_us"] = median_us(samples);
    all.insert(all.end(), samples.begin(), samples.end());
}

void BM_RelayedCommandRoundTrip(benchmark::State &state) { run(state, world().relayed, g_relayed_us); }
void BM_DirectCommandRoundTrip(benchmark::State &state) { run(state, world().direct, g_direct_us); }

BENCHMARK(BM_RelayedCommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectCommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    setenv("DEVLINK_LOG", "off", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double relayed = median_us(g_relayed_us), direct = median_us(g_direct_us);
    if (relayed > 0 && direct > 0)
        std::printf("\nmedian command round trip over %zu and %zu samples: relayed %.1f us, direct TCP %.1f us,"
                    " ratio %.2fx\n",
                    g_relayed_us.size(), g_direct_us.size(), relayed, direct, relayed / direct);
    return 0;
}
