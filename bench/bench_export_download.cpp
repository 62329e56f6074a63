// Picture download throughput of the export tool: a run of the tool's
// download worker (several pictures in flight on kept-alive connections, each
// checked, written whole and renamed) against curl fetching the same set with
// --parallel-max 8 in the same run, both from devsim's web server on a
// loopback address of its own.  Prints pictures per second of both and the
// ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "devsim.h"
#include "export_worker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 540;  // a busy day's captures
constexpr uint16_t kPort = 18080;

// Filled once by setup() and then only read by the benchmarks. jobs[i] and urls[i] name the same
// picture, so both downloaders fetch an identical set.
struct Env {
    std::unique_ptr<devsim::Device> dev;
    std::unique_ptr<devsim::HttpPictureServer> http;
    QVector<PictureJob> jobs;  // file: the name inside a run's folder
    std::vector<std::string> urls;
};

Env &env() {
    static Env e;
    return e;
}

// Sums over every successful iteration, including those of the library's trial calls. The rate is
// total over total: 540 pictures in 0.3 s and 540 in 0.6 s give 1080 / 0.9 = 1200 per second, not
// the mean of 1800 and 900.
struct Totals {
    double pictures = 0, seconds = 0;
    double rate() const { return seconds > 0 ? pictures / seconds : 0; }
};
Totals g_worker, g_curl;

// Copies one capture of the device under kPictures names, so every download has the same size.
// Returns false if the device or its web server does not start.
bool setup() {
    Env &e = env();
    devsim::Config c;
    c.address = devsim::free_loopback_address();
    e.dev = std::make_unique<devsim::Device>(c);
    if (e.dev->start() != 0) return false;
    e.http = devsim::install_http_pictures(*e.dev, kPort);
    if (!e.http) return false;
    const auto source = devsim::captures_of(*e.dev).front();
    const auto from = *devsim::store_path(*e.dev, source.picture1);
    for (int i = 0; i < kPictures; ++i) {
        const std::string rel = "data/bench/p" + std::to_string(i) + ".jpg";
        // The same relative path serves twice: behind the device prefix it finds the file in the
        // store, behind the host and port it forms the URL.
        const auto file = *devsim::store_path(*e.dev, devsim::kHttpPictureDevicePrefix + rel);
        fs::create_directories(file.parent_path());
        fs::copy_file(from, file, fs::copy_options::overwrite_existing);
        const std::string url = "http://" + c.address + ":" + std::to_string(kPort) + "/" + rel;
        e.urls.push_back(url);
        e.jobs.push_back({QString::fromStdString(url), QStringLiteral("p%1.jpg").arg(i), 0});
    }
    return true;
}

void BM_ExportWorkerRun(benchmark::State &state) {
    ExportWorker worker(nullptr);
    worker.set_connected(true);
    RunSummary last;
    // The lambda fills last while download() runs; the check after the call relies on the signal
    // having been emitted before download() returns.
    QObject::connect(&worker, &ExportWorker::download_done, [&](const RunSummary &s) { last = s; });
    for (auto _ : state) {
        // A new folder for each iteration, so no run meets the files of the one before. It is
        // deleted at the end of the loop body, after the time was taken.
        QTemporaryDir dir;
        QVector<PictureJob> jobs = env().jobs;
        // Writing to the elements detaches this copy from the shared list, whose bare file names
        // must stay as they are for the next iteration.
        for (PictureJob &j : jobs) j.file = dir.path() + QLatin1Char('/') + j.file;
        const auto t0 = Clock::now();
        worker.download(jobs, dir.path());
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        // An incomplete run stops here, before it can count in the totals.
        if (last.saved != kPictures) {
            state.SkipWithError("not every picture was saved");
            break;
        }
        g_worker.pictures += kPictures;
        g_worker.seconds += s;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPictures);
}

void BM_CurlParallel8(benchmark::State &state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::string config = dir.path().toStdString() + "/urls.cfg";
        {
            // The inner block closes the stream, so the whole list is on disk before curl opens
            // it.
            std::ofstream f(config);
            for (size_t i = 0; i < env().urls.size(); ++i)
                f << "url = \"" << env().urls[i] << "\"\noutput = \"" << dir.path().toStdString() << "/p" << i
                  << ".jpg\"\n";
        }
        const std::string cmd = "curl --silent --fail --parallel --parallel-max 8 -K '" + config + "'";
        const auto t0 = Clock::now();
        // The time includes starting the shell and curl. A shell that cannot find curl also
        // returns a nonzero status, so this case ends in the error below.
        const int rc = std::system(cmd.c_str());
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        if (rc != 0) {
            state.SkipWithError("curl failed (is it installed?)");
            break;
        }
        g_curl.pictures += kPictures;
        g_curl.seconds += s;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPictures);
}

// With no fixed iteration count, the library repeats each benchmark until the manual times add up
// to its minimum.
BENCHMARK(BM_CurlParallel8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportWorkerRun)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    setenv("DEVLINK_LOG", "off", 0);
    // Qt's application object has to exist before the worker is used, and it outlives the
    // benchmarks.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!setup()) {
        std::fprintf(stderr, "bench_export_download: could not start devsim and its web server\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stops the web server before the device it was installed on, and both before main returns,
    // not during static destruction.
    env().http.reset();
    env().dev.reset();
    // Rates are compared here, so above 1 the worker is faster: 1800 against 1500 pictures per
    // second gives 1.200. Without a finished curl run the ratio prints as 0.
    std::printf("%d pictures: export worker %.0f pictures/s, curl --parallel-max 8 %.0f pictures/s, ratio %.3f\n",
                kPictures, g_worker.rate(), g_curl.rate(), g_curl.rate() > 0 ? g_worker.rate() / g_curl.rate() : 0.0);
    return 0;
}
