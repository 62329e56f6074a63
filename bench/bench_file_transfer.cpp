// Bulk throughput both ways: a 1 GiB file moved between devlink and a devsim
// program (a process of its own, as a camera is) with the file-transfer
// commands, against the same bytes moved by a plain two-process TCP copy into
// a file in the same run.
//
// The raw copy is the best plain alternative: the sending process hands the
// file to the socket with sendfile(2), the receiving one writes whatever one
// recv(2) of up to 1 MiB returns with one write(2) (waiting for a whole MiB
// first, with MSG_WAITALL, lets the socket fill while the receiver writes and
// made the copy a quarter to a third slower), and the time runs until the
// receiver has written everything (for the upload: until it says so on the
// same connection; for devlink: until the stop's answer, which the device
// sends after the last block).
// Files are sparse and every copy is deleted after its iteration, so the run
// needs about 1 GiB of free disk at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_processes.h"
#include "devlink.h"
#include "devsim.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFileBytes = int64_t(1) << 30;
constexpr size_t kRawBuffer = size_t(1) << 20;  // fewer system calls than one per 64 KiB block
constexpr const char *kDevicePath = "/record/sd01/bench/big.bin";
constexpr const char *kUploadPath = "/record/sd01/bench/up.bin";

struct Env {
    fs::path dir;
    bench::Child dev;
    int handle = -1;
    fs::path source;     // the device's copy of kDevicePath
    fs::path uploaded;   // where the device keeps kUploadPath
    fs::path local_src;  // the local file uploads send
    fs::path target;     // the local file downloads write
    std::string raw_address;
};

Env &env() {
    static Env e;
    return e;
}

struct Totals {
    double bytes = 0, seconds = 0;
    double rate() const { return seconds > 0 ? bytes / seconds : 0; }
};
Totals g_devlink_down, g_raw_down, g_devlink_up, g_raw_up;

void make_sparse(const fs::path &p) {
    fs::create_directories(p.parent_path());
    {
        std::FILE *f = std::fopen(p.c_str(), "wb");
        if (f) std::fclose(f);
    }
    fs::resize_file(p, uintmax_t(kFileBytes));
}

bool setup() {
    Env &e = env();
    std::string tmpl = (fs::temp_directory_path() / "bench-ft-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return false;
    e.dir = tmpl;
    e.target = e.dir / "local.bin";
    e.local_src = e.dir / "local-src.bin";
    const fs::path state = e.dir / "device";
    {
        // Where the device program keeps its files: the library knows its layout.
        devsim::Config c;
        c.state_dir = state;
        devsim::Device layout(c);
        e.source = *devsim::store_path(layout, kDevicePath);
        e.uploaded = *devsim::store_path(layout, kUploadPath);
    }
    make_sparse(e.source);
    make_sparse(e.local_src);
    const std::string address = devsim::free_loopback_address();
    e.raw_address = devsim::free_loopback_address();
    e.dev = bench::start_devsim({"--address", address, "--state", state.string()});
    if (!e.dev.running()) return false;

    p2p_init_param p{};
    p.type = DS_P2P_SELF;
    if (ai_p2p_client_init(&p) != 0) return false;
    e.handle = ai_p2p_client_connect(address.c_str(), nullptr, nullptr, nullptr);
    if (e.handle < 0) return false;
    LOGIN_REQ_ST login{};
    std::snprintf(login.username, sizeof login.username, "admin");
    std::snprintf(login.password, sizeof login.password, "admin");
    return client_auth_login_req(e.handle, login) == 0;
}

void teardown() {
    Env &e = env();
    ai_p2p_client_deinit();
    e.dev.stop();
    std::error_code ec;
    if (!e.dir.empty()) fs::remove_all(e.dir, ec);
}

void account(benchmark::State &state, Totals &t, double s) {
    state.SetIterationTime(s);
    t.bytes += double(kFileBytes);
    t.seconds += s;
}

FILE_TRANSFER_REQ_ST request(const fs::path &local, const char *device) {
    FILE_TRANSFER_REQ_ST req{};
    std::snprintf(req.local_path, sizeof req.local_path, "%s", local.c_str());
    std::snprintf(req.dev_path, sizeof req.dev_path, "%s", device);
    return req;
}

void BM_DevlinkDownload(benchmark::State &state) {
    Env &e = env();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int fh = client_start_file_read_req(e.handle, request(e.target, kDevicePath));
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
        std::error_code ec;
        const auto got = fs::file_size(e.target, ec);
        fs::remove(e.target, ec);
        if (status != FILE_TRANSFER_FINISHED || int64_t(got) != kFileBytes) {
            state.SkipWithError("download incomplete");
            break;
        }
        account(state, g_devlink_down, s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

void BM_DevlinkUpload(benchmark::State &state) {
    Env &e = env();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (client_start_file_write_req(e.handle, request(e.local_src, kUploadPath)) != 0) {
            state.SkipWithError("upload start failed");
            break;
        }
        int status = 0, percent = 0;
        while (client_get_file_write_status(e.handle, &status, &percent) == 0 && status != FILE_TRANSFER_FINISHED &&
               status != FILE_TRANSFER_FAILED)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        client_stop_file_write_req(e.handle, 0);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::error_code ec;
        const auto got = fs::file_size(e.uploaded, ec);
        fs::remove(e.uploaded, ec);
        if (status != FILE_TRANSFER_FINISHED || int64_t(got) != kFileBytes) {
            state.SkipWithError("upload incomplete");
            break;
        }
        account(state, g_devlink_up, s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

// ---- the plain two-process copy ----------------------------------------------

sockaddr_in address_of(const std::string &a, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, a.c_str(), &sa.sin_addr);
    return sa;
}

bool send_file(int fd, const fs::path &p) {
    const int in = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    off_t off = 0;
    while (off < kFileBytes) {
        const ssize_t r = ::sendfile(fd, in, &off, size_t(kFileBytes - off));
        if (r <= 0) break;
    }
    ::close(in);
    return off == kFileBytes;
}

int64_t receive_file(int fd, const fs::path &p) {
    const int out = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    std::vector<char> buf(kRawBuffer);
    int64_t got = 0;
    ssize_t r;
    while (got < kFileBytes && (r = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
        if (::write(out, buf.data(), size_t(r)) != r) break;
        got += r;
    }
    ::close(out);
    return got;
}

// One connection per iteration to a child that either sends the file
// (download) or receives it and answers one byte once it is written (upload).
void raw_copy(benchmark::State &state, bool upload, Totals &totals) {
    Env &e = env();
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = address_of(e.raw_address, 0);
    socklen_t len = sizeof sa;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(lfd, 1) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        state.SkipWithError("no listener");
        if (lfd >= 0) ::close(lfd);
        return;
    }
    const fs::path child_file = upload ? e.uploaded : e.source;
    bench::Child peer = bench::fork_server([lfd, upload, child_file] {
        for (;;) {
            const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            if (upload) {
                const char done = receive_file(fd, child_file) == kFileBytes ? 1 : 0;
                (void)!::write(fd, &done, 1);
            } else {
                send_file(fd, child_file);
            }
            ::close(fd);
        }
    });
    ::close(lfd);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        if (ok && upload) {
            char done = 0;
            ok = send_file(fd, e.local_src) && ::read(fd, &done, 1) == 1 && done == 1;
        } else if (ok) {
            ok = receive_file(fd, e.target) == kFileBytes;
        }
        ::close(fd);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::error_code ec;
        fs::remove(upload ? e.uploaded : e.target, ec);
        if (!ok) {
            state.SkipWithError("raw copy incomplete");
            break;
        }
        account(state, totals, s);
    }
    peer.stop();
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

void BM_RawDownload(benchmark::State &state) { raw_copy(state, false, g_raw_down); }
void BM_RawUpload(benchmark::State &state) { raw_copy(state, true, g_raw_up); }

BENCHMARK(BM_RawDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevlinkDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawUpload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevlinkUpload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void print_ratio(const char *what, const Totals &devlink, const Totals &raw) {
    constexpr double kMiB = 1024.0 * 1024.0;
    std::printf("1 GiB %s: devlink %.1f MiB/s, raw two-process copy %.1f MiB/s, ratio %.3f (goal >= 0.9)\n", what,
                devlink.rate() / kMiB, raw.rate() / kMiB, raw.rate() > 0 ? devlink.rate() / raw.rate() : 0.0);
}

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
    print_ratio("download", g_devlink_down, g_raw_down);
    print_ratio("upload", g_devlink_up, g_raw_up);
    return 0;
}
