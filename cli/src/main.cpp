// vesk: the command-line tool.  Ctrl-C asks the running command to stop
// cleanly (an export keeps what is complete and its manifest); a second one
// ends the program at once.
#include <csignal>

#include "cli_commands.h"

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_interrupt(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char **argv) {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return vesk_cli::run(argc, argv, &g_stop);
}
