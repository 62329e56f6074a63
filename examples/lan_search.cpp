// lan_search: the SDK's device search end to end.  Searches the local
// networks for devices (about two seconds) and prints one block per device
// found: its address text, its name, its id and the rest of what the search
// entry carries.  No client record and no login are needed.  With
// --set-network it then gives one of the devices found new network settings
// through devlink's network change, which needs the device's description from
// devlink's own search.
//
//   lan_search --send-multicast [--verbose]
//   lan_search --send-multicast --set-network ID ADDRESS NETMASK GATEWAY
//
// The search sends UDP multicast (224.0.0.99, port 40086) out of every IPv4
// interface of the host and listens on port 40082 of each.  Nothing is sent
// unless --send-multicast is given: without it the program only says so.  Run
// it on a network of devices, or inside a network namespace (its tests do).
//
// Exit status: 0 devices found (and the change acknowledged), 1 none answered,
// the search failed, the device ID was not found or the change was not
// acknowledged, 64 bad command line or --send-multicast missing.
#include <cstdio>
#include <cstring>
#include <string>

#include "vesk_client.h"

namespace {

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: lan_search --send-multicast [--verbose]\n"
                 "       lan_search --send-multicast --set-network ID ADDRESS NETMASK GATEWAY\n"
                 "Searches the local networks for devices through the SDK and prints each one\n"
                 "found.  The search sends UDP multicast to 224.0.0.99 port 40086 out of every\n"
                 "IPv4 interface of this host: nothing is sent without --send-multicast.\n"
                 "--verbose shows the protocol library's own lines on standard error.\n"
                 "--set-network then sends the device with that ID (as listed) its new address,\n"
                 "netmask and gateway, and waits for its acknowledgement.\n"
                 "Exit status: 0 devices found, 1 none answered, 64 bad usage.\n");
}

void drop_line(const char *, void *) {}
void to_stderr(const char *line, void *) { std::fputs(line, stderr); }

// A text of a search entry, read within its field.
template <size_t N>
std::string text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

struct NetworkChange {
    std::string id, address, netmask, gateway;
};

struct DevlinkSearch {
    SEARCH_DEVICE_RESULT_ST r{};
    ~DevlinkSearch() { client_release_search_result(&r); }
};

// The network change needs the device's whole description, which only
// devlink's search hands out: search again there and pick the device by the
// id its answer carries.
int change_network(const NetworkChange &c) {
    DevlinkSearch found;
    if (client_search_device(&found.r) != 0) {
        std::printf("search for the network change failed\n");
        return 1;
    }
    for (int i = 0; i < found.r.device_num; ++i) {
        const mbMsgT &head = found.r.msg[i];
        if (text(head.sender_id) != c.id) continue;
        NET_CHANGE_PARAM_ST p{};
        std::memcpy(p.receiver_id, head.sender_id, sizeof p.receiver_id);
        std::snprintf(p.sender_id, sizeof p.sender_id, "lan_search");
        std::snprintf(p.text_a, sizeof p.text_a, "%s", c.address.c_str());
        std::snprintf(p.text_b, sizeof p.text_b, "%s", c.gateway.c_str());
        std::snprintf(p.text_c, sizeof p.text_c, "%s", c.netmask.c_str());
        if (client_user_changed_net_data(&found.r.device[i], &p) != 1) {
            std::printf("%s did not acknowledge the network change\n", c.id.c_str());
            return 1;
        }
        std::printf("%s acknowledged address %s, netmask %s, gateway %s\n", c.id.c_str(), c.address.c_str(),
                    c.netmask.c_str(), c.gateway.c_str());
        return 0;
    }
    std::printf("no device with id %s answered\n", c.id.c_str());
    return 1;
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
    bool send = false, verbose = false, change = false;
    NetworkChange net;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--send-multicast") {
            send = true;
        } else if (a == "--set-network" && i + 4 < argc) {
            change = true;
            net = {argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]};
            i += 4;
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
    return change ? change_network(net) : 0;
}
