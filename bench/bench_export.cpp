// The vesk tool's bulk export against curl: 1000 pictures (devsim's large ones, about 80 KB) from
// devsim's HTTP server on loopback (its own address), exported by
// "vesk export --jobs 8" and fetched by "curl --parallel --parallel-max 8"
// over the same URL list into files, side by side in the same run.  Also the
// sequential path (--jobs 1) and a second export over a complete tree, which
// must make no picture request.  Each benchmark times whole runs of the
// programs; at the end the medians, pictures per second and the ratio print.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_main.h"

#include "devsim.h"

// Sets up one simulated device with a web server and a URL list on first use, then times whole
// runs of external programs against it. Each benchmark goes through timed_runs, which clears the
// output tree if asked, starts the program and appends its seconds to that benchmark's global
// vector. main runs the benchmarks first, because its medians come from those vectors, and deletes
// the shared work folder last. The picture count behind all the rates comes from the device's own
// capture list, not from what a program wrote.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCapturesPerDay = 2500;  // 1000 of them normal: one picture each
constexpr uint16_t kHttpPort = 8080;

// Members are destroyed in reverse order, so the web server goes before the device it was
// installed on; keep device declared first.
struct Site {
    std::unique_ptr<devsim::Device> device;
    std::unique_ptr<devsim::HttpPictureServer> http;
    fs::path work;
    fs::path curl_config;
    size_t pictures = 0;
    uint64_t bytes = 0;  // of the pictures, as the device holds them
};

// Built once, on the first call, and shared by all the benchmarks. A failed step aborts the
// process, so callers never see a half-built site.
Site &site() {
    static Site s = [] {
        Site st;
        devsim::Config c;
        c.address = devsim::free_loopback_address();
        c.captures_per_day = kCapturesPerDay;
        c.large_pictures = true;
        st.device = std::make_unique<devsim::Device>(c);
        if (st.device->start() != 0) std::abort();
        st.device->set_recording(false);
        st.http = devsim::install_http_pictures(*st.device, kHttpPort);
        if (!st.http) std::abort();
        // mkdtemp writes the final name into this array, so it has to be writable and not a string
        // literal.
        char tmpl[] = "/tmp/bench_export.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        st.work = tmpl;
        st.curl_config = st.work / "urls.curl";
        std::ofstream cfg(st.curl_config);
        const int32_t today = devsim::local_day_start(std::time(nullptr));
        for (const auto &k : devsim::captures_of(*st.device)) {
            // Keeps the same set that vesk_export asks for with "--day today --kind normal", so
            // both programs fetch the same pictures. The day is half open: a capture at exactly
            // today + 86400 belongs to tomorrow.
            if (k.kind != devsim::kCaptureNormal || k.time < today || k.time >= today + 86400) continue;
            const std::string name = k.picture1.substr(k.picture1.rfind('/') + 1);
            // The URL path starts at the slash before the first "data": a device path
            // /x/data/y.jpg becomes /data/y.jpg on the web server, and its output file is y.jpg in
            // the curl folder.
            cfg << "url = \"http://" << c.address << ":" << kHttpPort << k.picture1.substr(k.picture1.find("data") - 1)
                << "\"\noutput = \"" << (st.work / "curl" / name).string() << "\"\n";
            ++st.pictures;
            std::error_code ec;
            // The leading slash is cut off because appending an absolute path to an fs::path would
            // replace file_root() instead of extending it.
            st.bytes += fs::file_size(st.device->file_root() / k.picture1.substr(1), ec);
        }
        return st;
    }();
    return s;
}

// Runs a program to its end with its output discarded; its exit status.
int run(const std::vector<std::string> &args) {
    // The child gets these two variables and nothing of the parent's environment, so settings in
    // the caller's shell, DEVLINK_LOG included, do not reach it.
    std::vector<std::string> env_s = {"VESK_PASSWORD=admin", "PATH=/usr/bin:/bin"};
    std::vector<char *> argv, envp;
    std::vector<std::string> a = args;
    // The pointers refer into a and env_s, which must stay alive and unchanged until the spawn
    // call; both lists end with a null pointer, as exec requires.
    for (auto &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A program that could not be started or was ended by a signal gives -1, so a result of 0
    // means a normal exit with success.
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

std::vector<std::string> vesk_export(const fs::path &out, int jobs) {
    return {VESK_PROGRAM,
            "export",
            site().device->address(),
            "--day",
            "today",
            "--kind",
            "normal",
            "--out",
            out.string(),
            "--jobs",
            std::to_string(jobs),
            "--http-port",
            std::to_string(kHttpPort)};
}

// Seconds of every timed run, per benchmark.
std::vector<double> g_vesk_s, g_curl_s, g_seq_s, g_again_s;

// Takes its own copy, since sorting would disturb the samples. With an even count it returns the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0, which main takes as
// "not run".
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times once() alone: the old tree is removed before the clock starts. An empty clean path keeps
// the tree, which the complete-tree benchmark needs.
template <typename F>
void timed_runs(benchmark::State &state, std::vector<double> &samples, const fs::path &clean, F &&once) {
    // Fetched before the loop so that the device's start can never fall into a timed run.
    Site &s = site();
    for (auto _ : state) {
        std::error_code ec;
        if (!clean.empty()) fs::remove_all(clean, ec);
        const auto t0 = Clock::now();
        const int rc = once();
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        if (rc != 0) state.SkipWithError("the program failed");
        state.SetIterationTime(secs);
        samples.push_back(secs);
    }
    // kIsRate divides the total by the measured time, here the manual one: 1000 pictures in one
    // run of 0.5 s show as 2000 per second.
    state.counters["pictures_per_s"] =
        benchmark::Counter(double(s.pictures) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VeskExportJobs8(benchmark::State &state) {
    const fs::path out = site().work / "vesk8";
    timed_runs(state, g_vesk_s, out, [&] { return run(vesk_export(out, 8)); });
}

// This folder must be the one site() wrote into the output lines of the curl configuration. It is
// created again inside the timed part, as timed_runs has just removed it.
void BM_CurlParallel8(benchmark::State &state) {
    const fs::path out = site().work / "curl";
    timed_runs(state, g_curl_s, out, [&] {
        fs::create_directories(out);
        return run({"curl", "--silent", "--show-error", "--fail", "--parallel", "--parallel-max", "8", "--config",
                    site().curl_config.string()});
    });
}

void BM_VeskExportSequential(benchmark::State &state) {
    const fs::path out = site().work / "vesk1";
    timed_runs(state, g_seq_s, out, [&] { return run(vesk_export(out, 1)); });
}

void BM_VeskExportCompleteTree(benchmark::State &state) {
    const fs::path out = site().work / "again";
    // The first export, which fills the tree, is not timed. A later call of this benchmark finds
    // the manifest and skips it.
    if (!fs::exists(out / "manifest.json")) run(vesk_export(out, 8));
    // Read after the filling export, so the difference below covers the timed runs only.
    const uint64_t before = site().http->requests() + devsim::picture_reads(*site().device);
    timed_runs(state, g_again_s, fs::path(), [&] { return run(vesk_export(out, 8)); });
    state.counters["picture_requests"] =
        double(site().http->requests() + devsim::picture_reads(*site().device) - before);
}

// One iteration makes each call a single program run; repeated calls add further samples to the
// same vectors.
BENCHMARK(BM_VeskExportJobs8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CurlParallel8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VeskExportSequential)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VeskExportCompleteTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    setenv("DEVLINK_LOG", "off", 0);
    if (const int rc = run_interleaved_benchmarks(argc, argv); rc != 0) return rc;
    const double n_pics = double(site().pictures);
    // A benchmark left out by a filter has no samples, so its median is 0 and its line below is
    // not printed.
    const double vesk = median(g_vesk_s), curl = median(g_curl_s), seq = median(g_seq_s), again = median(g_again_s);
    if (vesk > 0 && curl > 0) {
        // The medians are times, so the ratio of the rates is curl / vesk: 0.6 s for curl and 0.5
        // s for vesk give 1.20, above 1 when vesk is faster. A KB here is 1000 bytes.
        std::printf(
            "\n%.0f pictures of %.0f KB on average, medians of %zu and %zu runs: vesk export --jobs 8 %.0f "
            "pictures/s (%.3f s), curl --parallel-max 8 %.0f pictures/s (%.3f s), ratio vesk/curl %.2f (goal >= "
            "1.0)\n",
            n_pics, double(site().bytes) / n_pics / 1000, g_vesk_s.size(), g_curl_s.size(), n_pics / vesk, vesk,
            n_pics / curl, curl, curl / vesk);
    }
    if (seq > 0) std::printf("sequential path (--jobs 1): %.0f pictures/s (%.3f s)\n", n_pics / seq, seq);
    if (again > 0)
        std::printf("second export over the complete tree: %.3f s (goal: well under 1 s, no request)\n", again);
    std::error_code ec;
    fs::remove_all(site().work, ec);
    return 0;
}
