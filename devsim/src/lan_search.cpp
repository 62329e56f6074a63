// devsim module: the LAN search responder.  Hears search and network-change
// requests on UDP port 40086 and answers each with one datagram, built from
// and applied to the parameter store's network record through the store's own
// get (402) and set (400) handlers.
//
// Thread: one receive thread per responder.  Lock: Impl::mtx guards the
// counters; it is never held while a store handler runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "devlink.h"
#include "devsim.h"
#include "wire_device.h"

namespace devsim {

namespace {

using wire::get_u32;
using wire::put_u32;

constexpr uint32_t kGetNetwork = 402, kSetNetwork = 400;
// Longest wait before loop() looks at run again, so an idle responder holds up stop() for about
// this long at most.
constexpr int kPollMs = 100;
constexpr uint32_t kSearchCode = 1, kNetChangeCode = 3;

// A session for store handlers called outside any connection: it sends nothing.
class LocalSession : public Session {
public:
    // Stands in for a connection when network() and set_network() call a handler directly. It
    // reports a login, so a handler that checks for one goes ahead, while the closed state and the
    // failing sends tell it that nothing can be pushed to a client.
    explicit LocalSession(Device &d) : d_(d) {}
    int id() const override { return 0; }
    bool logged_in() const override { return true; }
    bool send_packet(uint16_t, uint32_t, const void *, size_t, const void *, size_t) override { return false; }
    bool send_tagged_packet(uint16_t, uint32_t, uint32_t, const void *, size_t, const void *, size_t) override {
        return false;
    }
    bool open() const override { return false; }
    Device &device() override { return d_; }

private:
    Device &d_;
};

std::string dotted(uint32_t word) {
    in_addr a{};
    a.s_addr = htonl(word);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Reverse of dotted(). The field may fill its width without a NUL, so the length is bounded by
// size. out is written only on success; empty or malformed text returns false and leaves it alone.
bool parse_dotted(const char *field, size_t size, uint32_t &out) {
    const std::string text(field, strnlen(field, size));
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

// Clears size bytes, then copies at most that many, so longer text is cut and gets no NUL here.
// Callers that pass 31 for a 32-byte slot rely on the last byte being zero already, which holds
// because they start from zeroed structures.
void put_text(char *dst, size_t size, const std::string &text) {
    std::memset(dst, 0, size);
    std::memcpy(dst, text.data(), std::min(size, text.size()));
}

}  // namespace

// The receive thread uses all of this by reference. The descriptors and group are set before that
// thread is created, and the descriptors are closed only after it is joined, so they need no lock;
// the counters are atomics because other threads may read them meanwhile.
struct LanSearchResponder::Impl {
    Device &dev;
    LanSearchConfig cfg;
    int fd = -1;          // hears requests
    int reply_fd = -1;    // sends answers, from the device's address
    sockaddr_in group{};  // where group answers go (the port is the request's)
    std::atomic<bool> run{false};
    std::thread thread;
    std::atomic<int> searches{0};
    std::atomic<int> changes{0};
    // Numbers search and change answers in one sequence; the first answer carries 1.
    std::atomic<uint32_t> answers_sent{0};

    Impl(Device &d, LanSearchConfig c) : dev(d), cfg(std::move(c)) {
        if (cfg.device_id.empty()) cfg.device_id = "DSIM-" + dev.address();
    }

    // Asks the store on every call, so an answer reflects the settings of that moment. A missing
    // handler, no answer or a short one gives nullopt. The record is read from behind the answer's
    // first four bytes.
    std::optional<NETWORK_PARAM_ST> network() {
        auto h = dev.handler(kGetNetwork);
        if (!h) return std::nullopt;
        LocalSession s(dev);
        Request r;
        r.command = kGetNetwork;
        r.payload.assign(4, 0);
        Answer a = (*h)(s, r);
        if (!a || a->size() < sizeof(NETWORK_PARAM_RESP_ST)) return std::nullopt;
        NETWORK_PARAM_ST n;
        std::memcpy(&n, a->data() + 4, sizeof n);
        return n;
    }

    // Succeeds only when the handler answers and the first four bytes of that answer read as zero.
    bool set_network(const NETWORK_PARAM_ST &n) {
        auto h = dev.handler(kSetNetwork);
        if (!h) return false;
        LocalSession s(dev);
        Request r;
        r.command = kSetNetwork;
        r.payload.resize(sizeof n);
        std::memcpy(r.payload.data(), &n, sizeof n);
        Answer a = (*h)(s, r);
        return a && a->size() >= 4 && get_u32(a->data()) == 0;
    }

    DowseDevice describe(uint32_t sequence) {
        DowseDevice d{};
        const NETWORK_PARAM_ST n = network().value_or(NETWORK_PARAM_ST{});
        put_u32(d.device_0, sequence);
        char *t = reinterpret_cast<char *>(d.device_0);
        put_text(t + 4, 32, cfg.name);
        put_text(t + 36, 31, cfg.device_id);
        put_text(t + 68, 31, "VK-T1");
        put_text(t + 100, 31, "V1.0.0 build 20201215");
        put_text(t + 132, 31, "HW-2.1");
        put_text(t + 164, 31, "DSIM-000123-KQWTZ");
        put_text(t + 196, 31, "thermal-1");
        d.device_0[234] = 1;
        d.device_0[235] = 2;
        put_u32(d.device_0 + 252, 80);
        put_u32(d.device_0 + 256, kDevicePort);
        LAN_NET_RECORD_ST &net = d.net[0];
        // on_net_change() reads mode the same way: 1 means DHCP.
        net.mode = n.dhcp ? 1 : 0;
        char mac[32];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", n.device_20[0], n.device_20[1], n.device_20[2],
                      n.device_20[3], n.device_20[4], n.device_20[5]);
        put_text(reinterpret_cast<char *>(net.bytes8), 31, mac);
        put_text(net.address, 63, dotted(n.ip));
        put_text(net.text104, 31, dotted(n.netmask));
        put_text(net.text136, 31, dotted(n.gateway));
        for (int i = 1; i < 3; ++i) put_text(d.net[i].address, 63, "0.0.0.0");
        char *tail = reinterpret_cast<char *>(d.device_784);
        put_text(tail, 31, "2020-12-15");
        put_text(tail + 32, 31, "UTC+8");
        d.device_784[64] = 3;  // byte at 848
        d.net_index = 0;
        for (uint32_t i = 0; i < 4; ++i) d.words[i] = 0xA0 + i;
        return d;
    }

    mbMsgT answer_head(const uint8_t *request, uint32_t code, uint32_t payload_len, int32_t result, uint32_t sequence) {
        mbMsgT h{};
        put_text(h.sender_id, 31, cfg.device_id);
        // Both heads begin with the sender's id, so copying from the start of the request
        // addresses the answer to whoever asked.
        std::memcpy(h.receiver_id, request, sizeof h.receiver_id);  // the request's sender id
        h.code1 = code;
        h.code2 = 1;
        h.code3 = 2;
        h.reply_port = cfg.request_port;
        // A result of -1 travels as 0xFFFFFFFF.
        h.result = uint32_t(result);
        put_u32(h.block, sequence);
        h.payload_len = payload_len;
        return h;
    }

    // The port at byte 76 of the request decides where the answer goes. If it is 0 or above 65535,
    // a unicast answer returns to the port the request came from.
    void reply(const sockaddr_in &from, const uint8_t *request, const void *data, size_t len) {
        const uint32_t port = get_u32(request + 76);
        // Takes its target by value, so one request's port never stays behind in group.
        auto send_to = [&](sockaddr_in to) {
            if (port > 0 && port <= 65535) to.sin_port = htons(uint16_t(port));
            ::sendto(reply_fd, data, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        };
        // The two tests are independent: unicast passes only the first, group only the second, and
        // any other setting sends both copies.
        if (cfg.answer != LanAnswer::group) send_to(from);
        if (cfg.answer != LanAnswer::unicast) send_to(group);
    }

    // Lengths must match as well as bytes, so a request naming "DSIM-1" does not reach "DSIM-10".
    // An empty name matches nobody, since the constructor never leaves the id empty.
    bool names_me(const uint8_t *request) const {
        const char *named = reinterpret_cast<const char *>(request + 32);
        const size_t n = strnlen(named, 32);
        return n == cfg.device_id.size() && std::memcmp(named, cfg.device_id.data(), n) == 0;
    }

    void on_search(const sockaddr_in &from, const uint8_t *request) {
        const uint32_t seq = answers_sent.fetch_add(1) + 1;
        // The whole buffer is sent, so LAN_SEARCH_ANSWER_SIZE has to equal the head and the device
        // record together.
        uint8_t out[LAN_SEARCH_ANSWER_SIZE];
        const mbMsgT h = answer_head(request, kSearchCode, LAN_DEVICE_SIZE, 0, seq);
        const DowseDevice d = describe(seq);
        std::memcpy(out, &h, sizeof h);
        std::memcpy(out + sizeof h, &d, sizeof d);
        reply(from, request, out, sizeof out);
        searches.fetch_add(1);
    }

    // Relies on loop() having checked the length, because the record is copied from behind the
    // head without another test. The request is answered whether the change succeeds or not.
    void on_net_change(const sockaddr_in &from, const uint8_t *request) {
        LAN_NET_RECORD_ST fresh;
        std::memcpy(&fresh, request + LAN_MSG_HEAD_SIZE, sizeof fresh);
        // A configured non-zero result is sent back as it is, and the store is not touched.
        int32_t result = cfg.net_change_result;
        if (result == 0) {
            // Starts from the stored record so that settings the request does not carry, such as
            // the bytes shown as the MAC, survive the write.
            NETWORK_PARAM_ST n = network().value_or(NETWORK_PARAM_ST{});
            // Switching to DHCP leaves the stored address, mask and gateway as they were.
            if (fresh.mode == 1) {
                n.dhcp = 1;
            } else {
                uint32_t ip = 0, mask = 0, gw = 0;
                // All three texts must parse before any is taken over; one bad gateway means
                // result -1 and an unchanged store.
                if (parse_dotted(fresh.address, sizeof fresh.address, ip) &&
                    parse_dotted(fresh.text104, sizeof fresh.text104, mask) &&
                    parse_dotted(fresh.text136, sizeof fresh.text136, gw)) {
                    n.dhcp = 0;
                    n.ip = ip;
                    n.netmask = mask;
                    n.gateway = gw;
                } else {
                    result = -1;
                }
            }
            if (result == 0 && !set_network(n)) result = -1;
            // Counted before the reply goes out, so a client that holds a zero result finds the
            // change already in net_changes_applied().
            if (result == 0) changes.fetch_add(1);
        }
        const mbMsgT h = answer_head(request, kNetChangeCode, 0, result, answers_sent.fetch_add(1) + 1);
        reply(from, request, &h, sizeof h);
    }

    void loop() {
        uint8_t buf[2048];
        while (run.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0) continue;
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            // poll() can report a datagram that the kernel then drops, for example over a bad
            // checksum. A blocking read would then hang here and stop() with it.
            const ssize_t n =
                ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &from_len);
            // The signed comparison also catches the -1 of a failed read. A silent responder still
            // takes datagrams off the socket, but neither answers nor counts them.
            if (n < ssize_t(LAN_MSG_HEAD_SIZE) || cfg.silent) continue;
            const uint32_t code = get_u32(buf + 64);
            if (code == kSearchCode)
                on_search(from, buf);
            else if (code == kNetChangeCode && size_t(n) >= LAN_NET_CHANGE_SIZE && names_me(buf))
                on_net_change(from, buf);
        }
    }
};

LanSearchResponder::LanSearchResponder(Device &d, LanSearchConfig cfg)
    : impl_(std::make_unique<Impl>(d, std::move(cfg))) {}

LanSearchResponder::~LanSearchResponder() { stop(); }

// Returns 0, also when already running, or a negative errno value. Each failure closes the sockets
// opened so far, and the descriptors reach Impl only once everything has succeeded.
int LanSearchResponder::start() {
    Impl &m = *impl_;
    if (m.run.load()) return 0;
    in_addr listen{}, iface{}, own{};
    const std::string iface_text = m.cfg.interface_address.empty() ? m.dev.address() : m.cfg.interface_address;
    if (inet_pton(AF_INET, m.cfg.listen_address.c_str(), &listen) != 1 ||
        inet_pton(AF_INET, iface_text.c_str(), &iface) != 1 || inet_pton(AF_INET, m.dev.address().c_str(), &own) != 1)
        return -EINVAL;
    const bool to_group = m.cfg.answer != LanAnswer::unicast;
    if (to_group && !IN_MULTICAST(ntohl(listen.s_addr))) return -EINVAL;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    // Several devices of one test network hear the same group port.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = listen;
    a.sin_port = htons(m.cfg.request_port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        // Saved first because close() may overwrite errno.
        const int e = errno;
        ::close(fd);
        return -e;
    }
    if (IN_MULTICAST(ntohl(listen.s_addr))) {
        ip_mreq mreq{};
        mreq.imr_multiaddr = listen;
        mreq.imr_interface = iface;
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
            const int e = errno;
            ::close(fd);
            return -e;
        }
    }
    // A separate socket, since the first may be bound to a group address, which cannot serve as a
    // source.
    const int rfd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (rfd < 0) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    // Answers come from the device's own address when it has it.
    sockaddr_in src{};
    // The port stays 0, so the kernel picks one. A failed bind is tolerated, and the kernel then
    // chooses the source address too.
    src.sin_family = AF_INET;
    src.sin_addr = own;
    ::bind(rfd, reinterpret_cast<sockaddr *>(&src), sizeof src);
    if (to_group) {
        // Out of the interface the group was joined on, and never past a router.
        const unsigned char ttl = 1;
        if (setsockopt(rfd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0 ||
            setsockopt(rfd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
            const int e = errno;
            ::close(fd);
            ::close(rfd);
            return -e;
        }
        m.group.sin_family = AF_INET;
        m.group.sin_addr = listen;
    }
    m.fd = fd;
    m.reply_fd = rfd;
    // Set before the thread exists; otherwise loop() could see false and end at once.
    m.run.store(true);
    m.thread = std::thread([&m] { m.loop(); });
    return 0;
}

void LanSearchResponder::stop() {
    Impl &m = *impl_;
    // The exchange lets only one call do the shutdown, so the destructor may follow an explicit
    // stop().
    if (!m.run.exchange(false)) return;
    // Joined before the sockets are closed, so loop() never polls a descriptor that is closed or
    // already reused.
    if (m.thread.joinable()) m.thread.join();
    ::close(m.fd);
    ::close(m.reply_fd);
    m.fd = m.reply_fd = -1;
}

const std::string &LanSearchResponder::device_id() const { return impl_->cfg.device_id; }
int LanSearchResponder::searches_answered() const { return impl_->searches.load(); }
int LanSearchResponder::net_changes_applied() const { return impl_->changes.load(); }

std::vector<uint8_t> LanSearchResponder::description() const {
    // Uses the last number given out without advancing it, so after a search this matches the
    // record just sent, provided the network settings are unchanged. The store's get handler runs
    // on the caller's thread.
    const DowseDevice d = impl_->describe(impl_->answers_sent.load());
    std::vector<uint8_t> out(sizeof d);
    std::memcpy(out.data(), &d, sizeof d);
    return out;
}

}  // namespace devsim
