// Relayed peer-to-peer transport: reaches a device by its device ID through
// the relay service (ppcs_api.h) and carries the packets over the three
// channels of one service session.
//
// Records 0..23 serve relayed sessions, so they never land in the slots the
// session core keeps for direct TCP (24..47).  Each record uses all three
// channel records, one receive thread each; all carry the same service
// session.
//
// Locks: the start-up lock (start, stop) and the work-session lock (every
// change to the table: connect, close, the sweep).  The work-session lock is
// held while the close callback, and with it the disconnect callback, runs.
// The running, finished and close-request words, the session and the handle
// are atomics: written by one thread, polled by another.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "log.h"
#include "ppcs_api.h"
#include "transport.h"

#define DL_MODULE "client_test\\src\\p2p_shangyun"

namespace devlink {
namespace {

constexpr int kRecords = 49;
constexpr int kLastRecord = kFirstDirectSlot - 1;  // records 0..23
constexpr unsigned kPendingLimit = 0x40000;        // bytes waiting to be written before a writer waits
constexpr unsigned kMinWaiting = 12;               // fewer bytes waiting: the channel is not read yet
constexpr unsigned kReadTimeoutMs = 100;
constexpr unsigned kIdleWaitMs = 50;  // how long a quiet channel waits before it looks at its close flags
constexpr auto kWriteWait = std::chrono::milliseconds(10);
constexpr auto kSweepPeriod = std::chrono::milliseconds(200);
constexpr char kConnectArg2 = 126;
constexpr unsigned short kConnectArg3 = 0;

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
    // Bytes the receive loop has read while waiting for a packet to begin,
    // handed out first by the next read.  Only the channel's own receive
    // thread touches them (the packet reader runs on it).
    char ahead[kMinWaiting] = {};
    size_t ahead_len = 0;
};

struct work_session {
    std::atomic<int32_t> handle{0};
    ChannelRecord ch[kChannels];
};

struct Transport {
    std::mutex startup_lock;
    std::mutex ws_lock;
    bool started = false;       // guarded by startup_lock
    bool ppcs_started = false;  // guarded by startup_lock
    work_session records[kRecords];
    int counter = 1000;  // guarded by ws_lock
    TransportCallbacks cbs;

    std::mutex status_mutex;
    std::condition_variable status_cv;
    bool status_run = false;   // guarded by status_mutex
    bool status_kick = false;  // a receive thread ended: sweep now
    std::thread status_thread;
};

Transport &tp() {
    // Never destroyed, like the session core: its threads may still run at exit.
    static Transport *t = new Transport;
    return *t;
}

const char *ppcs_error_name(int r) {
    switch (r) {
    case 0: return "ERROR_PPCS_SUCCESSFUL";
    case -1: return "ERROR_PPCS_NOT_INITIALIZED";
    case -2: return "ERROR_PPCS_ALREADY_INITIALIZED";
    case -3: return "ERROR_PPCS_TIME_OUT";
    case -4: return "ERROR_PPCS_INVALID_ID";
    case -5: return "ERROR_PPCS_INVALID_PARAMETER";
    case -6: return "ERROR_PPCS_DEVICE_NOT_ONLINE";
    case -7: return "ERROR_PPCS_FAIL_TO_RESOLVE_NAME";
    case -8: return "ERROR_PPCS_INVALID_PREFIX";
    case -9: return "ERROR_PPCS_ID_OUT_OF_DATE";
    case -10: return "ERROR_PPCS_NO_RELAY_SERVER_AVAILABLE";
    case -11: return "ERROR_PPCS_INVALID_SESSION_HANDLE";
    case -12: return "ERROR_PPCS_SESSION_CLOSED_REMOTE";
    case -13: return "ERROR_PPCS_SESSION_CLOSED_TIMEOUT";
    case -14: return "ERROR_PPCS_SESSION_CLOSED_CALLED";
    case -15: return "ERROR_PPCS_REMOTE_SITE_BUFFER_FULL";
    case -16: return "ERROR_PPCS_USER_LISTEN_BREAK";
    case -17: return "ERROR_PPCS_MAX_SESSION";
    case -18: return "ERROR_PPCS_UDP_PORT_BIND_FAILED";
    case -19: return "ERROR_PPCS_USER_CONNECT_BREAK";
    case -20: return "ERROR_PPCS_SESSION_CLOSED_INSUFFICIENT_MEMORY";
    case -22: return "ERROR_PPCS_FAIL_TO_CREATE_THREAD";
    default: return "Unknown, Not the error value of P2P!";
    }
}

ChannelRecord *get_single_session(const ds_session *d) {
    if (d->parent_id < 0 || d->parent_id >= kMaxSlots) {
        DL_LOG("parent_id = %d is error!\n", d->parent_id);
        return nullptr;
    }
    if (d->channel_index < 0 || d->channel_index >= kChannels) {
        DL_LOG("session_ch = %d is error!\n", d->channel_index);
        return nullptr;
    }
    return &tp().records[d->parent_id].ch[d->channel_index];
}

void kick_status_thread() {
    Transport &t = tp();
    {
        std::lock_guard<std::mutex> g(t.status_mutex);
        t.status_kick = true;
    }
    t.status_cv.notify_all();
}

void p2p_work_read(work_session &ws, ChannelRecord &ch) {
    if (!ch.running.load()) return;
    const int session = ch.session_id.load();
    ch.ahead_len = 0;
    while (!ch.close_request.load() && ch.running.load()) {
        // Wait in the read itself until a packet can begin: polling the buffer
        // and sleeping delayed every answer by up to the sleep.
        int size = int(kMinWaiting - ch.ahead_len);
        const int r = PPCS_Read(session, uint8_t(ch.session_ch), ch.ahead + ch.ahead_len, &size, kIdleWaitMs);
        if (size > 0) ch.ahead_len += size_t(size);
        if (r < 0 && r != ERROR_PPCS_TIME_OUT) {
            DL_LOG("PPCS_Read ret=%d, SessionID=%d, CH=%d, ReadSize=%d Byte\n", r, session, ch.session_ch,
                   int(ch.ahead_len));
            return;
        }
        if (ch.ahead_len < kMinWaiting) continue;
        ds_session d;
        d.handle = ws.handle.load();
        d.parent_id = ch.parent_id;
        d.channel_index = ch.channel_index;
        d.session_id = session;
        d.session_ch = ch.session_ch;
        d.link = &ch;
        d.type = DS_P2P_SHANGYUN;
        if (int rr = tp().cbs.recv(&d); rr < 0) {
            DL_LOG("Recv err %d\n", rr);
            return;
        }
    }
}

void p2p_work_thrd(work_session *ws, ChannelRecord *ch) {
    char name[16];
    std::snprintf(name, sizeof name, "dl-p2p%d.%d", ch->parent_id, ch->channel_index);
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
    const int32_t handle = ws.handle.exchange(-1);  // lookups fail from here on
    for (ChannelRecord &ch : ws.ch) {
        if (!ch.running.load() && !ch.finished.load()) continue;
        ch.running.store(0);
        DL_LOG("work_session[%d][%d] run over,close it.\n", ch.parent_id, ch.channel_index);
        if (ch.thread.joinable()) ch.thread.join();
        DL_LOG("work_session[%d][%d] run over,close it over.\n", ch.parent_id, ch.channel_index);
        ch.finished.store(0);
    }
    ChannelRecord &ch0 = ws.ch[0];
    const int session = ch0.session_id.load();
    if (session < 0) return;
    DL_LOG("clsoe work_session[%d][%d]  session_id=%d.\n", ch0.parent_id, ch0.channel_index, session);
    if (PPCS_Close(session) != 0) DL_LOG("close session_id=%d error!", session);
    ds_session d;
    d.handle = handle;
    d.parent_id = ch0.parent_id;
    d.channel_index = 0;
    d.session_id = session;
    d.session_ch = 0;
    d.type = DS_P2P_SHANGYUN;
    if (int r = tp().cbs.close(&d); r < 0) DL_LOG("Close err %d\n", r);
    for (ChannelRecord &ch : ws.ch) {
        ch.close_request.store(0);
        ch.session_id.store(-1);
    }
}

bool record_ended(const work_session &ws) {
    for (const ChannelRecord &ch : ws.ch)
        if (ch.finished.load() || ch.close_request.load()) return true;
    return false;
}

bool record_free(const work_session &ws) {
    for (const ChannelRecord &ch : ws.ch)
        if (ch.running.load() || ch.finished.load()) return false;
    return true;
}

// Caller holds ws_lock.  Closes ended records; returns the lowest free one or -1.
int sweep_free_record() {
    Transport &t = tp();
    for (int i = 0; i <= kLastRecord; ++i)
        if (record_ended(t.records[i])) p2p_work_session_close(t.records[i]);
    for (int i = 0; i <= kLastRecord; ++i)
        if (record_free(t.records[i])) return i;
    return -1;
}

void shangyun_p2p_client_status_check_thrd() {
    pthread_setname_np(pthread_self(), "devlink-p2pstat");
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
    out->type = DS_P2P_SHANGYUN;
}

// Failure messages of a write, as the service reports it.
void log_write_failure(const char *func, int session, int ch, int r) {
    if (r == ERROR_PPCS_SESSION_CLOSED_TIMEOUT)
        log_printf("(%s,%d)%s: ThreadWrite SessionID=%d, CH=%d, ret=%d, Session Closed TimeOUT!!\n", DL_MODULE,
                   __LINE__, func, session, ch, r);
    else if (r == ERROR_PPCS_SESSION_CLOSED_REMOTE)
        log_printf("(%s,%d)%s: ThreadWrite SessionID=%d, CH=%d, ret=%d, Session Remote Close!!\n", DL_MODULE,
                   __LINE__, func, session, ch, r);
    else
        log_printf("(%s,%d)%s: ThreadWrite SessionID=%d, CH=%d, ret=%d %s\n", DL_MODULE, __LINE__, func, session,
                   ch, r, ppcs_error_name(r));
}

// The channel record a write may use, or none: the descriptor must name a
// live record of this very session.
ChannelRecord *writable_record(const ds_session *d) {
    ChannelRecord *ch = get_single_session(d);
    if (!ch) return nullptr;
    const int32_t h = tp().records[d->parent_id].handle.load();
    if (h != d->handle) {
        DL_LOG("handle =%d != %d error\n", h, d->handle);
        return nullptr;
    }
    return ch;
}

void stop_locked(Transport &t) {
    {
        std::lock_guard<std::mutex> s(t.status_mutex);
        t.status_run = false;
    }
    t.status_cv.notify_all();
    if (t.status_thread.joinable()) t.status_thread.join();
    {
        // Sessions still open end here, each with its disconnect callback, so
        // no receive thread outlives the transport.
        std::lock_guard<std::mutex> w(t.ws_lock);
        for (int i = 0; i <= kLastRecord; ++i) {
            work_session &ws = t.records[i];
            if (!record_free(ws) || ws.ch[0].session_id.load() >= 0) p2p_work_session_close(ws);
        }
    }
    if (t.ppcs_started) PPCS_DeInitialize();
    t.ppcs_started = false;
    t.started = false;
}

}  // namespace

int shangyun_p2p_init(const char *init_string, const TransportCallbacks &cbs) {
    Transport &t = tp();
    std::lock_guard<std::mutex> g(t.startup_lock);
    if (t.started) return -1;
    t.cbs = cbs;
    if (!init_string || !*init_string) return -1;
    const int r = PPCS_Initialize(init_string);
    DL_LOG("PPCS_Initialize done! ret=%d\n", r);
    if (r != ERROR_PPCS_SUCCESSFUL && r != ERROR_PPCS_ALREADY_INITIALIZED) {
        DL_LOG("PPCS_Initialize failed!! ret=%d: %s\n", r, ppcs_error_name(r));
        return -1;
    }
    t.ppcs_started = true;
    for (int i = 0; i < kRecords; ++i) {
        work_session &ws = t.records[i];
        ws.handle.store(0);
        for (int c = 0; c < kChannels; ++c) {
            ChannelRecord &ch = ws.ch[c];
            ch.parent_id = i;
            ch.channel_index = c;
            ch.session_id.store(-1);
            ch.session_ch = c;
            ch.mode = 0;
            ch.running.store(0);
            ch.finished.store(0);
            ch.close_request.store(0);
        }
    }
    {
        std::lock_guard<std::mutex> s(t.status_mutex);
        t.status_run = true;
        t.status_kick = false;
    }
    try {
        t.status_thread = std::thread(shangyun_p2p_client_status_check_thrd);
    } catch (const std::system_error &) {
        PPCS_DeInitialize();
        t.ppcs_started = false;
        return -1;
    }
    t.started = true;
    return 0;
}

void shangyun_p2p_deinit() {
    Transport &t = tp();
    std::lock_guard<std::mutex> g(t.startup_lock);
    if (!t.started) return;
    PPCS_Connect_Break();
    stop_locked(t);
}

int shangyun_p2p_connect(const char *device_id, const SessionCallbacks *cbs) {
    Transport &t = tp();
    const int session = PPCS_Connect(device_id, kConnectArg2, kConnectArg3);
    if (session < 0) {
        DL_LOG("PPCS_Connect ret=%d: %s\n", session, ppcs_error_name(session));
        return -1;
    }
    std::lock_guard<std::mutex> g(t.ws_lock);
    const int idx = sweep_free_record();
    if (idx < 0) {
        PPCS_Close(session);
        return -1;
    }
    work_session &ws = t.records[idx];
    const int32_t handle = t.counter;
    if (++t.counter > 99999) t.counter = 1000;
    for (int c = 0; c < kChannels; ++c) {
        ws.ch[c].session_id.store(session);
        ws.ch[c].session_ch = c;
        ws.ch[c].mode = 0;
    }
    ws.handle.store(handle);
    DL_LOG("New p2p client connect   session_id=%d  work_session_handle=%d\n", session, handle);

    // The session core installs the callbacks before any receive thread can
    // deliver the first packet.
    ds_session d;
    fill_descriptor(ws, ws.ch[0], &d);
    t.cbs.accept(&d, cbs);

    for (int c = 0; c < kChannels; ++c) {
        ChannelRecord &ch = ws.ch[c];
        ch.running.store(1);
        try {
            ch.thread = std::thread(p2p_work_thrd, &ws, &ch);
        } catch (const std::system_error &) {
            ch.running.store(0);
            if (client_info *ci = slot(idx)) ci->cb = SessionCallbacks{};  // never reported as a session
            p2p_work_session_close(ws);
            return -1;
        }
    }
    return handle;
}

int shangyun_p2p_read(ds_session *d, void *buf, size_t n) {
    ChannelRecord *ch = static_cast<ChannelRecord *>(d->link);
    if (!ch) ch = get_single_session(d);
    if (!ch) return -1;
    char *dst = static_cast<char *>(buf);
    size_t got = std::min(n, ch->ahead_len);
    if (got) {
        std::memcpy(dst, ch->ahead, got);
        std::memmove(ch->ahead, ch->ahead + got, ch->ahead_len - got);
        ch->ahead_len -= got;
    }
    while (got < n && ch->running.load()) {
        int size = int(n - got);
        const int r = PPCS_Read(d->session_id, uint8_t(d->session_ch), dst + got, &size, kReadTimeoutMs);
        if (size > 0) got += size_t(size);
        if (r < 0 && r != ERROR_PPCS_TIME_OUT) {
            DL_LOG("PPCS_Read ret=%d, SessionID=%d, CH=%d, ReadSize=%d Byte\n", r, d->session_id, d->session_ch,
                   int(n));
            return -1;
        }
    }
    // A read cut short by a close is incomplete: never hand half a packet on.
    return got == n ? 0 : -1;
}

int shangyun_p2p_writev(const ds_session *d, const struct iovec *iov, int n) {
    ChannelRecord *ch = writable_record(d);
    if (!ch) return -1;
    const int session = ch->session_id.load();
    for (;;) {
        if (!ch->running.load()) return -1;  // a write cut short by a close did not happen
        unsigned pending = 0;
        if (PPCS_Check_Buffer(session, uint8_t(d->session_ch), &pending, nullptr) < 0) return -1;
        if (pending < kPendingLimit) break;
        std::this_thread::sleep_for(kWriteWait);
    }
    for (int i = 0; i < n; ++i) {
        if (iov[i].iov_len == 0) continue;
        const int r = PPCS_Write(session, uint8_t(d->session_ch), static_cast<const char *>(iov[i].iov_base),
                                 int(iov[i].iov_len));
        if (r < 0) {
            log_write_failure("shangyun_p2p_write", session, d->session_ch, r);
            return -1;
        }
    }
    return 0;
}

int shangyun_p2p_alive_write(const ds_session *d, const uint8_t head[16]) {
    ChannelRecord *ch = get_single_session(d);
    if (!ch) return -1;
    if (!ch->running.load()) return 0;
    const int session = ch->session_id.load();
    unsigned pending = 0;
    if (PPCS_Check_Buffer(session, uint8_t(d->session_ch), &pending, nullptr) < 0 || pending >= kPendingLimit)
        return -1;  // a heartbeat never waits: this one is dropped
    const int r = PPCS_Write(session, uint8_t(d->session_ch), reinterpret_cast<const char *>(head), 16);
    if (r < 0) {
        log_write_failure("shangyun_p2p_write_noblock", session, d->session_ch, r);
        return -1;
    }
    return 0;
}

int shangyun_p2p_close(const ds_session *d) {
    ChannelRecord *ch = get_single_session(d);
    if (!ch) return -1;
    Transport &t = tp();
    std::lock_guard<std::mutex> g(t.ws_lock);
    work_session &ws = t.records[d->parent_id];
    if (ch->running.load() && ws.handle.load() == d->handle) {
        ch->close_request.store(1);
        sweep_free_record();
    }
    return 0;
}

int shangyun_p2p_lookup(int handle, ds_session *out) {
    if (handle <= 0) return -1;
    Transport &t = tp();
    for (int i = 0; i <= kLastRecord; ++i) {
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
