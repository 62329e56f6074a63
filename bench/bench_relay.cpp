// The relayed transport (by device ID, through the loopback relay of
// p2p_service) next to the direct TCP transport, both sessions of one devlink
// against one in-process devsim: a small command's round trip, a 100 MiB file
// download into a local file, and a new session's connect and login.  The
// direct session is the baseline; the summary prints each ratio (and the
// connect time) against its goal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "devlink.h"
#include "devsim.h"
#include "p2p_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// 100 shifted left by 20 bits is 104857600 bytes. The same constant sizes the source file, decides
// whether a download is complete and feeds the rates, so changing it keeps those three in step,
// but not the "100 MiB" in names and printed text.
constexpr int64_t kFileBytes = int64_t(100) << 20;
constexpr const char *kDevicePath = "/record/sd01/bench/relay.bin";
constexpr const char *kRealm = "KEMBCDLBGBCNNCHCNBDHBMBHBEJNEDJFDGLDCBGPNKOOLJHFHCJPKOJCDNFKEPNBCKKLPOCCIPCBJOJMLAOL";
constexpr const char *kDeviceId = "BENCH-RELAY-1";

// Samples in microseconds pooled over every run of a benchmark; main takes its summary medians
// from these, not from the per-run counters.
std::vector<double> g_relayed_us, g_direct_us;
std::vector<double> g_relayed_connect_us, g_direct_connect_us;
// Sums over all complete downloads of one side. The rate is total bytes over total seconds, so a
// slow download weighs by the time it took; 0 means nothing was timed, and main then leaves the
// line out.
struct Totals {
    double bytes = 0, seconds = 0;
    double rate() const { return seconds > 0 ? bytes / seconds : 0; }
} g_relayed_down, g_direct_down;

// Takes a copy because nth_element reorders it. For an even count this is the upper middle value:
// of 4 samples, index 2, the third smallest. Empty input gives 0, which main reads as "not run".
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
    // Both stay or become -1 when any step of the set-up fails, so neither side is ever measured
    // without its counterpart and testing one handle is enough.
    int relayed = -1, direct = -1;

    World() {
        cfg.address = devsim::free_loopback_address();
        cfg.password = "bench";
        dev = std::make_unique<devsim::Device>(cfg);
        dev->set_recording(false);
        if (dev->start() != 0 || relay.start(cfg.address, 0) != 0) return;
        // A sparse file: the device reads it as fast as its disk cache allows.
        const auto src = devsim::store_path(*dev, kDevicePath);
        if (!src) return;
        fs::create_directories(src->parent_path());
        {
            std::FILE *f = std::fopen(src->c_str(), "wb");
            if (f) std::fclose(f);
        }
        // Needs the file to exist, hence the empty one created just before; growing it writes no
        // data.
        fs::resize_file(*src, uintmax_t(kFileBytes));
        target = fs::temp_directory_path() / ("bench_relay_" + std::to_string(::getpid()) + ".bin");
        const std::string ep = p2p_service::to_string(relay.endpoint());
        // The final 1 overwrites an inherited value, so the session goes through the relay started
        // here.
        setenv("DEVLINK_P2P_RELAY", ep.c_str(), 1);
        // The ID and realm here must be the ones the client uses below, or the two ends would not
        // be naming the same device.
        agent = std::make_unique<devsim::RelayAgent>(*dev, devsim::RelayConfig{ep, kDeviceId, kRealm});
        if (agent->start() != 0) return;
        p2p_init_param p{};
        p.type = DS_P2P_SHANGYUN;
        std::snprintf(p.p2p_init_string, sizeof p.p2p_init_string, "%s", kRealm);
        if (ai_p2p_client_init(&p) != 0) return;
        relayed = ai_p2p_client_connect(kDeviceId, nullptr, nullptr, nullptr);
        direct = ai_p2p_client_connect(cfg.address.c_str(), nullptr, nullptr, nullptr);
        // The short circuit keeps a negative handle from reaching the login.
        if (relayed < 0 || direct < 0 || client_auth_login_req(relayed, login()) != 0 ||
            client_auth_login_req(direct, login()) != 0)
            relayed = direct = -1;
    }
    // Tears down from the client inwards: devlink's sessions, then the agent, then the relay. The
    // agent holds a reference to the device, so it is reset here while dev, destroyed with the
    // members after this body, still exists.
    ~World() {
        ai_p2p_client_deinit();
        agent.reset();
        relay.stop();
        std::error_code ec;
        fs::remove(target, ec);
    }
    // The password has to equal the one the constructor puts in cfg.
    static LOGIN_REQ_ST login() {
        LOGIN_REQ_ST req{};
        std::strcpy(req.username, "admin");
        std::strcpy(req.password, "bench");
        return req;
    }
    std::string address_of(bool relayed_side) const { return relayed_side ? kDeviceId : cfg.address; }

    fs::path target;  // where downloads go; removed after each
};

// Built on the first call, which each benchmark makes before its timing loop, so set-up is never
// timed. Destroyed at exit, after main has printed the summary.
World &world() {
    static World w;
    return w;
}

// The counter covers this run only, while `all` gathers every completed run, including the shorter
// ones Google Benchmark makes to choose an iteration count. A run that fails adds nothing to
// `all`.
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

// One 100 MiB download per iteration, timed until the status says finished.
void download(benchmark::State &state, int handle, Totals &t) {
    if (handle < 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    const fs::path &target = world().target;
    FILE_TRANSFER_REQ_ST req{};
    std::snprintf(req.local_path, sizeof req.local_path, "%s", target.c_str());
    std::snprintf(req.dev_path, sizeof req.dev_path, "%s", kDevicePath);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int fh = client_start_file_read_req(handle, req);
        if (fh < 0) {
            state.SkipWithError("download start failed");
            return;
        }
        int status = 0, percent = 0;
        // Ends when the query fails, at 100 percent or on failure; which of these it was is
        // decided below by status and file size. The 200 us sleep bounds how finely the end is
        // seen: about 0.2 % of a download lasting 100 ms.
        while (client_get_file_read_status(handle, fh, &status, &percent) == 0 && percent != 100 &&
               status != FILE_TRANSFER_FAILED)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Called however the loop ended, and inside the timed span.
        client_stop_file_read_req(handle, fh);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::error_code ec;
        // On error file_size returns the largest uintmax_t, which becomes -1 below and so counts
        // as incomplete. The file is removed before the check, so a failed download leaves none
        // behind either.
        const auto got = fs::file_size(target, ec);
        fs::remove(target, ec);
        if (status != FILE_TRANSFER_FINISHED || int64_t(got) != kFileBytes) {
            state.SkipWithError("download incomplete");
            return;
        }
        // Manual time leaves the size check and the removal out of the result.
        state.SetIterationTime(s);
        t.bytes += double(kFileBytes);
        t.seconds += s;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

// A new session per iteration: connect, log in (what a caller waits for
// before its first command), then close, which is not timed.
void connect_login(benchmark::State &state, bool relayed_side, std::vector<double> &all) {
    World &w = world();
    // One test serves both sides, since World resets both handles together.
    if (w.relayed < 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::string address = w.address_of(relayed_side);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int h = ai_p2p_client_connect(address.c_str(), nullptr, nullptr, nullptr);
        if (h < 0 || client_auth_login_req(h, World::login()) != 0) {
            state.SkipWithError("connect or login failed");
            return;
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        // Google Benchmark wants seconds: 2500 us is passed as 0.0025.
        state.SetIterationTime(us / 1e6);
        all.push_back(us);
        ai_p2p_client_close(h);
    }
    // Taken over the pooled samples, so with repetitions it includes the earlier ones, unlike the
    // counter in run().
    state.counters["median_us"] = median_us(all);
}

void BM_RelayedCommandRoundTrip(benchmark::State &state) { run(state, world().relayed, g_relayed_us); }
void BM_DirectCommandRoundTrip(benchmark::State &state) { run(state, world().direct, g_direct_us); }
void BM_RelayedDownload100MiB(benchmark::State &state) { download(state, world().relayed, g_relayed_down); }
void BM_DirectDownload100MiB(benchmark::State &state) { download(state, world().direct, g_direct_down); }
void BM_RelayedConnectLogin(benchmark::State &state) { connect_login(state, true, g_relayed_connect_us); }
void BM_DirectConnectLogin(benchmark::State &state) { connect_login(state, false, g_direct_connect_us); }

BENCHMARK(BM_RelayedCommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectCommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Two rounds, the sides taking turns, so a burst of load elsewhere falls on both.
BENCHMARK(BM_RelayedDownload100MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectDownload100MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// The second round adds to the same totals: 2 rounds of 3 iterations make 600 MiB per side.
BENCHMARK(BM_RelayedDownload100MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectDownload100MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// A fixed count means no trial runs, so the pool holds exactly 50 samples per repetition.
BENCHMARK(BM_RelayedConnectLogin)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectConnectLogin)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    // The final 0 keeps a value the caller has set, so logging can still be turned on from
    // outside.
    setenv("DEVLINK_LOG", "off", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filtered out on the command line leaves 0 here, and its summary line is skipped.
    const double relayed = median_us(g_relayed_us), direct = median_us(g_direct_us);
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    if (relayed > 0 && direct > 0)
        std::printf(
            "\ncommand round trip (median of %zu and %zu): relayed %.1f us, direct TCP %.1f us,"
            " ratio %.2fx (goal <= 3x: %s)\n",
            g_relayed_us.size(), g_direct_us.size(), relayed, direct, relayed / direct, verdict(relayed <= 3 * direct));
    const double down_r = g_relayed_down.rate(), down_d = g_direct_down.rate();
    // Here higher is better: 400 against 900 MiB/s is a ratio of 0.44, below half, so MISSED.
    if (down_r > 0 && down_d > 0)
        std::printf("100 MiB download: relayed %.0f MiB/s, direct TCP %.0f MiB/s, ratio %.2fx (goal >= 0.5x: %s)\n",
                    down_r / (1 << 20), down_d / (1 << 20), down_r / down_d, verdict(down_r >= 0.5 * down_d));
    const double conn_r = median_us(g_relayed_connect_us), conn_d = median_us(g_direct_connect_us);
    // The medians are in microseconds: 4200 prints as 4.20 ms and is under the limit of 5000.
    if (conn_r > 0 && conn_d > 0)
        std::printf("connect + login (median of %zu): relayed %.2f ms (goal < 5 ms: %s), direct TCP %.2f ms\n",
                    g_relayed_connect_us.size(), conn_r / 1000, verdict(conn_r < 5000), conn_d / 1000);
    // A missed goal is only printed; the exit status stays 0.
    return 0;
}
