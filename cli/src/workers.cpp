// Worker processes of an export past the session table's size: the program
// itself, run once per kDevicesPerProcess devices with the same options, each
// device in its own subtree.  The password reaches the workers through their
// environment, never their command line.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "cli_commands.h"
#include "cli_export.h"

// Starts one child for each slice of the device list before waiting for any, so that the slices
// are exported side by side. Then it reaps the children in the order they were started and folds
// their exit codes into one. A slice that cannot be started does not hold back the others; it only
// makes the result partial.
extern char **environ;

namespace vesk_cli {

int export_workers(Context &ctx, const ExportOptions &opt, const std::vector<std::string> &passthrough) {
    std::vector<std::string> env;
    // An inherited password entry is dropped (14 is the length of "VESK_PASSWORD="), so the child
    // finds just the one added below.
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "VESK_PASSWORD=", 14) != 0) env.emplace_back(*e);
    env.push_back("VESK_PASSWORD=" + ctx.creds.password);
    // The pointers are taken once env is complete: a later push_back could move the strings and
    // leave them dangling.
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<pid_t> workers;
    int status = kExitOk;
    for (size_t first = 0; first < opt.devices.size(); first += kDevicesPerProcess) {
        std::vector<std::string> args = {"vesk", "export"};
        for (size_t i = first; i < std::min(opt.devices.size(), first + kDevicesPerProcess); ++i)
            args.push_back(opt.devices[i]);
        args.insert(args.end(), passthrough.begin(), passthrough.end());
        if (ctx.json) args.push_back("--json");
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
        if (const int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()); rc != 0) {
            *ctx.err << "vesk: cannot start an export worker: " << std::strerror(rc) << "\n";
            status = kExitPartial;
            continue;
        }
        workers.push_back(pid);
    }
    int connect_failed = 0;
    for (pid_t pid : workers) {
        int ws = 0;
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
        // A worker ended by a signal has no exit code and counts as partial.
        const int code = WIFEXITED(ws) ? WEXITSTATUS(ws) : kExitPartial;
        if (code == kExitConnect)
            ++connect_failed;
        else
            status = std::max(status, code);
    }
    std::fill(env.back().begin(), env.back().end(), '\0');
    // With three workers of which one returns kExitConnect and two kExitOk, the result is
    // kExitPartial; kExitConnect needs all of them to agree.
    if (!workers.empty() && connect_failed == int(workers.size())) return kExitConnect;
    return connect_failed ? std::max(status, kExitPartial) : status;
}

}  // namespace vesk_cli
