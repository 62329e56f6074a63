// Runs the built vesk program as a child process with its own environment and
// collects its standard output and error; the tests talk to it only through
// its command line, its files and its exit status, like a script would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace vesk_test {

struct Result {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out, err;
};

class Child {
public:
    // env: variables set (or, with an empty value, removed) on top of this
    // process's environment; VESK_PASSWORD is removed unless given.  prefix:
    // a command that runs the program (e.g. "ip netns exec NS"), found on PATH.
    Child(const std::vector<std::string> &args, std::map<std::string, std::string> env = {},
          const std::vector<std::string> &prefix = {}) {
        std::vector<std::string> envs;
        if (!env.count("VESK_PASSWORD")) env["VESK_PASSWORD"] = "";
        for (char **e = environ; *e; ++e) {
            const std::string s = *e;
            if (!env.count(s.substr(0, s.find('=')))) envs.push_back(s);
        }
        for (const auto &[k, v] : env)
            if (!v.empty()) envs.push_back(k + "=" + v);
        std::vector<std::string> argv_s = prefix;
        argv_s.push_back(VESK_PROGRAM);
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv, envp;
        for (auto &a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto &e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        readers_.emplace_back([this, fd = out[0]] { drain(fd, res_.out); });
        readers_.emplace_back([this, fd = err[0]] { drain(fd, res_.err); });
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait();
        }
        for (auto &t : readers_)
            if (t.joinable()) t.join();
    }
    void interrupt() {
        if (pid_ > 0) kill(pid_, SIGINT);
    }
    // Standard output so far.
    std::string out_so_far() {
        std::lock_guard<std::mutex> g(m_);
        return res_.out;
    }
    Result wait() {
        int ws = 0;
        if (pid_ > 0 && !waited_) {
            while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {}
            waited_ = true;
            status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        }
        for (auto &t : readers_)
            if (t.joinable()) t.join();
        std::lock_guard<std::mutex> g(m_);
        Result r = res_;
        r.status = status_;
        return r;
    }

private:
    void drain(int fd, std::string &into) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n <= 0) continue;
            std::lock_guard<std::mutex> g(m_);
            into.append(buf, size_t(n));
        }
        close(fd);
    }
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = -1;
    std::mutex m_;
    Result res_;  // guarded by m_
    std::vector<std::thread> readers_;
};

inline Result run(const std::vector<std::string> &args, std::map<std::string, std::string> env = {}) {
    Child c(args, std::move(env));
    return c.wait();
}

// Waits up to timeout_ms for cond.
inline bool eventually(const std::function<bool()> &cond, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

}  // namespace vesk_test
