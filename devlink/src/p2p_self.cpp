// Direct TCP transport: one connection to port 51168 per work session.  The
// socket itself blocks, with a receive time-out of one quiet period: the wait
// for a packet is one blocking read into the read-ahead (for a short answer
// the whole packet, so a packet costs one system call and the waiting thread
// one wake-up).  Every other read and every write passes MSG_DONTWAIT and so
// behaves as on a non-blocking socket.  The work table (work_table.h)
// runs its receive thread and its close; closing a socket takes the session
// core's write lock of the slot, so no writer is between its lookup and its
// write when the socket number is released.  A caller whose command is in
// flight reads the socket itself while the receive thread is parked (the
// read turn, work_table.h), so its answer wakes it directly.
#include <pthread.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <mutex>

#include "log.h"
#include "wire.h"
#include "work_table.h"

#define DL_MODULE "client_test\\src\\p2p_self"

namespace devlink {
namespace {

constexpr int kSocketBuf = 0x40000;
constexpr int kWaitMs = 100;        // one empty wait of the receive loop
constexpr int kReadStallMs = 5333;  // a read without progress gives up after ~5.3 s
constexpr int kWriteWaitMs = 10;
constexpr size_t kReadBuf = 1024;        // read-ahead: a heartbeat or a short answer with its header
constexpr size_t kLargeRead = kReadBuf;  // reads this long look ahead by one packet header only
constexpr size_t kHeadAhead = wire::kHeaderSize;

constexpr TableShape kShape{
    DS_P2P_SELF,
    kFirstDirectSlot,  // records 24..47
    kMaxSlots - 1,
    1,  // one connection, one channel
    2000000,
    kReadBuf,
    10,  // nothing at all within ~1 s: dropped
    80,  // ~8 s of silence: dropped
    "devlink-status",
};

void set_read_timeout(int fd, int ms) {
    struct timeval tv {
        ms / 1000, (ms % 1000) * 1000
    };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

class DirectIo final : public LinkIo {
public:
    int wait_packet(ChannelRecord &ch) override { return wait_packet_for(ch, kWaitMs); }
    int wait_packet_for(ChannelRecord &ch, int ms) override {
        if (ch.ahead_waiting()) return 1;
        const int fd = ch.session_id.load();
        // A caller near its deadline waits less than a quiet period; the
        // socket's time-out is one quiet period again afterwards.
        if (ms != kWaitMs) set_read_timeout(fd, ms);
        const ssize_t r = ::recv(fd, ch.ahead.data(), ch.ahead.size(), 0);
        const int e = errno;
        if (ms != kWaitMs) set_read_timeout(fd, kWaitMs);
        if (r > 0) {
            ch.ahead_pos = 0;
            ch.ahead_len = size_t(r);
            return 1;
        }
        if (r < 0 && (e == EAGAIN || e == EWOULDBLOCK || e == EINTR)) return 0;
        return 1;  // the end or an error: the packet reader finds it and reports it
    }
    // Wakes a thread blocked in the wait or in the middle of a read.
    void wake(const ChannelRecord &ch) override { ::shutdown(ch.session_id.load(), SHUT_RDWR); }
    void release(int32_t fd) override {
        if (int r = ::close(fd); r != 0) DL_LOG("close session_id=%d error! ret=%d\n", fd, r);
    }
    void end_session(ChannelRecord &ch0, int32_t fd) override {
        // No writer may be between its lookup and its write when the socket
        // number is released and possibly handed to someone else.
        std::lock_guard<std::timed_mutex> g(*write_lock(ch0.parent_id, 0));
        release(fd);
        ch0.session_id.store(-1);
    }
    void name_thread(const ChannelRecord &ch) override {
        char name[16];
        std::snprintf(name, sizeof name, "devlink-rx%d", ch.parent_id);
        pthread_setname_np(pthread_self(), name);
    }
    bool callers_read() const override { return true; }
    int quiet_ms() const override { return kWaitMs; }
};

WorkTable &table() {
    // Never destroyed, like the session core: its threads may still run at exit.
    static WorkTable *t = new WorkTable(kShape, *new DirectIo);
    return *t;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int self_p2p_init(const TransportCallbacks &cbs) {
    std::lock_guard<std::mutex> g(table().startup_lock());
    return table().start(cbs);
}

void self_p2p_deinit() {
    std::lock_guard<std::mutex> g(table().startup_lock());
    table().stop();
}

int self_p2p_connect(const char *ip, const SessionCallbacks *cbs) {
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(DEVLINK_DEVICE_PORT);
    if (inet_pton(AF_INET, ip, &addr.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DL_LOG("connect socket initialize error\n");
        return -1;
    }
    if (connect_ex(fd, &addr, sizeof addr) != 1) {
        ::close(fd);
        return -1;
    }
    platform_socket_nonblock(fd, 0);
    set_read_timeout(fd, kWaitMs);
    platform_socket_set_buf(fd, kSocketBuf, kSocketBuf);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return table().open(fd, cbs);
}

int self_p2p_read(ds_session *d, void *buf, size_t n) {
    ChannelRecord *ch = table().reader(d);
    if (!ch) return -1;
    uint8_t *dst = static_cast<uint8_t *>(buf);
    size_t got = 0;
    // Set at the first wait, so that a read the bytes already there satisfy
    // costs no clock reads; any progress clears it again.
    int64_t stall_deadline = 0;
    ssize_t last = 0;
    bool timed_out = false, closed = false;
    while (got < n && ch->running.load()) {
        if (ch->ahead_waiting()) {
            got += ch->take_ahead(dst + got, n - got);
            continue;
        }
        // One call reads the rest straight into the caller's buffer and what
        // follows into the read-ahead: a small packet costs one system call,
        // and a large read looks ahead by no more than a packet header, so a
        // file block's bytes are never copied through the read-ahead.
        const size_t want = n - got;
        struct iovec iov[2] = {{dst + got, want},
                               {ch->ahead.data(), want >= kLargeRead ? kHeadAhead : ch->ahead.size()}};
        struct msghdr msg {};
        msg.msg_iov = iov;
        msg.msg_iovlen = 2;
        const ssize_t r = ::recvmsg(d->session_id, &msg, MSG_DONTWAIT);
        last = r;
        if (r > 0) {
            got += std::min(size_t(r), want);
            if (size_t(r) > want) {
                ch->ahead_pos = 0;
                ch->ahead_len = size_t(r) - want;
            }
            stall_deadline = 0;
            continue;
        }
        if (r == 0) {  // the peer's orderly close
            closed = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (stall_deadline == 0) stall_deadline = now_ms() + kReadStallMs;
            const int64_t left = stall_deadline - now_ms();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            struct pollfd p {
                d->session_id, POLLIN, 0
            };
            poll(&p, 1, int(std::min<int64_t>(left, kWaitMs)));
            continue;
        }
        closed = true;
        break;
    }
    if (got == n) return 0;
    if (timed_out)
        DL_LOG("recv ret=%d, SessionID=%d, CH=%d, ReadSize=%d Byte timeout error!\n", int(last), d->session_id,
               d->session_ch, int(n));
    else if (closed)
        DL_LOG("recv ret=%d, SessionID=%d, CH=%d, ReadSize=%d  close by remote\n", int(last), d->session_id,
               d->session_ch, int(n));
    // A read cut short by a close is incomplete: never hand half a packet on.
    DL_LOG("P2P_Read ret=%d, SessionID=%d, CH=%d, ReadSize=%d Byte\n", int(last), d->session_id, d->session_ch, int(n));
    return -1;
}

int self_p2p_writev(const ds_session *d, const struct iovec *iov_in, int n) {
    // The caller holds the slot's write lock, so the socket cannot be closed
    // under us; the handle check refuses a descriptor of an earlier session.
    ChannelRecord *ch = table().writable(d);
    if (!ch) return -1;
    const int fd = ch->session_id.load();
    if (fd < 0) return -1;
    struct iovec iov[4];
    if (n > 4) return -1;
    std::memcpy(iov, iov_in, sizeof(struct iovec) * size_t(n));
    int first = 0;
    while (first < n && ch->running.load()) {
        ssize_t r;
        if (n - first == 1) {  // one piece: a plain send, no message header to copy in
            r = ::send(fd, iov[first].iov_base, iov[first].iov_len, MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            struct msghdr msg {};
            msg.msg_iov = iov + first;
            msg.msg_iovlen = size_t(n - first);
            r = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd p {
                    fd, POLLOUT, 0
                };
                poll(&p, 1, kWriteWaitMs);
                continue;
            }
            return -1;
        }
        size_t left = size_t(r);
        while (first < n && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < n) {
            iov[first].iov_base = static_cast<uint8_t *>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return first == n ? 0 : -1;  // a write cut short by a close did not happen
}

int self_p2p_alive_write(const ds_session *d, const uint8_t head[16]) {
    ChannelRecord *ch = table().record(d);
    if (!ch || ch->session_id.load() < 0) return -1;
    if (!ch->running.load()) return 0;
    const int fd = ch->session_id.load();
    ssize_t r = ::send(fd, head, 16, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0 && r < 16) {
        // Half a header would break the framing for good: finish it.
        struct iovec iov {
            const_cast<uint8_t *>(head) + r, size_t(16 - r)
        };
        ds_session dd = *d;
        dd.handle = table().handle_of(d->parent_id);
        self_p2p_writev(&dd, &iov, 1);
    }
    return 0;
}

int self_p2p_close(const ds_session *d) { return table().close(d); }

void self_p2p_caller_waits(const ds_session *d, bool on) { table().caller_waits(d, on); }

int self_p2p_caller_read(const ds_session *d, int max_ms) { return table().caller_read(d, max_ms); }

int self_p2p_lookup(int handle, ds_session *out) { return table().lookup(handle, out); }

}  // namespace devlink
