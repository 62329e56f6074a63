// The p2p_relay program: the stand-in relay on a loopback address.
//   p2p_relay [--address A] [--port P]
// Prints one line "p2p_relay ready on A:P" once it listens; stops cleanly on
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "p2p_service.h"

namespace {
// Turns the command line into an address and port, runs one Relay on them and parks the main
// thread until a stop signal arrives. All traffic is handled on the relay's own threads. Bad
// arguments end the program before any socket is opened.
void usage(FILE *out) {
    std::fprintf(out,
                 "usage: p2p_relay [--address A] [--port P]\n"
                 "A stand-in peer-to-peer relay: devices register by device ID, clients\n"
                 "reach them by ID (loopback addresses 127.0.0.0/8 only).\n"
                 "\n"
                 "  --address A   address to listen on (default 127.0.0.1)\n"
                 "  --port P      port to listen on (default %u; 0 picks a free one)\n"
                 "  --help        this text\n"
                 "  --version     the program's version\n"
                 "\n"
                 "Exit status: 0 after a clean stop, 1 when it cannot listen, 2 for a bad command line.\n",
                 unsigned(p2p_service::kDefaultRelayPort));
}
}  // namespace

int main(int argc, char **argv) {
    std::string address = "127.0.0.1";
    long port = p2p_service::kDefaultRelayPort;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("p2p_relay %s\n", VESK_VERSION);
            return 0;
        }
        // Everything past this point takes a value, so a trailing option without one is refused
        // here, before argv[++i] is read.
        if (i + 1 >= argc) {
            usage(stderr);
            return 2;
        }
        const char *v = argv[++i];
        char *end = nullptr;
        // The port test assigns and checks in one condition, hence its empty body: "80x" leaves
        // end at 'x' and fails, as does an empty value.
        if (a == "--address") {
            address = v;
        } else if (a == "--port" && (port = std::strtol(v, &end, 10), *v && !*end && port >= 0 && port <= 65535)) {
        } else {
            usage(stderr);
            return 2;
        }
    }
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGTERM);
    // Must precede relay.start(): new threads inherit this mask, so SIGINT and SIGTERM stay
    // pending for sigwait instead of killing the process.
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    p2p_service::Relay relay;
    if (int r = relay.start(address, uint16_t(port)); r != 0) {
        std::fprintf(stderr, "p2p_relay: cannot listen on %s:%ld: %s\n", address.c_str(), port, std::strerror(-r));
        return 1;
    }
    // endpoint() gives the port actually bound, which matters when port 0 was asked for.
    std::printf("p2p_relay ready on %s\n", p2p_service::to_string(relay.endpoint()).c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop_set, &sig);
    relay.stop();
    return 0;
}
