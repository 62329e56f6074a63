// LAN device search and network re-configuration over UDP multicast.
//
// Threads: the calling thread builds the requests and sends them; one
// listening thread per local interface receives answers for one to two
// seconds and ends by itself; the caller joins them all before it returns.
//
// Locks, in the order they are taken:
//   g_call_lock   serialises client_search_device and client_user_changed_net_data:
//                 every call binds port 40082 on the same addresses, and two
//                 calls would take each other's answers.
//   result lock   (one per search) guards the result arrays while listening
//                 threads merge answers into them.
// The acknowledgement flag of a network change is an atomic set by the
// listening threads and read after they have all been joined.
//
// Each interface has one socket, bound to its address and port 40082, that
// both sends the requests and hears the answers sent to that address.  A
// second socket bound to the same address and port only for the send would,
// while it is open, take the unicast answers that arrive in the meantime, and
// they would be lost.
//
// Devices may instead answer to the group (224.0.0.99, port 40082).  On Linux
// a socket bound to a unicast address never sees those, so each interface also
// has a group socket: bound to the group and port 40082 (so it takes nothing
// but group datagrams, and no unicast answer can go to it instead of the
// interface's own socket), joined on its interface, with IP_MULTICAST_ALL off
// so that the kernel hands it only the group datagrams that arrived on an
// interface it joined.  Each group answer is therefore heard once, by the
// listener of the interface it came in on, however many interfaces listen.
#include "lan_search.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "log.h"
#include "wire.h"

#define DL_MODULE "client_test\\src\\lan_search"

static_assert(std::endian::native == std::endian::little, "LAN records are copied in the wire's byte order");

namespace devlink::lan {
namespace {

constexpr int kSendPasses = 3;
constexpr auto kBetweenInterfaces = std::chrono::milliseconds(20);
constexpr auto kAfterPass = std::chrono::milliseconds(300);
constexpr auto kChangeSettle = std::chrono::milliseconds(200);
constexpr int kRecvWaitMs = 500;
constexpr int kListenExtraSeconds = 1;  // listen while now <= start + 1 (whole seconds)

std::mutex g_call_lock;

// One owned socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Socket &operator=(Socket &&o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Socket() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool parse_ipv4(const std::string &text, in_addr &out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }

bool is_multicast(const in_addr &a) { return IN_MULTICAST(ntohl(a.s_addr)); }

// Joins the group on the interface and makes it the interface multicast
// requests leave by.  Nothing to do when the destination is unicast.
bool join_group(int fd, const in_addr &group, const in_addr &iface) {
    if (!is_multicast(group)) return true;
    ip_mreq mreq{};
    mreq.imr_multiaddr = group;
    mreq.imr_interface = iface;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return false;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    const unsigned char ttl = 1;  // never past a router
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    return true;
}

bool bind_to(int fd, const in_addr &iface, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = iface;
    a.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
}

// The listening socket of one interface, set up as the protocol's listener
// does: group membership, linger, time-outs (failures logged and ignored),
// address reuse and the bind (failures end this interface's listening).
// who: the listening function the lines name.
#define LAN_LOG_AS(who, fmt, ...) DL_LOG_RAW("(%s,%d)%s: " fmt, DL_MODULE, __LINE__, who, ##__VA_ARGS__)
Socket open_listener(const char *who, const std::string &iface_text, const Endpoints &ep) {
    in_addr iface{}, group{};
    if (!parse_ipv4(iface_text, iface) || !parse_ipv4(ep.group, group)) return {};
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.ok()) {
        LAN_LOG_AS(who, "Error: socket\n");
        return {};
    }
    if (!join_group(s.get(), group, iface)) LAN_LOG_AS(who, "setsockopt\n");
    const linger lg{1, 1};
    if (setsockopt(s.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
        LAN_LOG_AS(who, "setsockopt SO_LINGER  error\n");
    const timeval tv{0, 500000};
    if (setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        LAN_LOG_AS(who, "setsockopt SO_SNDTIMEO error\n");
    if (setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        LAN_LOG_AS(who, "setsockopt SO_RCVTIMEO error\n");
    const int one = 1;
    if (setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        LAN_LOG_AS(who, "socket SO_REUSEADDR error\n");
        return {};
    }
    if (!bind_to(s.get(), iface, ep.reply_port)) {
        LAN_LOG_AS(who, "bind err\n");
        return {};
    }
    return s;
}

// The group socket of one interface (see the top of this file).  None when the
// destination is not a multicast group (tests without multicast).  Failures are
// logged with the listener's lines; the interface then hears only the answers
// sent to its address.
Socket open_group_listener(const char *who, const std::string &iface_text, const Endpoints &ep) {
    in_addr iface{}, group{};
    if (!parse_ipv4(iface_text, iface) || !parse_ipv4(ep.group, group) || !is_multicast(group)) return {};
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.ok()) {
        LAN_LOG_AS(who, "Error: socket\n");
        return {};
    }
    // Every interface's group socket binds the same group and port.
    const int one = 1, zero = 0;
    if (setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        LAN_LOG_AS(who, "socket SO_REUSEADDR error\n");
        return {};
    }
    if (setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0) {
        LAN_LOG_AS(who, "setsockopt\n");
        return {};
    }
    if (!bind_to(s.get(), group, ep.reply_port)) {
        LAN_LOG_AS(who, "bind err\n");
        return {};
    }
    ip_mreq mreq{};
    mreq.imr_multiaddr = group;
    mreq.imr_interface = iface;
    if (setsockopt(s.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        LAN_LOG_AS(who, "setsockopt\n");
        return {};
    }
    return s;
}

int send_to_group(int fd, const Endpoints &ep, const uint8_t *data, size_t len) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ep.request_port);
    if (!parse_ipv4(ep.group, to.sin_addr)) return -1;
    const ssize_t r = ::sendto(fd, data, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (r < 0 || size_t(r) != len) {
        DL_LOG("sendto error %d-[%d]_no:%s_\n", int(r), int(ep.request_port), std::strerror(errno));
        return -1;
    }
    return 1;
}

// Sends one LAN message on one interface from a socket of its own: used for an
// interface whose listening socket could not be set up, so the request still
// goes out there as it would without a listener.
int bind_ip_send_net_group_msg(const std::string &iface_text, const Endpoints &ep, const uint8_t *data, size_t len) {
    in_addr iface{}, group{};
    if (!parse_ipv4(iface_text, iface) || !parse_ipv4(ep.group, group)) return -1;
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.ok()) {
        std::perror("Error: socket");
        return -1;
    }
    if (!join_group(s.get(), group, iface)) DL_LOG("setsockopt\n");
    const int one = 1;
    if (setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        DL_LOG("socket SO_REUSEADDR error\n");
        return -1;
    }
    if (!bind_to(s.get(), iface, ep.reply_port)) {
        DL_LOG("bind err\n");
        return -1;
    }
    return send_to_group(s.get(), ep, data, len);
}

// One interface taking part in an operation.
struct Interface {
    std::string address;
    Socket sock;        // bound to the address: sends, hears answers to the address
    Socket group_sock;  // bound to the group: hears answers to the group arriving here
    std::thread thread;
};

// Opens both sockets of an interface; false when it can only send.
bool open_interface(Interface &i, const char *who, const Endpoints &ep) {
    i.sock = open_listener(who, i.address, ep);
    if (!i.sock.ok()) return false;
    i.group_sock = open_group_listener(who, i.address, ep);
    return true;
}

void send_on(Interface &i, const Endpoints &ep, const uint8_t *data, size_t len) {
    if (i.sock.ok())
        send_to_group(i.sock.get(), ep, data, len);
    else
        bind_ip_send_net_group_msg(i.address, ep, data, len);
}

int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

void note_heard(HeardLog *heard, size_t index, const sockaddr_in &from, bool to_group, size_t len) {
    if (!heard) return;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    std::lock_guard<std::mutex> g(heard->lock);
    heard->list.push_back(Heard{index, text, to_group, len});
}

// Receives datagrams on both sockets of interface index for one to two
// seconds and hands each to take.
template <class Take>
void listen_loop(Interface &i, size_t index, HeardLog *heard, Take take) {
    uint8_t buf[LAN_SEARCH_ANSWER_SIZE + 1];
    const int64_t start = now_seconds();
    while (now_seconds() <= start + kListenExtraSeconds) {
        // A missing group socket (-1) is skipped by poll.
        pollfd p[2] = {{i.sock.get(), POLLIN, 0}, {i.group_sock.get(), POLLIN, 0}};
        const int r = ::poll(p, 2, kRecvWaitMs);
        if (r <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            // Any event, an error too, is read: that clears it, so poll cannot spin on it.
            if (p[k].fd < 0 || p[k].revents == 0) continue;
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            // One byte of room beyond the largest accepted size: a longer datagram
            // is seen as longer (and ignored), not cut to an acceptable length.
            const ssize_t n =
                ::recvfrom(p[k].fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &from_len);
            if (n < 0) continue;
            note_heard(heard, index, from, k == 1, size_t(n));
            take(buf, size_t(n));
        }
    }
}

void name_thread(const char *name) { pthread_setname_np(pthread_self(), name); }

// Search listener of one interface: merges every 1024-byte answer.
void device_search_thread(Interface &i, size_t index, HeardLog *heard, std::mutex &result_lock,
                          SEARCH_DEVICE_RESULT_ST &result) {
    name_thread("lan-search");
    DL_LOG("ip:%s recv search msg\n", i.address.c_str());
    listen_loop(i, index, heard, [&](const uint8_t *data, size_t len) {
        mbMsgT head;
        DowseDevice device;
        if (!parse_search_answer(data, len, &head, &device)) return;
        std::lock_guard<std::mutex> g(result_lock);
        insert_recv_result(result, head, device);
    });
}

// Network-change listener of one interface: any acknowledgement sets the flag.
void change_device_net_pragram_thread(Interface &i, size_t index, HeardLog *heard, const char *sender_id,
                                      std::atomic<int> &acknowledged) {
    name_thread("lan-netchange");
    listen_loop(i, index, heard, [&](const uint8_t *data, size_t len) {
        if (is_net_change_ack(data, len, sender_id)) acknowledged.store(1);
    });
}

// A caller's text into a device field of the same width: up to its NUL, or
// whole when it fills the field (the device reads texts within their fields,
// as the ids are taken); never what follows the NUL.
void copy_text(char *dst, size_t size, const char *src) {
    std::memset(dst, 0, size);
    std::memcpy(dst, src, strnlen(src, size));
}

void free_arrays(SEARCH_DEVICE_RESULT_ST &r) {
    std::free(r.msg);
    std::free(r.device);
    r.msg = nullptr;
    r.device = nullptr;
    r.device_num = 0;
}

}  // namespace

int local_interfaces(std::vector<std::string> &out) {
    out.clear();
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        DL_LOG("gethostname or gethostbyname failed\n");
        return -1;
    }
    std::unique_ptr<ifaddrs, void (*)(ifaddrs *)> own(list, freeifaddrs);
    for (ifaddrs *i = list; i && out.size() < size_t(kMaxInterfaces); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (std::strstr(text, "127.0.0.1") || std::strlen(text) > kMaxAddressText) continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    if (out.empty()) {
        DL_LOG("Not get ip\n");
        return -1;
    }
    return 0;
}

void build_search_request(const char *token, uint16_t reply_port, uint8_t out[LAN_MSG_HEAD_SIZE]) {
    std::memset(out, 0, LAN_MSG_HEAD_SIZE);
    std::memcpy(out, token, strnlen(token, kIdSize - 1));
    std::memcpy(out + 32, "general_dst", 11);
    wire::put_u32(out + 64, 1);
    wire::put_u32(out + 68, 0);
    wire::put_u32(out + 72, 2);
    wire::put_u32(out + 76, reply_port);
}

void build_net_change(const DowseDevice &device, const NET_CHANGE_PARAM_ST &param, uint16_t reply_port,
                      uint8_t out[LAN_NET_CHANGE_SIZE]) {
    std::memset(out, 0, LAN_NET_CHANGE_SIZE);
    // The ids are the caller's NUL-terminated strings, taken within their fields.
    std::memcpy(out, param.sender_id, strnlen(param.sender_id, kIdSize));
    std::memcpy(out + 32, param.receiver_id, strnlen(param.receiver_id, kIdSize));
    wire::put_u32(out + 64, 3);
    wire::put_u32(out + 68, 4);
    wire::put_u32(out + 72, 1);
    wire::put_u32(out + 76, reply_port);
    std::memcpy(out + 84, param.head_block, sizeof param.head_block);
    wire::put_u32(out + 148, LAN_NET_CHANGE_PAYLOAD_SIZE);

    uint8_t *payload = out + LAN_MSG_HEAD_SIZE;
    LAN_NET_RECORD_ST fresh{};
    if (param.mode_flag != 0) {
        fresh.mode = 1;
    } else {
        copy_text(fresh.address, sizeof fresh.address, param.text_a);
        copy_text(fresh.text136, sizeof fresh.text136, param.text_b);
        copy_text(fresh.text104, sizeof fresh.text104, param.text_c);
    }
    std::memcpy(payload, &fresh, sizeof fresh);
    std::memcpy(payload + 168, &device.net[1], sizeof device.net[1]);
    std::memcpy(payload + 336, &device.net[2], sizeof device.net[2]);
    std::memcpy(payload + 504, param.block_d, sizeof param.block_d);
    wire::put_u32(payload + 568, (param.mode_flag != 0 && param.mode_value == 1) ? 1 : 0);
    for (int i = 0; i < 4; ++i) wire::put_u32(payload + 576 + 4 * i, device.words[i]);
}

bool parse_search_answer(const uint8_t *data, size_t len, mbMsgT *head, DowseDevice *device) {
    if (!data || len != LAN_SEARCH_ANSWER_SIZE) return false;
    std::memcpy(head, data, LAN_MSG_HEAD_SIZE);
    std::memcpy(device, data + LAN_MSG_HEAD_SIZE, LAN_DEVICE_SIZE);
    return true;
}

bool is_net_change_ack(const uint8_t *data, size_t len, const char sender_id[kIdSize]) {
    if (!data || len < LAN_MSG_HEAD_SIZE) return false;
    const char *named = reinterpret_cast<const char *>(data + 32);
    const size_t n = strnlen(named, kIdSize);
    if (n != strnlen(sender_id, kIdSize) || std::memcmp(named, sender_id, n) != 0) return false;
    return wire::get_u32(data + 80) == 0;
}

std::string draw_search_token() {
    std::random_device rd;
    std::mt19937 gen(rd());
    int n = std::uniform_int_distribution<int>(0, 9999)(gen);
    if (n < 1000) n += 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    return text;
}

Merge insert_recv_result(SEARCH_DEVICE_RESULT_ST &result, const mbMsgT &head, const DowseDevice &device) {
    const int n = std::clamp(result.device_num, 0, MAX_ONCE_SERCH_DEVICE_NUM);
    for (int i = 0; i < n; ++i) {
        if (std::memcmp(&result.device[i].net[0], &device.net[0], sizeof device.net[0]) == 0) {
            result.msg[i] = head;
            return Merge::replaced;
        }
    }
    if (n >= MAX_ONCE_SERCH_DEVICE_NUM) {
        DL_LOG("device_num %d >= MAX_ONCE_SERCH_DEVICE_NUM\n", n);
        return Merge::dropped;
    }
    result.msg[n] = head;
    result.device[n] = device;
    result.device_num = n + 1;
    return Merge::appended;
}

const char *ordering_key(const DowseDevice &device) {
    const uint32_t i = device.net_index <= 2 ? device.net_index : 0;
    return device.net[i].address;
}

void sort_results(SEARCH_DEVICE_RESULT_ST &result) {
    const int n = std::clamp(result.device_num, 0, MAX_ONCE_SERCH_DEVICE_NUM);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (std::strncmp(ordering_key(result.device[j]), ordering_key(result.device[i]),
                             sizeof(LAN_NET_RECORD_ST::address)) > 0) {
                std::swap(result.device[i], result.device[j]);
                std::swap(result.msg[i], result.msg[j]);
            }
        }
    }
}

int search_on(const std::vector<std::string> &interfaces, const Endpoints &ep, SEARCH_DEVICE_RESULT_ST *result,
              HeardLog *heard) {
    if (!result) return DEVLINK_ERR_FAILED;
    std::mutex result_lock;
    const std::string token = draw_search_token();

    result->device_num = 0;
    result->device = static_cast<DowseDevice *>(std::calloc(MAX_ONCE_SERCH_DEVICE_NUM, sizeof(DowseDevice)));
    result->msg = static_cast<mbMsgT *>(std::calloc(MAX_ONCE_SERCH_DEVICE_NUM, sizeof(mbMsgT)));
    if (!result->device || !result->msg) {
        DL_LOG("malloc DowseDevice or mbMsgT error!\n");
        free_arrays(*result);
        return DEVLINK_ERR_FAILED;
    }

    std::vector<Interface> ifs(interfaces.size());
    bool started_all = true;
    for (size_t k = 0; k < ifs.size(); ++k) {
        Interface &i = ifs[k];
        i.address = interfaces[k];
        if (!open_interface(i, "device_search_thread", ep)) continue;  // this interface only sends
        try {
            i.thread =
                std::thread(device_search_thread, std::ref(i), k, heard, std::ref(result_lock), std::ref(*result));
        } catch (const std::system_error &) {
            DL_LOG("thread_create device_search_thread failed\n");
            started_all = false;
            break;
        }
    }
    if (!started_all) {
        for (auto &i : ifs)
            if (i.thread.joinable()) i.thread.join();
        free_arrays(*result);
        return DEVLINK_ERR_FAILED;
    }

    uint8_t request[LAN_MSG_HEAD_SIZE];
    build_search_request(token.c_str(), ep.reply_port, request);
    for (int pass = 0; pass < kSendPasses; ++pass) {
        for (size_t k = 0; k < ifs.size(); ++k) {
            if (k) std::this_thread::sleep_for(kBetweenInterfaces);
            send_on(ifs[k], ep, request, sizeof request);
        }
        std::this_thread::sleep_for(kAfterPass);
    }
    for (auto &i : ifs)
        if (i.thread.joinable()) i.thread.join();
    sort_results(*result);
    return 0;
}

int change_net_on(const std::vector<std::string> &interfaces, const Endpoints &ep, const DowseDevice *device,
                  const NET_CHANGE_PARAM_ST *param, HeardLog *heard) {
    if (!device || !param) return DEVLINK_ERR_FAILED;
    char sender_id[kIdSize] = {};
    std::memcpy(sender_id, param->sender_id, strnlen(param->sender_id, kIdSize));
    uint8_t message[LAN_NET_CHANGE_SIZE];
    build_net_change(*device, *param, ep.reply_port, message);

    std::atomic<int> acknowledged{-1};
    std::vector<Interface> ifs(interfaces.size());
    for (size_t k = 0; k < ifs.size(); ++k) {
        Interface &i = ifs[k];
        i.address = interfaces[k];
        if (!open_interface(i, "change_device_net_pragram_thread", ep)) continue;
        try {
            i.thread =
                std::thread(change_device_net_pragram_thread, std::ref(i), k, heard, sender_id, std::ref(acknowledged));
        } catch (const std::system_error &) { DL_LOG("thread_create change_device_net_pragram_thread failed\n"); }
    }

    std::this_thread::sleep_for(kChangeSettle);
    for (auto &i : ifs) {
        DL_LOG("ip:%s send search msg\n", i.address.c_str());
        send_on(i, ep, message, sizeof message);
    }
    std::this_thread::sleep_for(kChangeSettle);
    for (auto &i : ifs)
        if (i.thread.joinable()) i.thread.join();
    return acknowledged.load() == 1 ? 1 : DEVLINK_ERR_FAILED;
}

}  // namespace devlink::lan

using namespace devlink;

extern "C" DEVLINK_API int client_search_device(SEARCH_DEVICE_RESULT_ST *result) {
    if (!result) return DEVLINK_ERR_FAILED;
    std::lock_guard<std::mutex> g(lan::g_call_lock);
    std::vector<std::string> interfaces;
    if (lan::local_interfaces(interfaces) != 0) {
        result->device_num = 0;
        result->msg = nullptr;
        result->device = nullptr;
        return DEVLINK_ERR_FAILED;
    }
    return lan::search_on(interfaces, lan::Endpoints{}, result);
}

extern "C" DEVLINK_API int client_release_search_result(SEARCH_DEVICE_RESULT_ST *result) {
    if (!result) return DEVLINK_ERR_FAILED;
    lan::free_arrays(*result);
    return 0;
}

extern "C" DEVLINK_API int client_user_changed_net_data(const DowseDevice *device, const NET_CHANGE_PARAM_ST *param) {
    if (!device || !param) return DEVLINK_ERR_FAILED;
    std::lock_guard<std::mutex> g(lan::g_call_lock);
    std::vector<std::string> interfaces;
    if (lan::local_interfaces(interfaces) != 0) return DEVLINK_ERR_FAILED;
    return lan::change_net_on(interfaces, lan::Endpoints{}, device, param);
}
