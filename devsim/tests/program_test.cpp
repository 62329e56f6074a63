// The devsim program's command line: help, the ready line, a clean stop.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "devsim.h"

namespace {

// Runs the program with its output on a pipe; the child is ended by its pid.
struct Child {
    // -1 means there is no child left to end, either because none was started or because wait_exit
    // has collected it.
    pid_t pid = -1;
    FILE *out = nullptr;
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            // Just standard output goes to the pipe; error messages stay on the test's own stream.
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char *> argv;
            std::string prog = DEVSIM_PROGRAM;
            argv.push_back(prog.data());
            for (auto &a : args) argv.push_back(a.data());
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            // Reached only when execv fails. _exit leaves without running the copied test
            // program's exit handlers, and 127 differs from the codes the tests expect.
            _exit(127);
        }
        // While the parent held its own copy of the write end, reading would not see the end of
        // the output and rest() would hang.
        close(fds[1]);
        out = fdopen(fds[0], "r");
    }
    std::string line() {
        char buf[512];
        // A line keeps its newline, so an empty string can stand for the end of output. Lines over
        // 511 characters come in pieces.
        return out && fgets(buf, sizeof buf, out) ? buf : "";
    }
    std::string rest() {
        std::string s;
        for (std::string l = line(); !l.empty(); l = line()) s += l;
        return s;
    }
    int wait_exit() {
        int st = 0;
        if (waitpid(pid, &st, 0) != pid) return -1;
        // Keeps the destructor from signalling a pid that the system may have given to another
        // process.
        pid = -1;
        // A death by signal becomes 128 plus its number, so SIGKILL gives 137.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
};

TEST(Program, HelpNamesEveryOption) {
    Child c({"--help"});
    // Reading to the end before waiting keeps the child from blocking on a full pipe.
    const std::string text = c.rest();
    for (const char *opt :
         {"--address", "--user", "--password", "--password-file", "DEVSIM_PASSWORD", "--fault", "--state",
          "--max-users", "--heartbeat-ms", "--help", "one-heartbeat", "alive-with-size", "--file-fault",
          "upload-answer-after-last", "--captures-per-day", "--large-pictures", "--new-capture-every", "--record"})
        EXPECT_NE(text.find(opt), std::string::npos) << opt;
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST(Program, BadCommandLinesExitTwo) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--fault", "bogus"},
                                          {"--max-users", "x"},
                                          {"--nonsense", "1"},
                                          {"--address"},
                                          {"--file-fault", "bogus"},
                                          {"--file-fault", "stall-after=x"},
                                          {"--password-file", "/nonexistent/pw"}}) {
        Child c(args);
        c.rest();
        EXPECT_EQ(c.wait_exit(), 2) << args[0];
    }
}

TEST(Program, ReadyLineThenCleanStopOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string addr = devsim::free_loopback_address();
        Child c({"--address", addr, "--user", "u", "--password", "p", "--max-users", "3", "--heartbeat-ms", "200"});
        // Blocks until the program reports that it is ready, so the signal is sent to a device
        // already running.
        EXPECT_EQ(c.line(), "devsim ready on " + addr + ":51168\n");
        kill(c.pid, sig);
        EXPECT_EQ(c.rest(), "");  // exactly one line
        EXPECT_EQ(c.wait_exit(), 0);
    }
}

}  // namespace
