// Time from a device being back to its client logged in again by the SDK's
// automatic reconnection (default back-off), the device having been away for
// one second; next to the raw baseline of the same client's connect and login
// to a device that is up (vesk_client_capi_reconnect).  Each benchmark times
// its samples itself (VESK_BENCH_RECONNECT_SAMPLES, default 20) and reports
// their median; at the end both medians and their ratio are printed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "devsim.h"
#include "vesk_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeviceAway = std::chrono::milliseconds(1000);

std::vector<double> g_reconnect_ms, g_raw_ms;

int samples_wanted() {
    const char *v = std::getenv("VESK_BENCH_RECONNECT_SAMPLES");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 20;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The last state the client's callback reported, with a wait for the next one.
struct StateWatch {
    std::mutex m;
    std::condition_variable cv;
    int state = 0;  // guarded by m
    static void cb(vesk_client_s *, int state, int, void *self) {
        auto *w = static_cast<StateWatch *>(self);
        {
            std::lock_guard<std::mutex> g(w->m);
            w->state = state;
        }
        w->cv.notify_all();
    }
    bool wait_for(int want, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, limit, [&] { return state == want; });
    }
};

// One device and one client aimed at it, for a benchmark's run.
struct Rig {
    devsim::Config cfg;
    std::unique_ptr<devsim::Device> dev;
    vesk_client_s *client = nullptr;
    StateWatch watch;
    bool ok = false;

    Rig() {
        vesk_client_log(nullptr, false);
        if (vesk_client_init() != 0) return;
        cfg.address = devsim::free_loopback_address();
        cfg.password = "bench";
        dev = std::make_unique<devsim::Device>(cfg);
        dev->set_recording(false);
        if (dev->start() != 0) return;
        client = vesk_client_capi_alloc();
        std::snprintf(client->address, sizeof client->address, "%s", cfg.address.c_str());
        std::snprintf(client->username, sizeof client->username, "admin");
        std::snprintf(client->password, sizeof client->password, "bench");
        vesk_client_capi_set_state_callback(client, &StateWatch::cb, &watch);
        ok = vesk_client_capi_connect(client) == 0;
    }
    ~Rig() {
        if (client) {
            vesk_client_capi_close(client);
            vesk_client_capi_free(client);
        }
        dev.reset();
        vesk_client_uninit();
    }
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_AutomaticReconnect(benchmark::State &state) {
    Rig rig;
    if (!rig.ok || vesk_client_capi_set_reconnect(rig.client, true, 0) != 0) {
        state.SkipWithError("no device or no login");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        rig.dev->stop();
        if (!rig.watch.wait_for(VESK_STATE_RECONNECTING)) {
            state.SkipWithError("the loss was not noticed");
            break;
        }
        std::this_thread::sleep_for(kDeviceAway);
        const auto back = Clock::now();
        if (rig.dev->start() != 0 || !rig.watch.wait_for(VESK_STATE_LOGGED_IN)) {
            state.SkipWithError("not logged in again");
            break;
        }
        samples.push_back(ms_since(back));
    }
    state.counters["median_ms"] = median(samples);
    g_reconnect_ms.insert(g_reconnect_ms.end(), samples.begin(), samples.end());
}

// The baseline: connect and log in by hand to a device that is up.
void BM_RawConnectAndLogin(benchmark::State &state) {
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("no device or no login");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (vesk_client_capi_reconnect(rig.client) != 0) {
            state.SkipWithError("reconnect failed");
            break;
        }
        samples.push_back(ms_since(t0));
    }
    state.counters["median_ms"] = median(samples);
    g_raw_ms.insert(g_raw_ms.end(), samples.begin(), samples.end());
}

}  // namespace

int main(int argc, char **argv) {
    setenv("DEVLINK_LOG", "off", 0);
    const int n = samples_wanted();
    benchmark::RegisterBenchmark("BM_AutomaticReconnect", BM_AutomaticReconnect)
        ->Iterations(n)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RawConnectAndLogin", BM_RawConnectAndLogin)
        ->Iterations(n)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double rec = median(g_reconnect_ms), raw = median(g_raw_ms);
    if (rec > 0 && raw > 0) {
        std::printf(
            "\nmedian over %zu and %zu samples: device back to logged in again %.1f ms (goal < 1500 ms),"
            " raw connect and login %.2f ms, ratio %.1fx\n",
            g_reconnect_ms.size(), g_raw_ms.size(), rec, raw, rec / raw);
    }
    return 0;
}
