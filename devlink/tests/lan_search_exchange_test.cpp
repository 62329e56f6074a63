// The LAN search and network change against devsim's responder: first over
// loopback unicast (the operations run on an explicit interface and
// destination, no multicast at all), then as the library runs them, by
// multicast, between two network namespaces the tests make (root only).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim.h"
#include "lan_search.h"
#include "lan_search_netns.h"
#include "wire.h"

using namespace devlink;

namespace {

struct LogCapture {
    std::mutex m;
    std::vector<std::string> lines;
    LogCapture() {
        devlink_set_log_callback(
            [](const char *line, void *u) {
                auto *self = static_cast<LogCapture *>(u);
                std::lock_guard<std::mutex> g(self->m);
                self->lines.push_back(line);
            },
            this);
    }
    ~LogCapture() { devlink_set_log_callback(nullptr, nullptr); }
    bool has(const char *text) {
        std::lock_guard<std::mutex> g(m);
        for (const auto &l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// Frees the arrays of a search however the test ends.
struct SearchResult {
    SEARCH_DEVICE_RESULT_ST r{};
    ~SearchResult() { client_release_search_result(&r); }
    std::string address(int i) const { return text(r.device[i].net[0].address, 64); }
    static std::string text(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }
};

NETWORK_PARAM_ST store_network(devsim::Device &d) {
    auto h = d.handler(402);
    EXPECT_TRUE(h.has_value());
    struct NoSession : devsim::Session {
        explicit NoSession(devsim::Device &d) : d_(d) {}
        int id() const override { return 0; }
        bool logged_in() const override { return true; }
        bool send_packet(uint16_t, uint32_t, const void *, size_t, const void *, size_t) override { return false; }
        bool send_tagged_packet(uint16_t, uint32_t, uint32_t, const void *, size_t, const void *, size_t) override {
            return false;
        }
        bool open() const override { return false; }
        devsim::Device &device() override { return d_; }
        devsim::Device &d_;
    } s(d);
    devsim::Request r;
    r.command = 402;
    r.payload.assign(4, 0);
    NETWORK_PARAM_ST n{};
    auto a = (*h)(s, r);
    if (a && a->size() >= sizeof(NETWORK_PARAM_RESP_ST)) std::memcpy(&n, a->data() + 4, sizeof n);
    return n;
}

// The responder may still be working through the last request when a search returns.
template <class Pred>
bool eventually(Pred p) {
    for (int i = 0; i < 500 && !p(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return p();
}

uint32_t ipv4(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

NET_CHANGE_PARAM_ST change_for(const mbMsgT &answer_head) {
    NET_CHANGE_PARAM_ST p{};
    std::memcpy(p.receiver_id, answer_head.sender_id, sizeof p.receiver_id);
    std::strcpy(p.sender_id, "pc-console-7");
    std::strcpy(p.text_a, "10.20.30.40");
    std::strcpy(p.text_b, "10.20.30.1");   // goes to 136: devsim's gateway
    std::strcpy(p.text_c, "255.255.0.0");  // goes to 104: devsim's netmask
    return p;
}

// ---------------------------------------------------------------------------
// Loopback unicast: the device's responder listens on its own loopback
// address, the client's one "interface" is another loopback address.

class LanLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        devsim::Config cfg;
        cfg.address = devsim::free_loopback_address();
        dev = std::make_unique<devsim::Device>(cfg);
        client = devsim::free_loopback_address();
        ep.group = cfg.address;  // unicast: nothing is sent to a group
    }
    void start_responder(devsim::LanSearchConfig lc = {}) {
        lc.listen_address = dev->address();
        lan = std::make_unique<devsim::LanSearchResponder>(*dev, lc);
        ASSERT_EQ(lan->start(), 0);
    }
    std::unique_ptr<devsim::Device> dev;
    std::unique_ptr<devsim::LanSearchResponder> lan;
    std::string client;
    lan::Endpoints ep;
};

TEST_F(LanLoopback, DeviceAnsweringEveryPassIsListedOnce) {
    start_responder();
    SearchResult res;
    ASSERT_EQ(lan::search_on({client}, ep, &res.r), 0);
    ASSERT_EQ(res.r.device_num, 1);
    EXPECT_TRUE(eventually([&] { return lan->searches_answered() == 3; })) << lan->searches_answered();
    EXPECT_EQ(res.address(0), dev->address());
    EXPECT_EQ(SearchResult::text(res.r.msg[0].sender_id, 32), lan->device_id());
    const std::string token = SearchResult::text(res.r.msg[0].receiver_id, 32);
    ASSERT_EQ(token.size(), 4u);
    EXPECT_GE(std::stoi(token), 1000);
    // The description of the first answer, the header of a later one (the
    // third, unless a loaded machine delayed it past the listening time).
    EXPECT_EQ(wire::get_u32(res.r.device[0].device_0), 1u);
    EXPECT_GE(wire::get_u32(res.r.msg[0].block), 2u);
    EXPECT_LE(wire::get_u32(res.r.msg[0].block), 3u);
}

TEST_F(LanLoopback, SilentNetworkGivesNoDevices) {
    devsim::LanSearchConfig lc;
    lc.silent = true;
    start_responder(lc);
    SearchResult res;
    ASSERT_EQ(lan::search_on({client}, ep, &res.r), 0);
    EXPECT_EQ(res.r.device_num, 0);
    EXPECT_NE(res.r.device, nullptr);
}

// A fake device that answers the first request it hears with the given datagrams.
class RawDevice {
public:
    RawDevice(const std::string &address, std::vector<std::vector<uint8_t>> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(LAN_REQUEST_PORT);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        thread_ = std::thread([this] {
            uint8_t buf[2048];
            while (run_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                sockaddr_in from{};
                socklen_t len = sizeof from;
                if (::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len) < 0) continue;
                if (requests_.fetch_add(1) > 0) continue;
                from.sin_port = htons(uint16_t(wire::get_u32(buf + 76)));
                for (const auto &d : answers_)
                    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
            }
        });
    }
    ~RawDevice() {
        run_.store(false);
        thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    int requests() const { return requests_.load(); }

private:
    std::vector<std::vector<uint8_t>> answers_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> run_{true};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

std::vector<uint8_t> answer_of(const std::string &address, size_t len = LAN_SEARCH_ANSWER_SIZE) {
    std::vector<uint8_t> a(len, 0);
    std::strcpy(reinterpret_cast<char *>(a.data()), "RAW");
    if (len >= 152 + 280 + 40 + 64)
        std::strncpy(reinterpret_cast<char *>(a.data() + 152 + 280 + 40), address.c_str(), 63);
    return a;
}

TEST_F(LanLoopback, OnlyDatagramsOfExactlyAnAnswersSizeCount) {
    RawDevice fake(dev->address(), {answer_of("10.0.0.50", 1023), answer_of("10.0.0.51", 1025), answer_of("10.0.0.10"),
                                    answer_of("10.0.0.52", 152), answer_of("10.0.0.9"), answer_of("10.0.0.53", 1500)});
    ASSERT_TRUE(fake.bound());
    SearchResult res;
    ASSERT_EQ(lan::search_on({client}, ep, &res.r), 0);
    EXPECT_TRUE(eventually([&] { return fake.requests() == 3; }));
    ASSERT_EQ(res.r.device_num, 2);
    EXPECT_EQ(res.address(0), "10.0.0.9");
    EXPECT_EQ(res.address(1), "10.0.0.10");
}

TEST_F(LanLoopback, NetworkChangeIsAppliedAndAcknowledged) {
    start_responder();
    SearchResult res;
    ASSERT_EQ(lan::search_on({client}, ep, &res.r), 0);
    ASSERT_EQ(res.r.device_num, 1);

    NET_CHANGE_PARAM_ST p = change_for(res.r.msg[0]);
    EXPECT_EQ(lan::change_net_on({client}, ep, &res.r.device[0], &p), 1);
    NETWORK_PARAM_ST n = store_network(*dev);
    EXPECT_EQ(n.ip, ipv4("10.20.30.40"));
    EXPECT_EQ(n.netmask, ipv4("255.255.0.0"));
    EXPECT_EQ(n.gateway, ipv4("10.20.30.1"));
    EXPECT_EQ(n.dhcp, 0);

    p.mode_flag = 1;
    p.mode_value = 1;
    EXPECT_EQ(lan::change_net_on({client}, ep, &res.r.device[0], &p), 1);
    n = store_network(*dev);
    EXPECT_EQ(n.dhcp, 1);
    EXPECT_EQ(n.ip, ipv4("10.20.30.40")) << "the addresses stay as they were";
    EXPECT_EQ(lan->net_changes_applied(), 2);
}

TEST_F(LanLoopback, NetworkChangeRefusedOrUnanswered) {
    struct Case {
        const char *what;
        int32_t device_result;
        const char *address;
        const char *receiver;  // null: the device's own id
    };
    const Case cases[] = {
        {"device refuses (result -1)", -1, "10.20.30.40", nullptr},
        {"device refuses (result 5)", 5, "10.20.30.40", nullptr},
        {"address text the device cannot use", 0, "not-an-address", nullptr},
        {"addressed to another device", 0, "10.20.30.40", "DSIM-somebody-else"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        devsim::LanSearchConfig lc;
        lc.net_change_result = c.device_result;
        start_responder(lc);
        const NETWORK_PARAM_ST before = store_network(*dev);
        // The description and id a search would have found.
        DowseDevice found;
        std::memcpy(&found, lan->description().data(), sizeof found);
        mbMsgT head{};
        std::strncpy(head.sender_id, c.receiver ? c.receiver : lan->device_id().c_str(), sizeof head.sender_id - 1);
        NET_CHANGE_PARAM_ST p = change_for(head);
        std::strcpy(p.text_a, c.address);
        EXPECT_EQ(lan::change_net_on({client}, ep, &found, &p), DEVLINK_ERR_FAILED);
        EXPECT_EQ(store_network(*dev).ip, before.ip);
        EXPECT_EQ(lan->net_changes_applied(), 0);
        lan.reset();
    }
}

TEST_F(LanLoopback, InterfaceThatCannotBindStillEndsCleanly) {
    LogCapture log;
    SearchResult res;
    // 192.0.2.1 is on no interface of this host: the bind fails, the search
    // goes on with what it has and returns an empty list.  Nothing is sent
    // by multicast: the destination is the unicast loopback address.
    ASSERT_EQ(lan::search_on({"192.0.2.1"}, ep, &res.r), 0);
    EXPECT_EQ(res.r.device_num, 0);
    EXPECT_TRUE(log.has("bind err"));
}

// ---------------------------------------------------------------------------
// Multicast inside network namespaces: the client namespace has one veth end
// (10.77.0.1), the device namespace the other, with the devices' addresses.

// How often one sender was heard at the interface address and to the group.
struct HeardCount {
    int unicast = 0, group = 0;
    bool operator==(const HeardCount &o) const { return unicast == o.unicast && group == o.group; }
};
void PrintTo(const HeardCount &c, std::ostream *os) { *os << "{unicast " << c.unicast << ", group " << c.group << "}"; }

class LanNamespaces : public lantest::NetFixture {
protected:
    int search(SearchResult &res) {
        int rc = -2;
        client_side->run([&] { rc = client_search_device(&res.r); });
        return rc;
    }
    // The library's search on the client's interfaces, noting what each interface heard.
    void search_noting(SearchResult &res, lan::HeardLog &heard) {
        int rc = -2;
        client_side->run([&] {
            if (lan::local_interfaces(interfaces) == 0)
                rc = lan::search_on(interfaces, lan::Endpoints{}, &res.r, &heard);
        });
        ASSERT_EQ(rc, 0);
    }
    int change_noting(const DowseDevice &device, const NET_CHANGE_PARAM_ST &p, lan::HeardLog &heard) {
        int rc = -2;
        client_side->run([&] {
            if (lan::local_interfaces(interfaces) == 0) rc = lan::change_net_on(interfaces, {}, &device, &p, &heard);
        });
        return rc;
    }
    // Datagrams of length len from a sender, heard on the interface with the given address.
    HeardCount heard_from(const lan::HeardLog &heard, const std::string &from, const std::string &interface,
                          size_t len) const {
        HeardCount c;
        for (const auto &h : heard.list) {
            if (h.from != from || h.length != len || interfaces.at(h.interface) != interface) continue;
            (h.to_group ? c.group : c.unicast) += 1;
        }
        return c;
    }

    std::vector<std::string> interfaces;
};

TEST_F(LanNamespaces, ThreeDevicesFoundInDescendingAddressOrder) {
    make({"10.77.0.9", "10.77.0.10", "10.77.0.2"});
    if (IsSkipped()) return;
    for (const char *a : {"10.77.0.10", "10.77.0.2", "10.77.0.9"}) add_device(a);
    SearchResult res;
    ASSERT_EQ(search(res), 0);
    ASSERT_EQ(res.r.device_num, 3);
    EXPECT_EQ(res.address(0), "10.77.0.9");
    EXPECT_EQ(res.address(1), "10.77.0.2");
    EXPECT_EQ(res.address(2), "10.77.0.10");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SearchResult::text(res.r.msg[i].sender_id, 32), "DSIM-" + res.address(i)) << "header in step";
    for (auto &r : responders) EXPECT_TRUE(eventually([&] { return r->searches_answered() == 3; }));
}

// One device per way of answering on one network: each is heard as it
// answers, on the one interface, listed once (the device answering both ways
// too), and its acknowledgements of a network change are heard the same way.
TEST_F(LanNamespaces, EveryWayOfAnsweringIsHeardAndListedOnce) {
    using devsim::LanAnswer;
    struct Case {
        const char *address;
        LanAnswer answer;
        HeardCount per_search;  // three passes
        HeardCount per_change;  // one request
        const char *new_address;
    };
    const Case cases[] = {
        {"10.77.0.11", LanAnswer::unicast, {3, 0}, {1, 0}, "10.77.0.51"},
        {"10.77.0.12", LanAnswer::group, {0, 3}, {0, 1}, "10.77.0.52"},
        {"10.77.0.13", LanAnswer::both, {3, 3}, {1, 1}, "10.77.0.53"},
    };
    make({"10.77.0.11", "10.77.0.12", "10.77.0.13"});
    if (IsSkipped()) return;
    for (const Case &c : cases) add_device(c.address, c.answer);
    SearchResult res;
    lan::HeardLog heard;
    search_noting(res, heard);
    ASSERT_EQ(res.r.device_num, 3);
    for (int i = 0; i < 3; ++i) {
        const Case &c = cases[2 - i];  // descending address order
        SCOPED_TRACE(c.address);
        EXPECT_EQ(res.address(i), c.address);
        EXPECT_EQ(SearchResult::text(res.r.msg[i].sender_id, 32), std::string("DSIM-") + c.address);
        EXPECT_EQ(heard_from(heard, c.address, lantest::TestNet::kClientAddress, LAN_SEARCH_ANSWER_SIZE), c.per_search);
        EXPECT_EQ(wire::get_u32(res.r.device[i].device_0), 1u) << "the description of the first answer";
    }
    for (int i = 0; i < 3; ++i) {
        const Case &c = cases[2 - i];
        SCOPED_TRACE(c.address);
        NET_CHANGE_PARAM_ST p = change_for(res.r.msg[i]);
        std::strcpy(p.text_a, c.new_address);
        lan::HeardLog acks;
        EXPECT_EQ(change_noting(res.r.device[i], p, acks), 1);
        EXPECT_EQ(heard_from(acks, c.address, lantest::TestNet::kClientAddress, LAN_MSG_HEAD_SIZE), c.per_change);
        EXPECT_EQ(store_network(*devices[size_t(2 - i)]).ip, ipv4(c.new_address));
    }
}

// Two networks, one interface on each: every device is found, the lists of
// both merged into one order, and each answer is heard once, by the listener
// of the interface it came in on, whichever way it was sent.
TEST_F(LanNamespaces, MultiHomedHostHearsEachNetworkOnItsOwnInterface) {
    using devsim::LanAnswer;
    make_links({{"10.77.0.1", {"10.77.0.9", "10.77.0.10"}}, {"10.78.0.1", {"10.78.0.9"}}});
    if (IsSkipped()) return;
    add_device("10.77.0.9", LanAnswer::group, 0);
    add_device("10.77.0.10", LanAnswer::unicast, 0);
    add_device("10.78.0.9", LanAnswer::both, 1);

    SearchResult res;
    ASSERT_EQ(search(res), 0);
    ASSERT_EQ(res.r.device_num, 3);
    EXPECT_EQ(res.address(0), "10.78.0.9");
    EXPECT_EQ(res.address(1), "10.77.0.9");
    EXPECT_EQ(res.address(2), "10.77.0.10");

    SearchResult again;
    lan::HeardLog heard;
    search_noting(again, heard);
    ASSERT_EQ(again.r.device_num, 3);
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(heard_from(heard, "10.77.0.9", "10.77.0.1", LAN_SEARCH_ANSWER_SIZE), (HeardCount{0, 3}));
    EXPECT_EQ(heard_from(heard, "10.77.0.10", "10.77.0.1", LAN_SEARCH_ANSWER_SIZE), (HeardCount{3, 0}));
    EXPECT_EQ(heard_from(heard, "10.78.0.9", "10.78.0.1", LAN_SEARCH_ANSWER_SIZE), (HeardCount{3, 3}));
    EXPECT_EQ(heard.list.size(), 12u) << "nothing heard twice or on the other interface";

    NET_CHANGE_PARAM_ST p = change_for(res.r.msg[0]);
    std::strcpy(p.text_a, "10.78.0.50");
    int rc = -2;
    client_side->run([&] { rc = client_user_changed_net_data(&res.r.device[0], &p); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(store_network(*devices[2]).ip, ipv4("10.78.0.50"));

    // The group-answering device of the first network: its one acknowledgement
    // is heard on that network's interface alone.
    NET_CHANGE_PARAM_ST q = change_for(res.r.msg[1]);
    std::strcpy(q.text_a, "10.77.0.50");
    lan::HeardLog acks;
    EXPECT_EQ(change_noting(res.r.device[1], q, acks), 1);
    EXPECT_EQ(heard_from(acks, "10.77.0.9", "10.77.0.1", LAN_MSG_HEAD_SIZE), (HeardCount{0, 1}));
    EXPECT_EQ(acks.list.size(), 1u);
    EXPECT_EQ(store_network(*devices[0]).ip, ipv4("10.77.0.50"));
}

TEST_F(LanNamespaces, NetworkChangeByMulticastReachesTheStore) {
    make({"10.77.0.9"});
    if (IsSkipped()) return;
    add_device("10.77.0.9");
    SearchResult res;
    ASSERT_EQ(search(res), 0);
    ASSERT_EQ(res.r.device_num, 1);
    NET_CHANGE_PARAM_ST p = change_for(res.r.msg[0]);
    std::strcpy(p.text_a, "10.77.0.50");
    int rc = -2;
    client_side->run([&] { rc = client_user_changed_net_data(&res.r.device[0], &p); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(store_network(*devices[0]).ip, ipv4("10.77.0.50"));
    // The device now describes itself with the new address.
    SearchResult again;
    ASSERT_EQ(search(again), 0);
    ASSERT_EQ(again.r.device_num, 1);
    EXPECT_EQ(again.address(0), "10.77.0.50");
}

TEST_F(LanNamespaces, HostWithOnlyLoopbackHasNoInterface) {
    make({}, false);
    if (IsSkipped()) return;
    LogCapture log;
    SearchResult res;
    EXPECT_EQ(search(res), DEVLINK_ERR_FAILED);
    EXPECT_EQ(res.r.device, nullptr);
    EXPECT_TRUE(log.has("Not get ip"));
    DowseDevice d{};
    NET_CHANGE_PARAM_ST p{};
    int rc = -2;
    client_side->run([&] { rc = client_user_changed_net_data(&d, &p); });
    EXPECT_EQ(rc, DEVLINK_ERR_FAILED);
}

// The devsim program with --lan-search, started inside the device namespace,
// answering each way it can be told to.
TEST_F(LanNamespaces, DevsimProgramAnswersWithLanSearchOption) {
    make({"10.77.0.9"});
    if (IsSkipped()) return;
    for (std::vector<std::string> extra :
         {std::vector<std::string>{}, {"--lan-answer", "group"}, {"--lan-answer", "both"}}) {
        SCOPED_TRACE(extra.empty() ? "default" : extra[1]);
        std::vector<std::string> args = {DEVSIM_PROGRAM, "--address", "10.77.0.9", "--lan-search"};
        args.insert(args.end(), extra.begin(), extra.end());
        lantest::NsProgram devsim(net->device_ns, args);
        ASSERT_TRUE(devsim.started());
        ASSERT_EQ(devsim.line(), "devsim ready on 10.77.0.9:51168");
        SearchResult res;
        ASSERT_EQ(search(res), 0);
        ASSERT_EQ(res.r.device_num, 1);
        EXPECT_EQ(res.address(0), "10.77.0.9");
    }
}

}  // namespace
