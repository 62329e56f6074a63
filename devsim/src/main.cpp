// The devsim program: one stand-in device on the command line.
//   devsim --address A --user U --password W [--fault NAME] [--state DIR]
//          [--max-users N] [--heartbeat-ms N] [--lan-search [--lan-answer HOW]] [--http-port N]
//          [--device-id ID [--relay A:P]] [--full-width-texts] [--captures-per-day N]
//          [--large-pictures] [--new-capture-every S] [--record]
// Prints one line "devsim ready on A:51168" once it listens, and stops
// cleanly on SIGINT or SIGTERM.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "devsim.h"

namespace {

// The caller picks the stream: standard output when help was asked for, standard error after a bad
// command line. The exit status is the caller's business too.
void usage(FILE *out) {
    // The text is itself the format string and no arguments follow it, so a percent sign added to
    // it must be written twice.
    std::fprintf(out,
                 "usage: devsim --address A [options]\n"
                 "A stand-in temperature-screening camera: serves the device packet protocol\n"
                 "on A:51168 until SIGINT or SIGTERM.\n"
                 "\n"
                 "  --address A       IPv4 address to listen on (default 127.0.0.1)\n"
                 "  --user U          user name the login accepts (default admin)\n"
                 "  --password W      password the login accepts (default: DEVSIM_PASSWORD, else\n"
                 "                    admin); on the command line every local user can read it\n"
                 "  --password-file F the password is the first line of file F\n"
                 "  --fault NAME      misbehave from the start: none, silent, one-heartbeat,\n"
                 "                    wrong-magic, oversize, bad-answer, never-answer,\n"
                 "                    close-mid-answer, slow-drip, alive-with-size\n"
                 "  --file-fault F    misbehave in file transfers (repeatable): stall-after=N,\n"
                 "                    close-after=N (data bytes of a download), block-delay=MS,\n"
                 "                    foreign-handle, stale-request-id, out-of-order, repeated,\n"
                 "                    zero-count, first-not-zero, oversize-block, skip-files=MASK,\n"
                 "                    upload-answer-after-last, upload-answer-late=MS, upload-refuse,\n"
                 "                    upload-block-delay=MS (stores each upload block slowly)\n"
                 "  --state DIR       directory for the device's files and settings, kept after\n"
                 "                    exit (default: a private temporary directory, removed at exit)\n"
                 "  --max-users N     logged-in sessions allowed at once; further logins get -2\n"
                 "                    (default 24)\n"
                 "  --heartbeat-ms N  heartbeat period in milliseconds (default 1000)\n"
                 "  --device-id ID    also register with the peer-to-peer relay under this device\n"
                 "                    ID (1 to 63 printable characters, no blanks) and serve the\n"
                 "                    sessions clients open by it; the ID is never printed\n"
                 "  --relay A:P       the relay's loopback address and port (default:\n"
                 "                    DEVLINK_P2P_RELAY, else the build default)\n"
                 "  --lan-search      also answer the LAN device search and network changes\n"
                 "                    (UDP multicast group 224.0.0.99, port 40086, joined on the\n"
                 "                    interface of A); off by default, since multicast may leave\n"
                 "                    the host: use it inside a network namespace\n"
                 "  --lan-answer HOW  how --lan-search answers: unicast (to the searcher's\n"
                 "                    address, the default), group (to 224.0.0.99) or both\n"
                 "  --http-port N     also serve the capture pictures over HTTP on A:N, as\n"
                 "                    http://A:N/data/... (the device's own port is 80; 0: off,\n"
                 "                    the default)\n"
                 "  --full-width-texts  every text field of the answers (picture paths, device\n"
                 "                    information, settings texts) fills its field, with no NUL\n"
                 "  --captures-per-day N  captures on each of the three days (default 15; up to\n"
                 "                    100000); past 15 they spread evenly over the day\n"
                 "  --large-pictures  pictures of 1280x720 (about 60 KB) and a 160x160 crop\n"
                 "                    (about 8 KB) instead of the small ones\n"
                 "  --new-capture-every S  add a capture of the present moment every S seconds\n"
                 "  --record          keep a copy of every packet received (memory grows with\n"
                 "                    every upload; off by default)\n"
                 "  --help            this text\n"
                 "  --version         the program's version\n"
                 "\n"
                 "The login-key prefix comes from DEVLINK_LOGIN_KEY_PREFIX, the relay's service\n"
                 "string from VESK_P2P_SERVICE_STRING, else the build defaults.\n"
                 "Prints exactly one line \"devsim ready on A:51168\" when it accepts connections\n"
                 "(after the first registration when --device-id is given: if the relay is not\n"
                 "reached within 2 s a line on standard error says so and it keeps trying).\n"
                 "At a stop it prints \"devsim served N picture requests (HTTP H, file transfer F)\"\n"
                 "on standard error.\n"
                 "Exit status: 0 after a clean stop, 1 when it cannot listen, 2 for a bad command line.\n");
}

// The first line of path, without its line end; false when unreadable.
bool first_line(const char *path, std::string &out) {
    // An empty file counts as unreadable, because getline then extracts nothing and fails. A file
    // whose first line is blank succeeds and gives an empty string, and a last line without a
    // newline is still read.
    std::ifstream in(path);
    if (!in || !std::getline(in, out)) return false;
    // getline removes only the newline, so a file with CRLF line ends would otherwise leave a
    // carriage return at the end of the password and no login would match.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

// Reads a whole decimal number from lo to 1000000000 and writes out only on success. The empty
// string needs its own test, since strtol returns 0 for it with end already on the terminating
// NUL. "12x" fails because end stops at the x, and a number too large for long comes back as the
// largest long, which is above the limit.
bool parse_int(const char *s, int lo, int &out) {
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > 1000000000) return false;
    out = int(v);
    return true;
}

}  // namespace

// Runs in a fixed order: read the options, block the stop signals, start the device, then the
// optional relay agent, LAN responder and HTTP server, announce readiness, wait for a signal and
// take everything down. A failed step returns at once, with 2 for bad arguments and 1 when
// something cannot listen.
int main(int argc, char **argv) {
    devsim::Config cfg;
    devsim::RelayConfig relay;
    bool lan_search = false;
    devsim::LanSearchConfig lan_cfg;
    bool record = false;
    int http_port = 0;
    bool full_width_texts = false;
    devsim::FileFaults file_faults;
    // Read before the arguments, so that --password or --password-file replaces it. A variable
    // that is set but empty counts as unset and leaves the default password in place.
    if (const char *env = std::getenv("DEVSIM_PASSWORD"); env && *env) cfg.password = env;
    // Options apply from left to right, so a repeated one overrides its earlier value, and an
    // error is reported before a later --help is reached.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("devsim %s\n", VESK_VERSION);
            return 0;
        }
        // Options without a value are handled ahead of the value check below. Moved after it, they
        // would swallow the next argument, or be refused when they come last.
        if (a == "--lan-search") {
            lan_search = true;
            continue;
        }
        if (a == "--full-width-texts") {
            full_width_texts = true;
            continue;
        }
        if (a == "--large-pictures") {
            cfg.large_pictures = true;
            continue;
        }
        if (a == "--record") {
            record = true;
            continue;
        }
        // Whatever gets here is taken to need a value, unknown names included, so a misspelt
        // option at the very end is reported as lacking one.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "devsim: %s needs a value\n", a.c_str());
            usage(stderr);
            return 2;
        }
        // Advancing i makes the loop skip the value. The value is not inspected for dashes:
        // "--user --record" sets the user name to "--record" and leaves recording off.
        const char *v = argv[++i];
        if (a == "--address") {
            cfg.address = v;
        } else if (a == "--user") {
            cfg.user = v;
        } else if (a == "--password") {
            cfg.password = v;
        } else if (a == "--password-file") {
            // Writes to the same field as --password, so whichever of the two comes last on the
            // command line wins.
            if (!first_line(v, cfg.password)) {
                std::fprintf(stderr, "devsim: cannot read the password file %s\n", v);
                return 2;
            }
        } else if (a == "--fault") {
            auto f = devsim::fault_from_name(v);
            if (!f) {
                std::fprintf(stderr, "devsim: unknown fault %s\n", v);
                return 2;
            }
            cfg.fault = *f;
        } else if (a == "--file-fault") {
            // Each use adds to the one file_faults object, so several faults can be combined. They
            // reach the device in one call after it is constructed.
            if (!devsim::apply_file_fault(file_faults, v)) {
                std::fprintf(stderr, "devsim: unknown file fault %s\n", v);
                return 2;
            }
        } else if (a == "--state") {
            cfg.state_dir = v;
        } else if (a == "--max-users") {
            if (!parse_int(v, 0, cfg.max_users)) {
                std::fprintf(stderr, "devsim: bad --max-users %s\n", v);
                return 2;
            }
        } else if (a == "--heartbeat-ms") {
            if (!parse_int(v, 1, cfg.heartbeat_ms)) {
                std::fprintf(stderr, "devsim: bad --heartbeat-ms %s\n", v);
                return 2;
            }
        } else if (a == "--http-port") {
            // parse_int allows far more than a port can hold, so 70000 passes it and is stopped by
            // the second test. This bound is also what keeps the later cast to uint16_t from
            // losing bits.
            if (!parse_int(v, 0, http_port) || http_port > 65535) {
                std::fprintf(stderr, "devsim: bad --http-port %s\n", v);
                return 2;
            }
        } else if (a == "--lan-answer") {
            // Only records the choice. Without --lan-search the responder is never started and the
            // value has no effect.
            const std::string how = v;
            if (how == "unicast") {
                lan_cfg.answer = devsim::LanAnswer::unicast;
            } else if (how == "group") {
                lan_cfg.answer = devsim::LanAnswer::group;
            } else if (how == "both") {
                lan_cfg.answer = devsim::LanAnswer::both;
            } else {
                std::fprintf(stderr, "devsim: bad --lan-answer %s\n", v);
                return 2;
            }
        } else if (a == "--captures-per-day") {
            // parse_int has already stored the number when the upper limit is tested, which does
            // no harm because a refusal ends the program before cfg is used.
            if (!parse_int(v, 0, cfg.captures_per_day) || cfg.captures_per_day > 100000) {
                std::fprintf(stderr, "devsim: bad --captures-per-day %s\n", v);
                return 2;
            }
        } else if (a == "--new-capture-every") {
            // Zero is refused here, so leaving the option out is the way to keep the configured
            // default.
            if (!parse_int(v, 1, cfg.new_capture_every_s)) {
                std::fprintf(stderr, "devsim: bad --new-capture-every %s\n", v);
                return 2;
            }
        } else if (a == "--device-id") {
            // Taken as given; the agent's start judges the ID and reports a bad one with -4.
            relay.device_id = v;
        } else if (a == "--relay") {
            relay.relay = v;
        } else {
            std::fprintf(stderr, "devsim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    // Block the stop signals before any thread starts, so only sigwait sees them.
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGTERM);
    // Threads inherit the mask of the thread that creates them, which is why this precedes the
    // device. A stop signal that arrives during startup stays pending, so the program finishes
    // starting, prints its ready line and then stops at once.
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    // Writing to a connection the peer has closed would otherwise kill the process; with the
    // signal ignored, the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Constructed only once cfg is complete: the constructor installs the command modules, and the
    // parameter store keeps its own copy of the configuration, so later changes to cfg would not
    // reach it.
    devsim::Device dev(cfg);
    // Nothing reads the program's log of received packets unless asked: kept,
    // it would grow with every byte a client sends for as long as it runs.
    dev.set_recording(record);
    // Text filling and file faults are set before start, so that even the first client meets them.
    if (full_width_texts) devsim::fill_text_fields(dev);
    devsim::set_file_faults(dev, file_faults);
    // start returns 0 or a negative errno value, hence the sign change for strerror. -EINVAL gets
    // its own message because it stands for two configuration mistakes that the system's text
    // would not explain.
    if (int r = dev.start(); r != 0) {
        if (r == -EINVAL)
            std::fprintf(stderr,
                         "devsim: %s is not an IPv4 address, or DEVLINK_LOGIN_KEY_PREFIX is not 10 printable ASCII "
                         "characters\n",
                         cfg.address.c_str());
        else
            std::fprintf(stderr, "devsim: cannot listen on %s:%u: %s\n", cfg.address.c_str(), unsigned(cfg.port),
                         std::strerror(-r));
        return 1;
    }
    // Comes after dev.start because a relayed session is served only by a running device. The
    // pointer stays null without --device-id.
    std::unique_ptr<devsim::RelayAgent> agent;
    if (!relay.device_id.empty()) {
        agent = std::make_unique<devsim::RelayAgent>(dev, relay);
        const int r = agent->start();
        // These two codes mean arguments that no retry can mend, so they end the program. Any
        // other failure only prints a notice and startup goes on, since the agent keeps trying.
        if (r == -4 || r == -5) {
            std::fprintf(stderr, "devsim: %s\n", r == -4 ? "bad --device-id" : "bad --relay address or service string");
            return 2;
        }
        if (r != 0) std::fprintf(stderr, "devsim: relay not reached yet, still trying\n");
    } else if (!relay.relay.empty()) {
        std::fprintf(stderr, "devsim: --relay needs --device-id\n");
        return 2;
    }
    // Constructed whether or not it is wanted, so the shutdown below can call stop without a test;
    // only start depends on the option.
    devsim::LanSearchResponder lan(dev, lan_cfg);
    if (lan_search) {
        if (int r = lan.start(); r != 0) {
            std::fprintf(stderr, "devsim: cannot answer the LAN search on %s: %s\n", cfg.address.c_str(),
                         std::strerror(-r));
            return 1;
        }
    }
    // Stays null when HTTP is off, and the shutdown and the final count both test for that. On
    // failure the installer returns null and leaves a negative errno value in err.
    std::unique_ptr<devsim::HttpPictureServer> http;
    if (http_port != 0) {
        int err = 0;
        http = devsim::install_http_pictures(dev, uint16_t(http_port), &err);
        if (!http) {
            std::fprintf(stderr, "devsim: cannot serve HTTP on %s:%d: %s\n", cfg.address.c_str(), http_port,
                         std::strerror(-err));
            return 1;
        }
    }
    // Printed last, so a script waiting for this line finds every requested service started. The
    // flush matters when standard output is a pipe or a file, where the line would otherwise sit
    // in the buffer while the program waits.
    std::printf("devsim ready on %s:%u\n", cfg.address.c_str(), unsigned(cfg.port));
    std::fflush(stdout);

    int sig = 0;
    // Puts the main thread to sleep until either signal arrives. Both lead to the same shutdown,
    // so sig is not looked at.
    sigwait(&stop_set, &sig);
    // The helpers that were handed dev go first and the device last, so none of them is still
    // working on a device that has stopped.
    agent.reset();
    lan.stop();
    if (http) http->stop();
    dev.stop();
    // Counted after everything has stopped, so the numbers are final. http is stopped but not yet
    // destroyed, so its counter can still be read; 3 HTTP requests and 2 file reads are reported
    // as 5.
    const uint64_t http_requests = http ? http->requests() : 0, file_reads = devsim::picture_reads(dev);
    // Goes to standard error so that standard output carries only the ready line. The casts match
    // %llu on platforms where uint64_t is unsigned long.
    std::fprintf(stderr, "devsim served %llu picture requests (HTTP %llu, file transfer %llu)\n",
                 (unsigned long long)(http_requests + file_reads), (unsigned long long)http_requests,
                 (unsigned long long)file_reads);
    return 0;
}
