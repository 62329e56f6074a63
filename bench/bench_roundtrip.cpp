// One small command's round trip through devlink against a devsim program on
// its own loopback address, next to a raw TCP ping-pong of the same byte
// counts (76 bytes out in one write, 20 bytes back) over loopback with its echo
// end in a process of its own too.  The command is the login: a 60-byte
// request record and a 4-byte answer.
//
// Each benchmark times every round trip itself and reports the median of its
// run; at the end the medians over all runs and their ratio are printed.
//
// The second pair runs 24 sessions at once, each as fast as it can: 24
// devsim programs (one per camera, each in a process of its own) against
// 24 client threads of one devlink process, next to 24 raw ping-pong pairs
// (24 echo processes, 24 client threads).  It reports the aggregate round
// trips per second; at the end the medians and their ratio are printed.
#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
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
// Aggregate round trips per second of each repetition of the 24-session pair.
std::vector<double> g_sessions_rate, g_pairs_rate;

constexpr int kSessions = 24;
constexpr auto kWindow = std::chrono::milliseconds(200);  // one iteration of the 24-session pair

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

// A listening socket on a fresh loopback address; -1 when it cannot listen.
int listen_fresh(sockaddr_in &addr) {
    const std::string address = devsim::free_loopback_address();
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(devsim::kDevicePort);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(ls, 1) != 0) {
        ::close(ls);
        return -1;
    }
    return ls;
}

// The echo end of one raw pair, in a child process: one write per request.
bench::Child fork_echo(int ls) {
    bench::Child c = bench::fork_server([ls] {
        prctl(PR_SET_NAME, "raw-echo");  // told apart from the client in a profile
        const int fd = ::accept(ls, nullptr, nullptr);
        if (fd < 0) return;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        uint8_t in[kRequestBytes], out[kAnswerBytes] = {0x66, 0x88, 2};
        while (read_n(fd, in, sizeof in) && write_n(fd, out, sizeof out)) {}
        ::close(fd);
    });
    ::close(ls);  // the child holds its copy
    return c;
}

int connect_nodelay(const sockaddr_in &addr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The baseline: a blocking client and an echo process, one write each way.
void BM_RawTcpPingPong(benchmark::State &state) {
    sockaddr_in addr;
    const int ls = listen_fresh(addr);
    if (ls < 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    bench::Child server = fork_echo(ls);
    const int fd = connect_nodelay(addr);
    if (fd < 0) {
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
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    server.stop();
}

// Runs body(i) on kSessions threads at once for one window; the round trips
// they made in all, or -1 when one failed.
template <class Body>
long run_window(const char *thread_name, Body body) {
    std::atomic<long> total{0};
    std::atomic<bool> failed{false};
    const auto end = Clock::now() + kWindow;
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i)
        threads.emplace_back([&, i] {
            pthread_setname_np(pthread_self(), thread_name);  // told apart in a profile
            long n = 0;
            while (Clock::now() < end) {
                if (!body(i)) {
                    failed.store(true);
                    break;
                }
                ++n;
            }
            total += n;
        });
    for (auto &t : threads) t.join();
    return failed.load() ? -1 : total.load();
}

// Runs one window per iteration and reports the aggregate rate of all of them.
template <class Body>
void run_windows(benchmark::State &state, const char *thread_name, Body body, std::vector<double> &all) {
    long trips = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const long n = run_window(thread_name, body);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        if (n < 0) {
            state.SkipWithError("a round trip failed");
            return;
        }
        trips += n;
    }
    const double rate = seconds > 0 ? double(trips) / seconds : 0;
    state.counters["round_trips_per_s"] = rate;
    all.push_back(rate);
}

void BM_Sessions24(benchmark::State &state) {
    std::vector<bench::Child> devs;
    std::vector<std::string> addresses;
    for (int i = 0; i < kSessions; ++i) {
        addresses.push_back(devsim::free_loopback_address());
        devs.push_back(bench::start_devsim({"--address", addresses.back(), "--password", "bench"}));
        if (!devs.back().running()) {
            state.SkipWithError("devsim did not start");
            return;
        }
    }
    p2p_init_param p{};
    p.type = DS_P2P_SELF;
    if (ai_p2p_client_init(&p) != 0) {
        state.SkipWithError("ai_p2p_client_init failed");
        return;
    }
    LOGIN_REQ_ST req{};
    std::strcpy(req.username, "admin");
    std::strcpy(req.password, "bench");
    std::vector<int> handles;
    for (const auto &a : addresses) {
        const int h = ai_p2p_client_connect(a.c_str(), nullptr, nullptr, nullptr);
        if (h < 0 || client_auth_login_req(h, req) != 0) {
            ai_p2p_client_deinit();
            state.SkipWithError("connect or login failed");
            return;
        }
        handles.push_back(h);
    }
    run_windows(
        state, "devlink-client", [&](int i) { return client_auth_login_req(handles[size_t(i)], req) == 0; },
        g_sessions_rate);
    for (int h : handles) ai_p2p_client_close(h);
    ai_p2p_client_deinit();
}

void BM_RawPairs24(benchmark::State &state) {
    std::vector<bench::Child> echoes;
    std::vector<int> fds;
    for (int i = 0; i < kSessions; ++i) {
        sockaddr_in addr;
        const int ls = listen_fresh(addr);
        if (ls < 0) break;
        echoes.push_back(fork_echo(ls));
        const int fd = connect_nodelay(addr);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    if (int(fds.size()) == kSessions) {
        run_windows(
            state, "raw-client",
            [&](int i) {
                uint8_t out[kRequestBytes] = {0x66, 0x88, 2, 0, 1}, in[kAnswerBytes];
                const int fd = fds[size_t(i)];
                return write_n(fd, out, sizeof out) && read_n(fd, in, sizeof in);
            },
            g_pairs_rate);
    } else {
        state.SkipWithError("cannot set up the pairs");
    }
    for (int fd : fds) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

BENCHMARK(BM_CommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawTcpPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sessions24)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPairs24)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    setenv("DEVLINK_LOG", "off", 0);  // connect and close lines would clutter the table
    if (const int rc = run_interleaved_benchmarks(argc, argv); rc != 0) return rc;
    const double cmd = median_us(g_command_us), raw = median_us(g_raw_us);
    if (cmd > 0 && raw > 0) {
        std::printf(
            "\nmedian round trip over %zu and %zu samples: devlink command %.1f us, raw TCP ping-pong %.1f us,"
            " ratio %.2fx (target <= 1.3x)\n",
            g_command_us.size(), g_raw_us.size(), cmd, raw, cmd / raw);
    }
    const double sessions = median_us(g_sessions_rate), pairs = median_us(g_pairs_rate);
    if (sessions > 0 && pairs > 0) {
        std::printf(
            "median aggregate over %zu and %zu runs: %d devlink sessions %.0f round trips/s, %d raw pairs"
            " %.0f round trips/s, ratio %.2fx (target >= 0.8x)\n",
            g_sessions_rate.size(), g_pairs_rate.size(), kSessions, sessions, kSessions, pairs, sessions / pairs);
    }
    return 0;
}
