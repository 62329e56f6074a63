// One small command's round trip through devlink against a devsim program on
// its own loopback address, next to a raw TCP ping-pong of the same byte
// counts (76 bytes out in one write, 20 bytes back) over loopback with its echo
// end in a process of its own too.  The command is the login: a 60-byte
// request record and a 4-byte answer.
//
// Each benchmark times every round trip itself and reports the median of its
// run; at the end the medians over all runs and their ratio are printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "bench_processes.h"
#include "devlink.h"
#include "devsim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRequestBytes = 16 + sizeof(LOGIN_REQ_ST);  // header + login record
constexpr size_t kAnswerBytes = 16 + 4;                      // header + ret_code

// Every timed round trip of the whole run, per benchmark: the repetitions of
// the two are interleaved, so both medians see the same load of the machine.
std::vector<double> g_command_us, g_raw_us;

double median_us(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void report(benchmark::State &state, const std::vector<double> &samples, std::vector<double> &all) {
    state.counters["median_us"] = median_us(samples);
    all.insert(all.end(), samples.begin(), samples.end());
}

void BM_CommandRoundTrip(benchmark::State &state) {
    p2p_init_param p{};
    p.type = DS_P2P_SELF;
    if (ai_p2p_client_init(&p) != 0) {
        state.SkipWithError("ai_p2p_client_init failed");
        return;
    }
    const std::string address = devsim::free_loopback_address();
    bench::Child dev = bench::start_devsim({"--address", address, "--password", "bench"});
    if (!dev.running()) {
        ai_p2p_client_deinit();
        state.SkipWithError("devsim did not start");
        return;
    }
    const int h = ai_p2p_client_connect(address.c_str(), nullptr, nullptr, nullptr);
    LOGIN_REQ_ST req{};
    std::strcpy(req.username, "admin");
    std::strcpy(req.password, "bench");
    if (h < 0 || client_auth_login_req(h, req) != 0) {
        ai_p2p_client_deinit();
        state.SkipWithError("connect or login failed");
        return;
    }
    std::vector<double> samples;
    samples.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int r = client_auth_login_req(h, req);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (r != 0) {
            state.SkipWithError("command failed");
            break;
        }
    }
    report(state, samples, g_command_us);
    ai_p2p_client_close(h);
    ai_p2p_client_deinit();
}

bool read_n(int fd, uint8_t *p, size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool write_n(int fd, const uint8_t *p, size_t n) {
    while (n) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// The baseline: a blocking client and an echo process, one write each way.
void BM_RawTcpPingPong(benchmark::State &state) {
    const std::string address = devsim::free_loopback_address();
    struct sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(devsim::kDevicePort);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(ls, 1) != 0) {
        ::close(ls);
        state.SkipWithError("cannot listen");
        return;
    }
    bench::Child server = bench::fork_server([ls] {
        const int fd = ::accept(ls, nullptr, nullptr);
        if (fd < 0) return;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        uint8_t in[kRequestBytes], out[kAnswerBytes] = {0x66, 0x88, 2};
        while (read_n(fd, in, sizeof in) && write_n(fd, out, sizeof out)) {
        }
        ::close(fd);
    });
    ::close(ls);  // the child holds its copy
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        state.SkipWithError("cannot connect");
    } else {
        uint8_t out[kRequestBytes] = {0x66, 0x88, 2, 0, 1}, in[kAnswerBytes];
        std::vector<double> samples;
        samples.reserve(1 << 16);
        for (auto _ : state) {
            const auto t0 = Clock::now();
            if (!write_n(fd, out, sizeof out) || !read_n(fd, in, sizeof in)) {
                state.SkipWithError("ping-pong failed");
                break;
            }
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        report(state, samples, g_raw_us);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    server.stop();
}

BENCHMARK(BM_CommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawTcpPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    setenv("DEVLINK_LOG", "off", 0);  // connect and close lines would clutter the table
    if (const int rc = run_interleaved_benchmarks(argc, argv); rc != 0) return rc;
    const double cmd = median_us(g_command_us), raw = median_us(g_raw_us);
    if (cmd > 0 && raw > 0) {
        std::printf("\nmedian round trip over %zu and %zu samples: devlink command %.1f us, raw TCP ping-pong %.1f us,"
                    " ratio %.2fx (target <= 1.5x)\n",
                    g_command_us.size(), g_raw_us.size(), cmd, raw, cmd / raw);
    }
    return 0;
}
