// Direct TCP transport: one connection to port 51168 per work session, a
// receive thread per connection and a status thread that sweeps ended ones.
//
// Locks: the start-up lock (start, stop) and the work-session lock (every
// change to the table: connect, close, the sweep).  The work-session lock is
// taken before the session core's write lock of a slot (closing a socket) and
// is held while the close callback, and with it the disconnect callback, runs.
// The running, finished and close-request words and the handle are atomics:
// written by one thread, polled by another.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "log.h"
#include "transport.h"

#define DL_MODULE "client_test\\src\\p2p_self"

namespace devlink {
namespace {

constexpr int kRecords = 49;
constexpr int kFirstRecord = kFirstDirectSlot;  // records 24..47
constexpr int kLastRecord = kMaxSlots - 1;
constexpr int kSocketBuf = 0x40000;
constexpr int kWaitMs = 100;         // one empty wait of the receive loop
constexpr int kAuthWaits = 10;       // nothing at all within ~1 s: dropped
constexpr int kSilenceWaits = 80;    // ~8 s of silence: dropped
constexpr int kReadStallMs = 5333;   // a read without progress gives up after ~5.3 s
constexpr int kWriteWaitMs = 10;
constexpr size_t kReadBuf = 64 * 1024;
constexpr auto kSweepPeriod = std::chrono::milliseconds(200);

struct ChannelRecord {
    int32_t parent_id = 0;
    int32_t channel_index = 0;
    std::atomic<int32_t> session_id{-1};
    int32_t session_ch = 0;
    int32_t mode = 0;
    std::atomic<int> running{0};
    std::thread thread;
    std::atomic<int> finished{0};
    std::atomic<int> close_request{0};
    // Read-ahead buffer, used only by the receive thread.
    std::vector<uint8_t> rbuf;
    size_t rpos = 0, rlen = 0;
};

struct work_session {
    std::atomic<int32_t> handle{0};
    ChannelRecord ch[kChannels];
};

struct Transport {
    std::mutex startup_lock;
    std::mutex ws_lock;
    bool started = false;  // guarded by startup_lock
    work_session records[kRecords];
    int counter = 1000;  // guarded by ws_lock
    TransportCallbacks cbs;

    std::mutex status_mutex;
    std::condition_variable status_cv;
    bool status_run = false;  // guarded by status_mutex
    bool status_kick = false; // a receive thread ended: sweep now
    std::thread status_thread;
};

Transport &tp() {
    // Never destroyed, like the session core: its threads may still run at exit.
    static Transport *t = new Transport;
    return *t;
}

ChannelRecord *get_single_session(const ds_session *d) {
    if (d->parent_id < 0 || d->parent_id >= kMaxSlots) {
        DL_LOG("parent_id = %d is error!\n", d->parent_id);
        return nullptr;
    }
    if (d->channel_index != 0) {
        DL_LOG("session_ch = %d is error!\n", d->channel_index);
        return nullptr;
    }
    return &tp().records[d->parent_id].ch[0];
}

void kick_status_thread() {
    Transport &t = tp();
    {
        std::lock_guard<std::mutex> g(t.status_mutex);
        t.status_kick = true;
    }
    t.status_cv.notify_all();
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void p2p_work_read(work_session &ws, ChannelRecord &ch) {
    int auth = kAuthWaits;
    int time_out_count = kSilenceWaits;
    bool got_packet = false;
    if (!ch.running.load()) return;
    const int fd = ch.session_id.load();
    while (!ch.close_request.load()) {
        if (ch.session_ch == 0 && !got_packet && auth <= 0) {
            DL_LOG("client auth timeout!\n");
            return;
        }
        bool readable = ch.rpos < ch.rlen;
        if (!readable) {
            struct pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, kWaitMs);
            if (r < 0 && errno != EINTR) {
                DL_LOG("recv socket select error!\n");
                return;
            }
            readable = r > 0;
        }
        if (!readable) {
            if (ch.session_ch == 0 && !got_packet) --auth;
            if (--time_out_count < 0) {
                DL_LOG("time_out_count=%d socket timeout!\n", time_out_count);
                return;
            }
        } else {
            ds_session d;
            d.handle = ws.handle.load();
            d.parent_id = ch.parent_id;
            d.channel_index = ch.channel_index;
            d.session_id = fd;
            d.session_ch = ch.session_ch;
            d.link = &ch;
            d.type = DS_P2P_SELF;
            const int r = tp().cbs.recv(&d);
            if (r < 0) {
                DL_LOG("Recv err %d\n", r);
                return;
            }
            got_packet = true;
            time_out_count = kSilenceWaits;
        }
        if (!ch.running.load()) return;
    }
}

void p2p_work_thrd(work_session *ws, ChannelRecord *ch) {
    char name[16];
    std::snprintf(name, sizeof name, "devlink-rx%d", ch->parent_id);
    pthread_setname_np(pthread_self(), name);
    DL_LOG("p2p_work_thrd [%d][%d] in\n", ch->parent_id, ch->channel_index);
    if (ch->session_id.load() < 0)
        DL_LOG("ThreadRead exit for Invalid SessionID(%d)!!\n", ch->session_id.load());
    else if (ch->session_ch > 7)
        DL_LOG("ThreadRead exit for Invalid Channel=%d !!\n", ch->session_ch);
    else if (ch->mode == 0)
        p2p_work_read(*ws, *ch);
    ch->finished.store(1);
    DL_LOG("p2p_work_thrd [%d][%d] out\n", ch->parent_id, ch->channel_index);
    kick_status_thread();
}

// Caller holds ws_lock.
void p2p_work_session_close(work_session &ws) {
    ChannelRecord &ch = ws.ch[0];
    const int32_t handle = ws.handle.exchange(-1);  // lookups fail from here on
    if (ch.running.load() || ch.finished.load()) {
        ch.running.store(0);
        DL_LOG("work_session[%d][%d] run over,close it.\n", ch.parent_id, ch.channel_index);
        if (ch.thread.joinable()) ch.thread.join();
        DL_LOG("work_session[%d][%d] run over,close it over.\n", ch.parent_id, ch.channel_index);
        ch.finished.store(0);
    }
    ch.rpos = ch.rlen = 0;
    const int fd = ch.session_id.load();
    if (fd < 0) return;
    DL_LOG("clsoe work_session[%d][%d]  session_id=%d.\n", ch.parent_id, ch.channel_index, fd);
    {
        // No writer may be between its lookup and its write when the socket
        // number is released and possibly handed to someone else.
        std::lock_guard<std::timed_mutex> g(*write_lock(ch.parent_id, 0));
        if (int r = ::close(fd); r != 0) DL_LOG("close session_id=%d error! ret=%d\n", fd, r);
        ch.session_id.store(-1);
    }
    ds_session d;
    d.handle = handle;
    d.parent_id = ch.parent_id;
    d.channel_index = ch.channel_index;
    d.session_id = fd;
    d.session_ch = ch.session_ch;
    d.type = DS_P2P_SELF;
    if (int r = tp().cbs.close(&d); r < 0) DL_LOG("Close err %d\n", r);
    ch.close_request.store(0);
}

// Caller holds ws_lock.  Closes ended records; returns the lowest free one or -1.
int sweep_free_record() {
    Transport &t = tp();
    for (int i = kFirstRecord; i <= kLastRecord; ++i) {
        ChannelRecord &ch = t.records[i].ch[0];
        if (ch.finished.load() || ch.close_request.load()) p2p_work_session_close(t.records[i]);
    }
    for (int i = kFirstRecord; i <= kLastRecord; ++i) {
        ChannelRecord &ch = t.records[i].ch[0];
        if (!ch.running.load() && !ch.finished.load()) return i;
    }
    return -1;
}

void self_p2p_client_status_check_thrd() {
    pthread_setname_np(pthread_self(), "devlink-status");
    Transport &t = tp();
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(t.status_mutex);
            t.status_cv.wait_for(lk, kSweepPeriod, [&] { return !t.status_run || t.status_kick; });
            if (!t.status_run) break;
            t.status_kick = false;
        }
        std::lock_guard<std::mutex> g(t.ws_lock);
        sweep_free_record();
    }
    DL_LOG("exit!\n");
}

void fill_descriptor(const work_session &ws, const ChannelRecord &ch, ds_session *out) {
    out->handle = ws.handle.load();
    out->parent_id = ch.parent_id;
    out->channel_index = ch.channel_index;
    out->session_id = ch.session_id.load();
    out->session_ch = ch.session_ch;
    out->link = nullptr;
    out->type = DS_P2P_SELF;
}

}  // namespace

int self_p2p_init(const TransportCallbacks &cbs) {
    Transport &t = tp();
    std::lock_guard<std::mutex> g(t.startup_lock);
    if (t.started) return -1;
    t.cbs = cbs;
    for (int i = 0; i < kRecords; ++i) {
        work_session &ws = t.records[i];
        ws.handle.store(0);
        for (int c = 0; c < kChannels; ++c) {
            ChannelRecord &ch = ws.ch[c];
            ch.parent_id = i;
            ch.channel_index = c;
            ch.session_id.store(-1);
            ch.session_ch = 0;
            ch.mode = 0;
            ch.running.store(0);
            ch.finished.store(0);
            ch.close_request.store(0);
            ch.rpos = ch.rlen = 0;
        }
    }
    {
        std::lock_guard<std::mutex> s(t.status_mutex);
        t.status_run = true;
        t.status_kick = false;
    }
    try {
        t.status_thread = std::thread(self_p2p_client_status_check_thrd);
    } catch (const std::system_error &) {
        return -1;
    }
    t.started = true;
    return 0;
}

void self_p2p_deinit() {
    Transport &t = tp();
    std::lock_guard<std::mutex> g(t.startup_lock);
    if (!t.started) return;
    {
        std::lock_guard<std::mutex> s(t.status_mutex);
        t.status_run = false;
    }
    t.status_cv.notify_all();
    if (t.status_thread.joinable()) t.status_thread.join();
    // Connections still open end here, each with its disconnect callback, so
    // no receive thread outlives the transport.
    std::lock_guard<std::mutex> w(t.ws_lock);
    for (int i = kFirstRecord; i <= kLastRecord; ++i) {
        ChannelRecord &ch = t.records[i].ch[0];
        if (ch.running.load() || ch.finished.load() || ch.session_id.load() >= 0) {
            if (ch.session_id.load() >= 0) ::shutdown(ch.session_id.load(), SHUT_RDWR);
            p2p_work_session_close(t.records[i]);
        }
    }
    t.started = false;
}

int self_p2p_connect(const char *ip, const SessionCallbacks *cbs) {
    Transport &t = tp();
    struct sockaddr_in addr{};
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
    platform_socket_nonblock(fd, 1);
    platform_socket_set_buf(fd, kSocketBuf, kSocketBuf);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::lock_guard<std::mutex> g(t.ws_lock);
    const int idx = sweep_free_record();
    if (idx < 0) {
        ::close(fd);
        return -1;
    }
    work_session &ws = t.records[idx];
    ChannelRecord &ch = ws.ch[0];
    const int32_t handle = 2000000 + t.counter;
    if (++t.counter > 99999) t.counter = 1000;
    ch.session_id.store(fd);
    ch.session_ch = 0;
    ch.mode = 0;
    ch.rpos = ch.rlen = 0;
    if (ch.rbuf.size() != kReadBuf) ch.rbuf.assign(kReadBuf, 0);
    ws.handle.store(handle);
    DL_LOG("New p2p client connect   session_id=%d  work_session_handle=%d\n", fd, handle);

    // The session core installs the callbacks before the receive thread can
    // deliver the first packet.
    ds_session d;
    fill_descriptor(ws, ch, &d);
    t.cbs.accept(&d, cbs);

    ch.running.store(1);
    try {
        ch.thread = std::thread(p2p_work_thrd, &ws, &ch);
    } catch (const std::system_error &) {
        ch.running.store(0);
        if (client_info *ci = slot(idx)) ci->cb = SessionCallbacks{};  // never reported as a session
        p2p_work_session_close(ws);
        return -1;
    }
    return handle;
}

int self_p2p_read(ds_session *d, void *buf, size_t n) {
    ChannelRecord *ch = static_cast<ChannelRecord *>(d->link);
    if (!ch) ch = get_single_session(d);
    if (!ch) return -1;
    uint8_t *dst = static_cast<uint8_t *>(buf);
    size_t got = 0;
    int64_t stall_deadline = now_ms() + kReadStallMs;
    ssize_t last = 0;
    bool timed_out = false, closed = false;
    while (got < n && ch->running.load()) {
        if (ch->rpos < ch->rlen) {
            const size_t take = std::min(n - got, ch->rlen - ch->rpos);
            std::memcpy(dst + got, ch->rbuf.data() + ch->rpos, take);
            ch->rpos += take;
            got += take;
            continue;
        }
        // Large remainders go straight into the caller's buffer; small ones
        // read ahead so that the next header costs no extra system call.
        const size_t want = n - got;
        const bool direct = want >= ch->rbuf.size();
        const ssize_t r = direct ? ::recv(d->session_id, dst + got, want, 0)
                                 : ::recv(d->session_id, ch->rbuf.data(), ch->rbuf.size(), 0);
        last = r;
        if (r > 0) {
            if (direct)
                got += size_t(r);
            else {
                ch->rpos = 0;
                ch->rlen = size_t(r);
            }
            stall_deadline = now_ms() + kReadStallMs;
            continue;
        }
        if (r == 0) {  // the peer's orderly close
            closed = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int64_t left = stall_deadline - now_ms();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            struct pollfd p{d->session_id, POLLIN, 0};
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
    DL_LOG("P2P_Read ret=%d, SessionID=%d, CH=%d, ReadSize=%d Byte\n", int(last), d->session_id, d->session_ch,
           int(n));
    return -1;
}

int self_p2p_writev(const ds_session *d, const struct iovec *iov_in, int n) {
    work_session *ws = (d->parent_id >= 0 && d->parent_id < kMaxSlots) ? &tp().records[d->parent_id] : nullptr;
    ChannelRecord *ch = get_single_session(d);
    if (!ch || !ws) return -1;
    // The caller holds the slot's write lock, so the socket cannot be closed
    // under us; the handle check refuses a descriptor of an earlier session.
    const int fd = ch->session_id.load();
    if (fd < 0 || ws->handle.load() != d->handle || d->handle <= 0) return -1;
    struct iovec iov[4];
    if (n > 4) return -1;
    std::memcpy(iov, iov_in, sizeof(struct iovec) * size_t(n));
    int first = 0;
    while (first < n && ch->running.load()) {
        struct msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = size_t(n - first);
        const ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd p{fd, POLLOUT, 0};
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
    ChannelRecord *ch = get_single_session(d);
    if (!ch || ch->session_id.load() < 0) return -1;
    if (!ch->running.load()) return 0;
    const int fd = ch->session_id.load();
    ssize_t r = ::send(fd, head, 16, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0 && r < 16) {
        // Half a header would break the framing for good: finish it.
        struct iovec iov{const_cast<uint8_t *>(head) + r, size_t(16 - r)};
        ds_session dd = *d;
        dd.handle = tp().records[d->parent_id].handle.load();
        self_p2p_writev(&dd, &iov, 1);
    }
    return 0;
}

int self_p2p_close(const ds_session *d) {
    ChannelRecord *ch = get_single_session(d);
    if (!ch) return -1;
    Transport &t = tp();
    std::lock_guard<std::mutex> g(t.ws_lock);
    work_session &ws = t.records[d->parent_id];
    if (ch->running.load() && ws.handle.load() == d->handle) {
        ch->close_request.store(1);
        // Wakes a receive thread blocked in poll or in the middle of a read.
        ::shutdown(ch->session_id.load(), SHUT_RDWR);
        sweep_free_record();
    }
    return 0;
}

int self_p2p_lookup(int handle, ds_session *out) {
    if (handle <= 0) return -1;
    Transport &t = tp();
    for (int i = kFirstRecord; i <= kLastRecord; ++i) {
        work_session &ws = t.records[i];
        if (ws.handle.load() == handle) {
            fill_descriptor(ws, ws.ch[0], out);
            if (ws.handle.load() != handle) return -1;  // closed meanwhile
            return 0;
        }
    }
    return -1;
}

}  // namespace devlink
