// lan_search: the SDK's device search end to end.  Searches the local
// networks for devices (about two seconds) and prints one block per device
// found: its address text, its name, its id and the rest of what the search
// entry carries.  No client record and no login are needed.
//
//   lan_search --send-multicast [--verbose]
//
// The search sends UDP multicast (224.0.0.99, port 40086) out of every IPv4
// interface of the host and listens on port 40082 of each.  Nothing is sent
// unless --send-multicast is given: without it the program only says so.  Run
// it on a network of devices, or inside a network namespace (its tests do).
//
// Exit status: 0 devices found, 1 none answered (or the search failed),
// 64 bad command line or --send-multicast missing.
#include <cstdio>
#include <cstring>
#include <string>

#include "vesk_client.h"

namespace {

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: lan_search --send-multicast [--verbose]\n"
                 "Searches the local networks for devices through the SDK and prints each one\n"
                 "found.  The search sends UDP multicast to 224.0.0.99 port 40086 out of every\n"
                 "IPv4 interface of this host: nothing is sent without --send-multicast.\n"
                 "--verbose shows the protocol library's own lines on standard error.\n"
                 "Exit status: 0 devices found, 1 none answered, 64 bad usage.\n");
}

void drop_line(const char *, void *) {}
void to_stderr(const char *line, void *) { std::fputs(line, stderr); }

// A text of a search entry, read within its field.
template <size_t N>
std::string text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

struct SearchRecord {
    vesk_search_t s{};
    ~SearchRecord() { vesk_client_capi_search_release(&s); }
};

void print_entry(unsigned i, const vesk_search_entry_t &e) {
    std::printf("[%u] %s\n", i, text(e.net_text2).c_str());
    std::printf("    name      %s\n", text(e.text1).c_str());
    std::printf("    id        %s\n", text(e.text4).c_str());
    std::printf("    model     %s\n", text(e.text3).c_str());
    std::printf("    versions  %s, %s\n", text(e.text5).c_str(), text(e.text6).c_str());
    std::printf("    network   mode %u, %s, netmask %s, gateway %s\n", unsigned(e.mode), text(e.net_text1).c_str(),
                text(e.net_text3).c_str(), text(e.net_text4).c_str());
    std::printf("    ports     %d, %d\n", e.word1, e.word2);
}

}  // namespace

int main(int argc, char **argv) {
    bool send = false, verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--send-multicast") {
            send = true;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--help") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 64;
        }
    }
    if (!send) {
        std::fprintf(stderr, "lan_search: nothing sent; --send-multicast searches every network of this host\n");
        usage(stderr);
        return 64;
    }

    devlink_set_log_callback(verbose ? to_stderr : drop_line, nullptr);
    std::printf("searching ...\n");
    std::fflush(stdout);
    SearchRecord r;
    if (vesk_client_capi_search_device(&r.s) != 0) {
        std::printf("no device answered\n");
        return 1;
    }
    std::printf("%u device%s found\n", r.s.count, r.s.count == 1 ? "" : "s");
    for (unsigned i = 0; i < r.s.count; ++i) print_entry(i, r.s.entries[i]);
    return 0;
}
