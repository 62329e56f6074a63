// Network namespaces for the LAN-search tests, so that no multicast ever
// reaches the host's own interfaces.
//
// TestNet makes a client namespace and one device namespace per network,
// each joined to the client by a veth pair: the client side with one address
// per network, the device side with the addresses asked for, all with lo up
// and a multicast route on their veth end.  The destructor deletes both
// namespaces (also when a test fails).  NsThread runs jobs on a thread that
// has entered one of them: sockets and threads created by a job belong to
// that namespace, whichever thread later uses or ends them.  NsProgram runs
// a program inside one of them with its standard output on a pipe.
// NetFixture is the base of the test fixtures that use them.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim.h"

namespace lantest {

inline bool run_cmd(const std::string &cmd) {
    const std::string quiet = cmd + " >/dev/null 2>&1";
    const int r = std::system(quiet.c_str());
    return r != -1 && WIFEXITED(r) && WEXITSTATUS(r) == 0;
}

class TestNet {
public:
    static constexpr const char *kClientAddress = "10.77.0.1";

    // One network: a veth pair from the client namespace (client_address/24 on
    // its end) to a device namespace of its own with device_addresses/24.
    struct Link {
        std::string client_address;
        std::vector<std::string> device_addresses;
    };

    // One link from kClientAddress; with client_link false, only the two
    // namespaces with lo up (a host without any interface but loopback).
    // Null when namespaces cannot be made here (not root, no ip tool); why says so.
    static std::unique_ptr<TestNet> make(const std::vector<std::string> &device_addresses, std::string &why,
                                         bool client_link = true) {
        if (!client_link) return make_links({}, why, 1);
        return make_links({Link{kClientAddress, device_addresses}}, why);
    }

    // A multi-homed client: one interface and one device namespace per link.
    static std::unique_ptr<TestNet> make_links(const std::vector<Link> &links, std::string &why,
                                               size_t bare_device_namespaces = 0) {
        if (::geteuid() != 0) {
            why = "network namespaces need root";
            return nullptr;
        }
        static std::atomic<int> counter{0};
        auto net = std::unique_ptr<TestNet>(new TestNet);
        const std::string base = "lst" + std::to_string(::getpid()) + "n" + std::to_string(counter.fetch_add(1));
        net->client_ns = base + "c";
        for (size_t k = 0; k < std::max(links.size(), bare_device_namespaces); ++k)
            net->device_namespaces.push_back(base + "d" + std::to_string(k));
        net->device_ns = net->device_namespaces.empty() ? std::string() : net->device_namespaces[0];
        std::vector<std::string> all = {net->client_ns};
        all.insert(all.end(), net->device_namespaces.begin(), net->device_namespaces.end());
        for (const auto &ns : all) {
            if (!run_cmd("ip netns add " + ns)) {
                why = "cannot create network namespace " + ns;
                return nullptr;
            }
            net->made.push_back(ns);
        }
        std::vector<std::string> steps;
        for (const auto &ns : all) steps.push_back("ip -n " + ns + " link set lo up");
        for (size_t k = 0; k < links.size(); ++k) {
            const std::string c = "ip -n " + net->client_ns + " ", d = "ip -n " + net->device_namespaces[k] + " ";
            const std::string vc = "veth-c" + std::to_string(k), vd = "veth-d" + std::to_string(k);
            steps.push_back(c + "link add " + vc + " type veth peer name " + vd + " netns " +
                            net->device_namespaces[k]);
            steps.push_back(c + "addr add " + links[k].client_address + "/24 dev " + vc);
            steps.push_back(c + "link set " + vc + " up");
            steps.push_back(d + "link set " + vd + " up");
            // The client picks each request's interface itself; the route only
            // lets a namespace send to the group at all.
            if (k == 0) steps.push_back(c + "route add 224.0.0.0/4 dev " + vc);
            steps.push_back(d + "route add 224.0.0.0/4 dev " + vd);
            for (const auto &a : links[k].device_addresses) steps.push_back(d + "addr add " + a + "/24 dev " + vd);
        }
        for (const auto &s : steps) {
            if (!run_cmd(s)) {
                why = "namespace set-up failed: " + s;
                return nullptr;
            }
        }
        return net;
    }

    ~TestNet() {
        for (const auto &ns : made) run_cmd("ip netns del " + ns);
    }

    std::string client_ns;
    std::string device_ns;                       // the first link's device namespace
    std::vector<std::string> device_namespaces;  // one per link

private:
    TestNet() = default;
    std::vector<std::string> made;
};

// A thread inside one network namespace that runs jobs one at a time.
class NsThread {
public:
    explicit NsThread(const std::string &ns) {
        thread_ = std::thread([this, ns] {
            const std::string path = "/run/netns/" + ns;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool in = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) ::close(fd);
            std::unique_lock<std::mutex> g(m_);
            entered_ = in;
            started_ = true;
            cv_.notify_all();
            for (;;) {
                cv_.wait(g, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                g.unlock();
                if (entered_) job();
                g.lock();
                ++done_;
                cv_.notify_all();
            }
        });
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return started_; });
    }
    ~NsThread() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool entered() const { return entered_; }
    // Runs job inside the namespace and waits for it; false when the thread could not enter it.
    bool run(std::function<void()> job) {
        std::unique_lock<std::mutex> g(m_);
        if (!entered_) return false;
        jobs_.push_back(std::move(job));
        const int want = done_ + int(jobs_.size());
        cv_.notify_all();
        cv_.wait(g, [&] { return done_ >= want; });
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    int done_ = 0;
    bool started_ = false, entered_ = false, stop_ = false;
    std::thread thread_;
};

// Threads inside the client namespace and each device namespace of net, for
// a test fixture; false when one cannot be entered.
inline bool enter_all(const TestNet &net, std::unique_ptr<NsThread> &client,
                      std::vector<std::unique_ptr<NsThread>> &devices) {
    client = std::make_unique<NsThread>(net.client_ns);
    bool entered = client->entered();
    for (const auto &ns : net.device_namespaces) {
        devices.push_back(std::make_unique<NsThread>(ns));
        entered = entered && devices.back()->entered();
    }
    return entered;
}

// Base of the fixtures that work inside a test network: make or make_links
// builds it and enters every namespace (the test is skipped where that cannot
// be done).  A fixture that starts things inside the namespaces stops them in
// its own TearDown before calling this one.
class NetFixture : public ::testing::Test {
protected:
    void make(const std::vector<std::string> &device_addresses, bool client_link = true) {
        std::string why;
        net = TestNet::make(device_addresses, why, client_link);
        enter(why);
    }
    void make_links(const std::vector<TestNet::Link> &links) {
        std::string why;
        net = TestNet::make_links(links, why);
        enter(why);
    }
    // A device with its LAN responder, both started inside device namespace ns.
    devsim::LanSearchResponder &add_device(const std::string &address, devsim::LanSearchConfig lc = {}, size_t ns = 0) {
        devsim::Config cfg;
        cfg.address = address;
        devices.push_back(std::make_unique<devsim::Device>(cfg));
        responders.push_back(std::make_unique<devsim::LanSearchResponder>(*devices.back(), lc));
        int started = -1;
        device_sides.at(ns)->run([&] {
            if (devices.back()->start() == 0) started = responders.back()->start();
        });
        EXPECT_EQ(started, 0) << address;
        return *responders.back();
    }
    devsim::LanSearchResponder &add_device(const std::string &address, devsim::LanAnswer answer, size_t ns = 0) {
        devsim::LanSearchConfig lc;
        lc.answer = answer;
        return add_device(address, lc, ns);
    }
    void TearDown() override {
        responders.clear();
        devices.clear();
        client_side.reset();
        device_sides.clear();
        net.reset();
    }

    std::unique_ptr<TestNet> net;
    std::unique_ptr<NsThread> client_side;
    std::vector<std::unique_ptr<NsThread>> device_sides;  // one per device namespace
    std::vector<std::unique_ptr<devsim::Device>> devices;
    std::vector<std::unique_ptr<devsim::LanSearchResponder>> responders;

private:
    void enter(const std::string &why) {
        if (!net) GTEST_SKIP() << why;
        if (!enter_all(*net, client_side, device_sides)) GTEST_SKIP() << "cannot enter the namespaces";
    }
};

// A program started inside a namespace (ip netns exec), its standard output
// on a pipe.  The destructor ends it (SIGTERM) if it still runs and reaps it.
class NsProgram {
public:
    NsProgram(const std::string &ns, const std::vector<std::string> &args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> all = {"ip", "netns", "exec", ns};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const int r = posix_spawnp(&pid_, "ip", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (r != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        fd_ = out[0];
    }
    ~NsProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
        if (fd_ >= 0) ::close(fd_);
    }
    NsProgram(const NsProgram &) = delete;
    NsProgram &operator=(const NsProgram &) = delete;

    bool started() const { return pid_ > 0; }
    // The next line of its output, without the newline ("" at the end).
    std::string line() {
        std::string l;
        char c;
        while (fd_ >= 0 && ::read(fd_, &c, 1) == 1 && c != '\n') l += c;
        return l;
    }
    // Everything it writes until it closes its output.
    std::string rest() {
        std::string all;
        char buf[512];
        ssize_t n;
        while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) all.append(buf, size_t(n));
        return all;
    }
    // Waits for it to end: its exit status, or -1 (not started, or killed by a signal).
    int wait() {
        if (pid_ <= 0) return -1;
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, 0);
        pid_ = -1;
        return r > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

}  // namespace lantest
