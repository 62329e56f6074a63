// The other end of a benchmark in a process of its own.  A camera never shares
// the client's process, and neither should the baselines: both ends as threads
// of one process contend for one scheduler queue and one allocator, which
// makes a baseline look about a third slower than two processes really are.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// A child process ended by SIGTERM (then SIGKILL) and reaped when this goes.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid, int out_fd = -1) : pid_(pid), out_fd_(out_fd) {}
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child(Child &&o) noexcept : pid_(o.pid_), out_fd_(o.out_fd_) { o.pid_ = o.out_fd_ = -1; }
    Child &operator=(Child &&o) noexcept {
        if (this != &o) {
            stop();
            pid_ = o.pid_;
            out_fd_ = o.out_fd_;
            o.pid_ = o.out_fd_ = -1;
        }
        return *this;
    }
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    void stop() {
        reap();
        if (out_fd_ >= 0) ::close(out_fd_);
        out_fd_ = -1;
    }

private:
    void reap() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;  // the child's standard output, held open so that it never writes into a closed pipe
};

// Runs `serve` in a forked child that exits when it returns.  Call it before
// the benchmark starts threads of its own, and let `serve` use plain system
// calls only: the child of a threaded process may not take locks it did not
// own at the fork.
inline Child fork_server(const std::function<void()> &serve) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        serve();
        ::_exit(0);
    }
    return Child(pid);
}

// The devsim program (path from the build) with these arguments, once it has
// printed its ready line.  Not running when it failed to start in time.
inline Child start_devsim(const std::vector<std::string> &args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return Child();
    std::vector<std::string> argv_s{DEVSIM_PROGRAM};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::setenv("DEVLINK_LOG", "off", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    Child child(pid, out[0]);
    std::string seen;
    char buf[256];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find("devsim ready on") == std::string::npos && std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
    }
    if (seen.find("devsim ready on") == std::string::npos) {
        std::fprintf(stderr, "devsim did not start: %s\n", seen.c_str());
        child.stop();
    }
    return child;
}

}  // namespace bench
