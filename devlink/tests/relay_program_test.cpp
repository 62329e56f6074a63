// The programs end to end: p2p_relay and devsim --device-id as separate
// processes on a loopback address, devlink reaching the device by its ID.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"

extern char **environ;

namespace {

using namespace harness;

constexpr const char *kDeviceId = "VKCAM-PROG-77421";

// A child process whose standard output and error are read through a pipe.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        in_ = fdopen(out[0], "r");
    }
    ~Child() { stop(); }
    // The next line of output, or "" at its end.
    std::string line() {
        char buf[512];
        if (!in_ || !std::fgets(buf, sizeof buf, in_)) return "";
        output_ += buf;
        return buf;
    }
    // Stops the child by its pid and returns its exit status; the rest of its output is kept.
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        while (!line().empty()) {}
        if (in_) std::fclose(in_);
        in_ = nullptr;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    const std::string &output() const { return output_; }

private:
    pid_t pid_ = -1;
    FILE *in_ = nullptr;
    std::string output_;
};

TEST(RelayPrograms, DevsimRegisteredByIdServesDevlinkThroughTheRelayProgram) {
    const std::string address = devsim::free_loopback_address();
    Child relay({P2P_RELAY_PROGRAM, "--address", address, "--port", "0"});
    const std::string ready = relay.line();
    const std::string prefix = "p2p_relay ready on ";
    ASSERT_EQ(ready.rfind(prefix, 0), 0u) << ready;
    const std::string endpoint = ready.substr(prefix.size(), ready.size() - prefix.size() - 1);

    Child dev({DEVSIM_PROGRAM, "--address", address, "--password", "pass1234", "--device-id", kDeviceId, "--relay",
               endpoint});
    EXPECT_EQ(dev.line(), "devsim ready on " + address + ":51168\n");

    setenv("DEVLINK_P2P_RELAY", endpoint.c_str(), 1);
    p2p_init_param p{};
    p.type = DS_P2P_SHANGYUN;
    // devsim registers under the service string of the environment, else the build's.
    const char *env = std::getenv("VESK_P2P_SERVICE_STRING");
    std::snprintf(p.p2p_init_string, sizeof p.p2p_init_string, "%s",
                  env && *env ? env : VESK_DEFAULT_P2P_SERVICE_STRING);
    ASSERT_EQ(ai_p2p_client_init(&p), 0);
    Callbacks cbs;
    const int h = ai_p2p_client_connect(kDeviceId, &data_cb, &disconnect_cb, &cbs);
    EXPECT_GE(h, 1000);
    EXPECT_LT(h, 1000000);
    EXPECT_EQ(client_auth_login_req(h, login_record("admin", "pass1234")), 0);
    TIME_GET_ST t{};
    EXPECT_EQ(client_get_time_req(h, 0, &t), 0);

    EXPECT_EQ(relay.stop(), 0);  // relay loss ends the session
    EXPECT_TRUE(eventually([&] { return cbs.dis.count.load() == 1; }));
    EXPECT_EQ(ai_p2p_client_deinit(), 0);
    EXPECT_EQ(dev.stop(), 0);
    EXPECT_EQ(dev.output().find(kDeviceId), std::string::npos) << dev.output();
    unsetenv("DEVLINK_P2P_RELAY");
}

TEST(RelayPrograms, BadRelayOptionsAreRefused) {
    struct Case {
        std::vector<std::string> extra;
    };
    for (const Case &c : {Case{{"--device-id", "has blank"}}, Case{{"--device-id", "X1", "--relay", "10.0.0.1:5"}},
                          Case{{"--relay", "127.0.0.1:5"}}}) {
        std::vector<std::string> args = {DEVSIM_PROGRAM, "--address", devsim::free_loopback_address()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Child dev(args);
        std::string all, l;
        while (!(l = dev.line()).empty()) all += l;  // the program ends by itself
        EXPECT_EQ(all.find("devsim ready"), std::string::npos) << all;
        EXPECT_EQ(all.find("has blank"), std::string::npos) << all;
        EXPECT_EQ(dev.stop(), 2);  // a bad command line
    }
}

}  // namespace
