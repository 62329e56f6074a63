// Download throughput: a 1 GiB device file fetched from an in-process devsim
// over loopback with devlink's file-read commands, against the same bytes
// pushed through a plain TCP connection into a local file in the same run.
// The device file is sparse and every local copy is deleted after its
// iteration, so the run needs about 1 GiB of free disk at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "devlink.h"
#include "devsim.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFileBytes = int64_t(1) << 30;
constexpr size_t kChunk = 65536;
constexpr const char *kDevicePath = "/record/sd01/bench/big.bin";

struct Env {
    fs::path dir;
    std::unique_ptr<devsim::Device> dev;
    int handle = -1;
    fs::path source;  // the device's copy, also the raw sender's source
    fs::path target;  // the local file both ways write
};

Env &env() {
    static Env e;
    return e;
}

struct Totals {
    double bytes = 0, seconds = 0;
    double rate() const { return seconds > 0 ? bytes / seconds : 0; }
};
Totals g_devlink, g_raw;

bool setup() {
    Env &e = env();
    std::string tmpl = (fs::temp_directory_path() / "bench-ft-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return false;
    e.dir = tmpl;
    e.target = e.dir / "local.bin";
    devsim::Config c;
    c.address = devsim::free_loopback_address();
    c.state_dir = e.dir / "device";
    e.dev = std::make_unique<devsim::Device>(c);
    e.dev->set_recording(false);
    if (e.dev->start() != 0) return false;
    e.source = *devsim::store_path(*e.dev, kDevicePath);
    fs::create_directories(e.source.parent_path());
    { std::FILE *f = std::fopen(e.source.c_str(), "wb"); if (f) std::fclose(f); }
    fs::resize_file(e.source, uintmax_t(kFileBytes));  // sparse: nothing large on disk

    p2p_init_param p{};
    p.type = DS_P2P_SELF;
    if (ai_p2p_client_init(&p) != 0) return false;
    e.handle = ai_p2p_client_connect(c.address.c_str(), nullptr, nullptr, nullptr);
    if (e.handle < 0) return false;
    LOGIN_REQ_ST login{};
    std::snprintf(login.username, sizeof login.username, "%s", c.user.c_str());
    std::snprintf(login.password, sizeof login.password, "%s", c.password.c_str());
    return client_auth_login_req(e.handle, login) == 0;
}

void teardown() {
    Env &e = env();
    ai_p2p_client_deinit();
    e.dev.reset();
    std::error_code ec;
    if (!e.dir.empty()) fs::remove_all(e.dir, ec);
}

void BM_DevlinkDownload(benchmark::State &state) {
    Env &e = env();
    for (auto _ : state) {
        FILE_TRANSFER_REQ_ST req{};
        std::snprintf(req.local_path, sizeof req.local_path, "%s", e.target.c_str());
        std::snprintf(req.dev_path, sizeof req.dev_path, "%s", kDevicePath);
        const auto t0 = Clock::now();
        const int fh = client_start_file_read_req(e.handle, req);
        if (fh < 0) {
            state.SkipWithError("download start failed");
            break;
        }
        int status = 0, percent = 0;
        while (client_get_file_read_status(e.handle, fh, &status, &percent) == 0 && percent != 100 &&
               status != FILE_TRANSFER_FAILED)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        client_stop_file_read_req(e.handle, fh);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        std::error_code ec;
        const auto got = fs::file_size(e.target, ec);
        fs::remove(e.target, ec);
        if (status != FILE_TRANSFER_FINISHED || int64_t(got) != kFileBytes) {
            state.SkipWithError("download incomplete");
            break;
        }
        g_devlink.bytes += double(kFileBytes);
        g_devlink.seconds += s;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

// The same bytes: read from the source in 64 KiB pieces, sent over one TCP
// connection on loopback, written into the local file by the receiver.
void BM_RawTcpCopy(benchmark::State &state) {
    Env &e = env();
    const std::string addr = devsim::free_loopback_address();
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(lfd, 1) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        state.SkipWithError("no listener");
        if (lfd >= 0) ::close(lfd);
        return;
    }
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::thread sender([&] {
            const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            const int one = 1;  // as devsim's connections
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::FILE *in = std::fopen(e.source.c_str(), "rb");
            std::vector<char> buf(kChunk);
            size_t n;
            while (fd >= 0 && in && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
                for (size_t off = 0; off < n;) {
                    const ssize_t r = ::send(fd, buf.data() + off, n - off, MSG_NOSIGNAL);
                    if (r <= 0) break;
                    off += size_t(r);
                }
            }
            if (in) std::fclose(in);
            if (fd >= 0) ::close(fd);
        });
        // The receiver runs on a thread of its own, as devlink's receive thread does.
        int64_t got = 0;
        std::thread receiver([&] {
            const int cfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int sockbuf = 0x40000;  // the buffer size devlink's connections use
            setsockopt(cfd, SOL_SOCKET, SO_RCVBUF, &sockbuf, sizeof sockbuf);
            setsockopt(cfd, SOL_SOCKET, SO_SNDBUF, &sockbuf, sizeof sockbuf);
            if (::connect(cfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
                std::FILE *out = std::fopen(e.target.c_str(), "wb");
                std::vector<char> buf(kChunk);
                ssize_t r;
                // Whole 64 KiB pieces, as the file blocks arrive, so stdio writes them through.
                while (out && (r = ::recv(cfd, buf.data(), buf.size(), MSG_WAITALL)) > 0) {
                    std::fwrite(buf.data(), 1, size_t(r), out);
                    got += r;
                }
                if (out) std::fclose(out);
            }
            ::close(cfd);
        });
        receiver.join();
        sender.join();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        std::error_code ec;
        fs::remove(e.target, ec);
        if (got != kFileBytes) {
            state.SkipWithError("raw copy incomplete");
            break;
        }
        g_raw.bytes += double(kFileBytes);
        g_raw.seconds += s;
    }
    ::close(lfd);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

BENCHMARK(BM_RawTcpCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevlinkDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    setenv("DEVLINK_LOG", "off", 0);
    benchmark::Initialize(&argc, argv);
    if (!setup()) {
        std::fprintf(stderr, "bench_file_transfer: could not start devsim and devlink\n");
        teardown();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    teardown();
    constexpr double kMiB = 1024.0 * 1024.0;
    std::printf("1 GiB download: devlink %.1f MiB/s, raw TCP into a file %.1f MiB/s, ratio %.3f (target >= 0.8)\n",
                g_devlink.rate() / kMiB, g_raw.rate() / kMiB,
                g_raw.rate() > 0 ? g_devlink.rate() / g_raw.rate() : 0.0);
    return 0;
}
