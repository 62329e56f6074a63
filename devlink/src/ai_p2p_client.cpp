// Session core and login.  The threads and the lock order are described at
// the top of session.h.
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>

#include "aes.h"
#include "file_transfer.h"
#include "log.h"
#include "session.h"
#include "settings.h"
#include "transport.h"
#include "wire.h"

#define DL_MODULE "client_test\\src\\ai_p2p_client"

namespace devlink {
namespace {

constexpr auto kAnswerPoll = std::chrono::milliseconds(10);
constexpr int kCallerReadMs = 100;  // one quiet period of the direct transport
constexpr int kHeartbeatSleeps = 3;
constexpr auto kHeartbeatSleep = std::chrono::milliseconds(1000);
constexpr auto kHeartbeatLockTry = std::chrono::milliseconds(1);
constexpr size_t kSmallPacket = 512;  // header included

// A lock on a cache line of its own: sessions run on different cores, and
// two neighbours' locks on one line would pass it between them at every lock
// and unlock.
template <class M>
struct alignas(kCacheLine) OwnLine {
    M m;
};

struct Core {
    client_info slots[kMaxSlots];
    OwnLine<std::mutex> command_locks[kMaxSlots];
    OwnLine<std::timed_mutex> write_locks[kMaxSlots * kChannels];
    std::mutex file_lock;

    std::mutex init_mutex;  // serialises init and deinit
    bool started = false;   // guarded by init_mutex

    std::mutex hb_mutex;
    std::condition_variable hb_cv;
    bool hb_run = false;  // guarded by hb_mutex
    std::thread hb_thread;
};

Core &core() {
    // Never destroyed: a process that ends without ai_p2p_client_deinit must
    // not run the destructor of a still-running thread (std::terminate).
    static Core *c = new Core;
    return *c;
}

void send_alive_packet_data_thrd() {
    pthread_setname_np(pthread_self(), "devlink-alive");
    Core &c = core();
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(c.hb_mutex);
            for (int i = 0; i < kHeartbeatSleeps; ++i) {
                if (c.hb_cv.wait_for(lk, kHeartbeatSleep, [&] { return !c.hb_run; })) return;
            }
        }
        for (int i = 0; i < kMaxSlots; ++i) {
            if (!c.slots[i].accept.load()) continue;
            ds_session d{};
            d.parent_id = i;
            ds_client_send_alive_packet(&d);
        }
    }
}

// Which transport type and channel serve a slot, as every send decides it.
bool route(const ds_session *d, ds_session &out) {
    if (d->parent_id < 0 || d->parent_id >= kMaxSlots) {
        DL_LOG("parent_id = %d is error!\n", d->parent_id);
        return false;
    }
    if (d->session_ch < 0 || d->session_ch >= kChannels) {
        DL_LOG("session_ch = %d is error!\n", d->session_ch);
        return false;
    }
    out = *d;
    out.type = d->parent_id >= kFirstDirectSlot ? DS_P2P_SELF : ds_p2p_type();
    switch (out.type) {
        case DS_P2P_SELF:
            out.session_ch = 0;
            return true;
        case DS_P2P_LMJ:
            out.session_ch = 2;
            return true;
        case DS_P2P_SHANGYUN:
            return true;
        default:
            return false;
    }
}

// The cause of the close whose disconnect callback runs on this thread, for
// devlink_session_end_cause; handle -1 outside such a callback.
struct ClosingSession {
    int handle = -1;
    int cause = DEVLINK_END_LINK;
};
thread_local ClosingSession t_closing;

struct EndCauseScope {
    ClosingSession saved;
    EndCauseScope(int handle, int cause) : saved(t_closing) { t_closing = {handle, cause}; }
    ~EndCauseScope() { t_closing = saved; }
    EndCauseScope(const EndCauseScope &) = delete;
    EndCauseScope &operator=(const EndCauseScope &) = delete;
};

// The key prefix checked by init; a login uses this copy, so a later change
// of the environment cannot hand it an unchecked value.  Read by every login
// (sessions log in in parallel), written only by init.
std::shared_mutex g_prefix_mutex;
std::string g_key_prefix;  // guarded by g_prefix_mutex

// Counts the writes of g_key_prefix, so that a login finds its thread's copy
// current with one read of a word no login writes: 24 sessions logging in at
// full rate would otherwise pass the read lock's cache line from core to core.
std::atomic<uint32_t> g_prefix_writes{0};

const std::string &key_prefix_in_force() {
    struct Copy {
        uint32_t writes = ~0u;
        std::string prefix;
    };
    thread_local Copy copy;
    if (copy.writes != g_prefix_writes.load()) {
        std::shared_lock<std::shared_mutex> g(g_prefix_mutex);
        copy.prefix = g_key_prefix;
        copy.writes = g_prefix_writes.load();
    }
    return copy.prefix;
}

// The login's random key letters.  One generator per thread, seeded once, so
// two logins in the same second still draw different letters and parallel
// logins do not queue for one generator.
// One draw gives all five letters, as the digits of a number below 26^5;
// draws at or above the largest multiple of 26^5 that fits are drawn again,
// so every letter stays uniform.
void draw_key_letters(char out[6]) {
    constexpr uint32_t kWords = 26u * 26u * 26u * 26u * 26u;
    constexpr uint32_t kLimit = uint32_t((uint64_t(1) << 32) / kWords * kWords);
    thread_local std::mt19937 rng(std::random_device{}());
    uint32_t r;
    do r = uint32_t(rng());
    while (r >= kLimit);
    r %= kWords;
    for (int i = 0; i < 5; ++i, r /= 26) out[i] = char('A' + r % 26);
    out[5] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Slot access

bool core_initialised() { return ds_p2p_initialised(); }
int core_transport_type() { return ds_p2p_type(); }

client_info *slot(int parent_id) {
    if (parent_id < 0 || parent_id >= kMaxSlots) return nullptr;
    return &core().slots[parent_id];
}
std::mutex *command_lock(int parent_id) {
    if (parent_id < 0 || parent_id >= kMaxSlots) return nullptr;
    return &core().command_locks[parent_id].m;
}
std::timed_mutex *write_lock(int parent_id, int channel) {
    if (parent_id < 0 || parent_id >= kMaxSlots || channel < 0 || channel >= kChannels) return nullptr;
    return &core().write_locks[parent_id * kChannels + channel].m;
}
std::mutex &file_lock() { return core().file_lock; }

// ---------------------------------------------------------------------------
// Transport callbacks

int ds_client_connect(const ds_session *d, const SessionCallbacks *cbs) {
    client_info *info = slot(d ? d->parent_id : -1);
    if (!info) {
        DL_LOG(" ds_get_client_info error!\n");
        return -1;
    }
    if (info->accept.load()) {
        DL_LOG(" client_info->accept %d = 0 error!\n", info->accept.load());
        return -1;
    }
    info->parent_id = d->parent_id;
    info->cb = cbs ? *cbs : SessionCallbacks{};
    info->deadline_ms.store(0);
    info->end_cause.store(DEVLINK_END_LINK);
    info->accept.store(1);
    DL_LOG("parent_id=%d accpet ok\n", d->parent_id);
    return 0;
}

int ds_client_recv(ds_session *d) {
    client_info *info = slot(d ? d->parent_id : -1);
    if (!info) {
        DL_LOG(" ds_get_client_info error!\n");
        return -1;
    }
    uint8_t raw[wire::kHeaderSize];
    if (ds_p2p_read(d, raw, sizeof raw) != 0) {
        DL_LOG(" ds_p2p_read error!\n");
        return -1;
    }
    const PACKET_HEAD_ST head = wire::decode_header(raw);
    if (wire::check_header(head) != wire::HeaderCheck::ok) {
        DL_LOG("flag=%x or head.size = %d is error!\n", head.flag, int(head.size));
        return -1;
    }
    if (head.type == PACKET_TYPE_ALIVE) return 0;

    // One payload buffer per receive thread, reused from packet to packet;
    // consumers copy what they keep.
    thread_local std::vector<uint8_t> payload;
    try {
        payload.resize(head.size);
    } catch (const std::bad_alloc &) {
        DL_LOG("malloc %d error!\n", int(head.size));
        return -1;
    }
    if (head.size && ds_p2p_read(d, payload.data(), head.size) != 0) {
        DL_LOG(" ds_p2p_read error!\n");
        return -1;
    }
    uint8_t *data = payload.data();
    const int len = int(head.size);
    int ret = 0;
    switch (head.type) {
        case PACKET_TYPE_COMMAND:
            if (client_command_process(d, head.command, data, head.size) < 0) {
                DL_LOG(" command_process error!\n");
                ret = -1;
            }
            break;
        case PACKET_TYPE_STREAM:
            ret = info->cb.data ? info->cb.data(d->handle, head, data, len, info->cb.user) : -1;
            if (ret < 0) DL_LOG(" recv_frame error!\n");
            break;
        case PACKET_TYPE_FILE:
            if (head.command == 2)
                ret = ft_recv_file_block(d, data, head.size);
            else if (head.command == 3)
                ret = ft_recv_mult_file_block(d, data, head.size);
            else
                ret = info->cb.data ? info->cb.data(d->handle, head, data, len, info->cb.user) : -1;
            if (ret < 0) DL_LOG(" recv_frame error!\n");
            break;
        case PACKET_TYPE_TRANSPARENT:
            if (head.command == 1 && info->cb.data) (void)info->cb.data(d->handle, head, data, len, info->cb.user);
            break;
        default:
            break;  // unknown types are read whole and dropped
    }
    if (payload.capacity() > (1u << 20)) std::vector<uint8_t>().swap(payload);
    return ret < 0 ? -1 : 0;
}

int ds_client_close(ds_session *d) {
    client_info *info = slot(d ? d->parent_id : -1);
    if (!info) return -1;
    if (info->cb.disconnect) {
        const EndCauseScope cause(d->handle, info->end_cause.load());
        info->cb.disconnect(d->handle, info->cb.user);
    }
    // A request still waiting on the session fails now: its receive thread
    // has ended, so no answer can come.  Left to notice the end by itself, a
    // requester that is slow to wake could find the flag reset by the next
    // session in this slot and take the stale buffer for its answer.
    {
        std::lock_guard<std::mutex> g(info->answer_mtx);
        if (info->waiting == 1) {
            info->answer_failed = true;
            info->waiting = 0;
        }
    }
    info->answer_cv.notify_all();
    {
        std::lock_guard<std::mutex> g(file_lock());
        ft_session_closed(d->parent_id);
    }
    // A freed slot keeps no callbacks: the next session's packets must never
    // reach the user data of this one.
    info->cb = SessionCallbacks{};
    info->accept.store(0);
    DL_LOG("parent_id=%d close ok\n", d->parent_id);
    return 0;
}

int client_command_process(const ds_session *d, uint32_t command, const uint8_t *data, size_t len) {
    client_info *info = slot(d ? d->parent_id : -1);
    if (!info) {
        DL_LOG("resp_buf = NULL error\n");
        return -1;
    }
    if (len > wire::kMaxAnswer) {
        DL_LOG("resp_len = %d > PACKET_MAX_RESP_SIZE error\n", int(len));
        return -1;
    }
    if (!wire::is_accepted_answer(command)) return -1;

    std::unique_lock<std::mutex> lk(info->answer_mtx);
    if (info->waiting != 1) return 0;  // nobody waits: dropped
    try {
        info->answer_buf.resize(len + kAnswerPad);  // bytes it adds come zeroed
        uint8_t *buf = info->answer_buf.data();
        if (len) std::memcpy(buf, data, len);
        // Past the payload only bytes an earlier answer wrote can be non-zero.
        const size_t end = std::min(info->answer_dirty, info->answer_buf.size());
        if (end > len) std::memset(buf + len, 0, end - len);
        info->answer_dirty = len;
        info->answer_len = len;
    } catch (const std::bad_alloc &) {
        info->answer_failed = true;  // the requester gives up with -1 instead of waiting forever
        info->answer_len = 0;
    }
    info->waiting = 0;
    lk.unlock();
    info->answer_cv.notify_all();
    return 0;
}

// ---------------------------------------------------------------------------
// Sending

int ds_client_send_packet(const ds_session *d, uint16_t type, uint32_t command, const void *p1, int l1, const void *p2,
                          int l2) {
    ds_session r;
    if (!d || !route(d, r)) return -1;
    const uint32_t n1 = l1 > 0 ? uint32_t(l1) : 0, n2 = l2 > 0 ? uint32_t(l2) : 0;
    // A small packet (every command request but an upload's) goes out as one
    // copied piece: one plain write is cheaper for the kernel than gathering.
    uint8_t small[kSmallPacket];
    uint8_t *head = small;
    wire::encode_header(wire::make_header(type, command, n1 + n2), head);
    struct iovec iov[3];
    int n = 0;
    if (wire::kHeaderSize + size_t(n1) + n2 <= sizeof small) {
        if (n1) std::memcpy(small + wire::kHeaderSize, p1, n1);
        if (n2) std::memcpy(small + wire::kHeaderSize + n1, p2, n2);
        iov[n++] = {small, wire::kHeaderSize + n1 + n2};
    } else {
        iov[n++] = {head, wire::kHeaderSize};
        if (n1) iov[n++] = {const_cast<void *>(p1), n1};
        if (n2) iov[n++] = {const_cast<void *>(p2), n2};
    }
    std::lock_guard<std::timed_mutex> g(*write_lock(r.parent_id, r.session_ch));
    if (ds_p2p_writev(&r, iov, n) != 0) {
        DL_LOG("ds_p2p_write error!\n");
        return -1;
    }
    return 0;
}

int ds_client_send_alive_packet(const ds_session *d) {
    ds_session r;
    if (!d || !route(d, r)) return -1;
    std::timed_mutex *wl = write_lock(r.parent_id, r.session_ch);
    if (!wl->try_lock_for(kHeartbeatLockTry)) return 0;  // busy: this beat is skipped
    std::lock_guard<std::timed_mutex> g(*wl, std::adopt_lock);
    uint8_t head[wire::kHeaderSize];
    wire::encode_header(wire::make_header(PACKET_TYPE_ALIVE, 0, 0), head);
    if (ds_p2p_alive_write(&r, head) != 0) {
        DL_LOG("send PACKET_HEAD_ST error!\n");
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Lookup and request/answer

int client_ds_get_client_info_by_handle(int handle, ds_session *d, client_info **info) {
    if (!core_initialised() || !d) {
        DL_LOG("ds_p2p_get_session_by_handle handle=%d error!", handle);
        return -1;
    }
    if (ds_p2p_get_session_by_handle(handle, d) != 0) {
        DL_LOG("ds_p2p_get_session_by_handle handle=%d error!", handle);
        return -1;
    }
    client_info *ci = slot(d->parent_id);
    if (!ci) {
        DL_LOG("client_ds_get_client_info handle=%d error!", handle);
        return -1;
    }
    if (info) *info = ci;
    return 0;
}

namespace {

// The caller's command is in flight for the life of this object: while it
// is, the receive thread of a direct session parks and the caller reads.
class CallerWaits {
public:
    explicit CallerWaits(const ds_session *d) : d_(d) { ds_p2p_caller_waits(d_, true); }
    ~CallerWaits() { ds_p2p_caller_waits(d_, false); }
    CallerWaits(const CallerWaits &) = delete;
    CallerWaits &operator=(const CallerWaits &) = delete;

private:
    const ds_session *d_;
};

}  // namespace

int client_send_command(client_info *info, const ds_session *d, uint32_t command, const void *req, int req_len,
                        const void *extra, int extra_len, SentNotice sent) {
    if (!info || !d) return -1;
    std::lock_guard<std::mutex> serial(info->answer_lock);
    {
        std::lock_guard<std::mutex> g(info->answer_mtx);
        info->waiting = 1;
        info->answer_failed = false;
    }
    const CallerWaits in_flight(d);
    if (ds_client_send_packet(d, PACKET_TYPE_COMMAND, command, req, req_len, extra, extra_len) != 0) {
        {
            std::lock_guard<std::mutex> g(info->answer_mtx);
            info->waiting = 0;
        }
        if (sent.fn) sent.fn(sent.ctx, -1);
        return -1;
    }
    if (sent.fn) sent.fn(sent.ctx, 0);
    // The caller reads its answer itself when the receive thread has left it
    // the connection (every other packet on the way goes where the receive
    // thread would send it); when the receive thread is inside a read, the
    // caller waits for it to leave (what it read is then in the store);
    // otherwise it is woken by the answer store.  The 10 ms bound of either
    // wait keeps the liveness check that ends the wait once the session has
    // left its transport's table, and the deadline check.
    const int deadline_ms = info->deadline_ms.load();
    std::chrono::steady_clock::time_point deadline{};
    if (deadline_ms > 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    std::unique_lock<std::mutex> lk(info->answer_mtx);
    for (;;) {
        if (info->waiting == 0) return info->answer_failed ? -1 : 0;
        int max_ms = kCallerReadMs;
        if (deadline_ms > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            max_ms = int(std::min<int64_t>(left.count(), kCallerReadMs));
        }
        int read = -1;
        if (max_ms > 0) {
            lk.unlock();  // the answer store takes it on this thread
            read = ds_p2p_caller_read(d, max_ms);
            lk.lock();
        }
        if (read < 0 && info->waiting != 0) info->answer_cv.wait_for(lk, kAnswerPoll);
        if (info->waiting == 0) continue;
        if (read <= 0) {  // a packet just read shows the session alive
            ds_session now;
            if (!core_initialised() || ds_p2p_get_session_by_handle(d->handle, &now) != 0) {
                info->waiting = 0;  // a late answer finds nobody waiting
                return -1;
            }
        }
        if (deadline_ms > 0 && std::chrono::steady_clock::now() >= deadline) {
            info->waiting = 0;
            DL_LOG("command %u: no answer within %d ms, closing handle=%d\n", command, deadline_ms, d->handle);
            return DEVLINK_ERR_TIMEOUT;
        }
    }
}

CommandScope::CommandScope(int handle) {
    client_info *ci = nullptr;
    if (client_ds_get_client_info_by_handle(handle, &desc_, &ci) != 0) return;
    lock_ = std::unique_lock<std::mutex>(*command_lock(desc_.parent_id));
    info_ = ci;
}

CommandScope::~CommandScope() {
    if (!expired_) return;
    // The device may still answer the abandoned request; the session cannot
    // tell that answer from the next command's, so it ends here, before the
    // command lock lets another command in.
    info_->end_cause.store(DEVLINK_END_DEADLINE);
    (void)ds_p2p_close(&desc_);
}

int CommandScope::send(uint32_t command, const void *req, size_t req_len, const void *extra, size_t extra_len) {
    if (!info_) return -1;
    const int rc = client_send_command(info_, &desc_, command, req, int(req_len), extra, int(extra_len));
    if (rc == DEVLINK_ERR_TIMEOUT) expired_ = true;
    return rc;
}

int32_t CommandScope::word(size_t i) const {
    if ((i + 1) * 4 > info_->answer_len) return 0;
    return wire::get_i32(info_->answer_buf.data() + i * 4);
}

size_t CommandScope::copy_out(void *dst, size_t size, size_t offset) const {
    const size_t have = info_->answer_len > offset ? info_->answer_len - offset : 0;
    const size_t n = have < size ? have : size;
    if (n) std::memcpy(dst, info_->answer_buf.data() + offset, n);
    if (n < size) std::memset(static_cast<uint8_t *>(dst) + n, 0, size - n);
    return n;
}

// ---------------------------------------------------------------------------
// Start and stop

namespace {

int ds_client_init(int /*type*/) {
    Core &c = core();
    for (int i = 0; i < kMaxSlots; ++i) {
        client_info &s = c.slots[i];
        s.parent_id = i;
        s.accept.store(0);
        s.cb = SessionCallbacks{};
        std::lock_guard<std::mutex> g(s.answer_mtx);
        s.waiting = 0;
        s.answer_failed = false;
        s.answer_len = 0;
        std::vector<uint8_t>().swap(s.answer_buf);
        s.answer_dirty = 0;
    }
    ft_init();
    {
        std::lock_guard<std::mutex> g(c.hb_mutex);
        c.hb_run = true;
    }
    try {
        c.hb_thread = std::thread(send_alive_packet_data_thrd);
    } catch (const std::system_error &) { DL_LOG_RAW("thread_create send_alive_packet_data_thrd failed\n"); }
    return 0;
}

}  // namespace

}  // namespace devlink

using namespace devlink;

extern "C" {

DEVLINK_API int ai_p2p_client_init(const p2p_init_param *param) {
    Core &c = core();
    std::lock_guard<std::mutex> g(c.init_mutex);
    if (!param) return -1;
    const std::optional<std::string> prefix = login_key_prefix();
    if (!prefix) {
        DL_LOG("login key prefix (DEVLINK_LOGIN_KEY_PREFIX) must be 10 printable ASCII characters\n");
        return -1;
    }
    {
        std::unique_lock<std::shared_mutex> p(g_prefix_mutex);
        g_key_prefix = *prefix;
        g_prefix_writes.fetch_add(1);
    }
    // POSIX sockets need no start-up; a peer that vanishes must not kill the
    // process with SIGPIPE, which every send avoids with MSG_NOSIGNAL.
    TransportCallbacks cbs;
    cbs.accept = ds_client_connect;
    cbs.recv = ds_client_recv;
    cbs.close = ds_client_close;
    if (ds_p2p_init(param->type, *param, cbs) != 0) return -1;
    ds_client_init(param->type);
    c.started = true;
    return 0;
}

DEVLINK_API int ai_p2p_client_deinit(void) {
    Core &c = core();
    std::lock_guard<std::mutex> g(c.init_mutex);
    if (!c.started) return 0;
    ds_p2p_deinit();  // closes every session, stops the transports
    {
        std::lock_guard<std::mutex> hb(c.hb_mutex);
        c.hb_run = false;
    }
    c.hb_cv.notify_all();
    if (c.hb_thread.joinable()) c.hb_thread.join();
    ft_deinit();
    for (auto &s : c.slots) {
        std::lock_guard<std::mutex> a(s.answer_mtx);
        std::vector<uint8_t>().swap(s.answer_buf);
        s.answer_dirty = 0;
        s.answer_len = 0;
    }
    c.started = false;
    return 0;
}

DEVLINK_API int ai_p2p_client_connect(const char *target, devlink_data_cb data_cb, devlink_disconnect_cb disconnect_cb,
                                      void *user_data) {
    if (!target || !core_initialised()) return -1;
    SessionCallbacks cbs{data_cb, disconnect_cb, user_data};
    const int handle = ds_p2p_connect(target, &cbs);
    if (handle < 0) return -1;
    ds_session d;
    if (client_ds_get_client_info_by_handle(handle, &d, nullptr) != 0) {
        DL_LOG("A Unexpected bug!client_ds_get_client_info_by_handle error!\n");
        return -1;
    }
    return handle;
}

DEVLINK_API int ai_p2p_client_close(int handle) {
    ds_session d;
    client_info *info = nullptr;
    if (client_ds_get_client_info_by_handle(handle, &d, &info) != 0) return -1;
    info->end_cause.store(DEVLINK_END_CALLER);
    return ds_p2p_close(&d);
}

DEVLINK_API int devlink_set_command_deadline(int handle, int ms) {
    if (ms < 0) return -1;
    ds_session d;
    client_info *info = nullptr;
    if (client_ds_get_client_info_by_handle(handle, &d, &info) != 0) return -1;
    info->deadline_ms.store(ms);
    return 0;
}

DEVLINK_API int devlink_get_command_deadline(int handle) {
    ds_session d;
    client_info *info = nullptr;
    if (client_ds_get_client_info_by_handle(handle, &d, &info) != 0) return -1;
    return info->deadline_ms.load();
}

DEVLINK_API int devlink_session_end_cause(int handle) {
    if (handle < 0 || t_closing.handle != handle) return -1;
    return t_closing.cause;
}

DEVLINK_API int client_auth_login_req(int handle, LOGIN_REQ_ST req) {
    CommandScope cs(handle);
    if (!cs.ok()) return -1;
    char letters[6];
    draw_key_letters(letters);
    // The login key "%s%s": the prefix (10 characters, checked by init) and the letters.
    const std::string &prefix = key_prefix_in_force();
    char key[32];
    const size_t prefix_len = std::min(prefix.size(), sizeof key - sizeof letters);
    std::memcpy(key, prefix.data(), prefix_len);
    std::memcpy(key + prefix_len, letters, sizeof letters);  // with its NUL

    uint8_t cipher[16];
    aes128_encrypt(req.password, int(strnlen(req.password, sizeof req.password)), key, int(prefix_len + 5), cipher);
    std::memcpy(req.password, cipher, 16);
    std::memset(req.password + 16, 0, 8);
    std::memcpy(req.key, letters, 6);

    if (const int rc = cs.send(1, &req, sizeof req); rc != 0) {
        DL_LOG("client_send_command error\n");
        return rc == DEVLINK_ERR_TIMEOUT ? rc : -1;
    }
    return cs.ret_code();
}

}  // extern "C"
