// Relayed peer-to-peer transport: reaches a device by its device ID through
// the relay service (ppcs_api.h) and carries the packets over the three
// channels of one service session.
//
// Records 0..23 serve relayed sessions, so they never land in the slots the
// session core keeps for direct TCP (24..47).  Each record uses all three
// channel records, one receive thread each (work_table.h); all carry the same
// service session.  A caller whose command is in flight reads its answer
// itself through the same calls (the read turn, work_table.h), so the
// answer needs no hand-over from a receive thread.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "log.h"
#include "ppcs_api.h"
#include "work_table.h"

#define DL_MODULE "client_test\\src\\p2p_shangyun"

namespace devlink {
namespace {

constexpr unsigned kPendingLimit = 0x40000;  // bytes waiting to be written before a writer waits
constexpr unsigned kMinWaiting = 12;         // fewer bytes waiting: the channel is not read yet
constexpr unsigned kReadTimeoutMs = 100;
constexpr unsigned kIdleWaitMs = 50;  // how long a quiet channel waits before it looks at its close flags
constexpr auto kWriteWaitFirst = std::chrono::microseconds(50);  // a full write queue is looked at again
constexpr auto kWriteWaitLast = std::chrono::microseconds(2000);
constexpr size_t kGatherLimit = 16 * 1024;  // packets up to this size go out in one write
constexpr char kConnectArg2 = 126;
constexpr unsigned short kConnectArg3 = 0;

const char *ppcs_error_name(int r) {
    switch (r) {
        case 0:
            return "ERROR_PPCS_SUCCESSFUL";
        case -1:
            return "ERROR_PPCS_NOT_INITIALIZED";
        case -2:
            return "ERROR_PPCS_ALREADY_INITIALIZED";
        case -3:
            return "ERROR_PPCS_TIME_OUT";
        case -4:
            return "ERROR_PPCS_INVALID_ID";
        case -5:
            return "ERROR_PPCS_INVALID_PARAMETER";
        case -6:
            return "ERROR_PPCS_DEVICE_NOT_ONLINE";
        case -7:
            return "ERROR_PPCS_FAIL_TO_RESOLVE_NAME";
        case -8:
            return "ERROR_PPCS_INVALID_PREFIX";
        case -9:
            return "ERROR_PPCS_ID_OUT_OF_DATE";
        case -10:
            return "ERROR_PPCS_NO_RELAY_SERVER_AVAILABLE";
        case -11:
            return "ERROR_PPCS_INVALID_SESSION_HANDLE";
        case -12:
            return "ERROR_PPCS_SESSION_CLOSED_REMOTE";
        case -13:
            return "ERROR_PPCS_SESSION_CLOSED_TIMEOUT";
        case -14:
            return "ERROR_PPCS_SESSION_CLOSED_CALLED";
        case -15:
            return "ERROR_PPCS_REMOTE_SITE_BUFFER_FULL";
        case -16:
            return "ERROR_PPCS_USER_LISTEN_BREAK";
        case -17:
            return "ERROR_PPCS_MAX_SESSION";
        case -18:
            return "ERROR_PPCS_UDP_PORT_BIND_FAILED";
        case -19:
            return "ERROR_PPCS_USER_CONNECT_BREAK";
        case -20:
            return "ERROR_PPCS_SESSION_CLOSED_INSUFFICIENT_MEMORY";
        case -22:
            return "ERROR_PPCS_FAIL_TO_CREATE_THREAD";
        default:
            return "Unknown, Not the error value of P2P!";
    }
}

class RelayIo final : public LinkIo {
public:
    // Waits in the read itself until a packet can begin: polling the buffer
    // and sleeping delayed every answer by up to the sleep.  The bytes read
    // stay in the record's read-ahead for the packet reader.
    int wait_packet(ChannelRecord &ch) override { return wait_packet_for(ch, int(kIdleWaitMs)); }
    int wait_packet_for(ChannelRecord &ch, int ms) override {
        if (ch.ahead_pos) {
            std::memmove(ch.ahead.data(), ch.ahead.data() + ch.ahead_pos, ch.ahead_waiting());
            ch.ahead_len -= ch.ahead_pos;
            ch.ahead_pos = 0;
        }
        if (ch.ahead_len >= kMinWaiting) return 1;
        const int session = ch.session_id.load();
        int size = int(kMinWaiting - ch.ahead_len);
        char *into = reinterpret_cast<char *>(ch.ahead.data()) + ch.ahead_len;
        const int r = PPCS_Read(session, uint8_t(ch.session_ch), into, &size, unsigned(ms));
        if (size > 0) ch.ahead_len += size_t(size);
        if (r < 0 && r != ERROR_PPCS_TIME_OUT) {
            DL_LOG("PPCS_Read ret=%d, SessionID=%d, CH=%d, ReadSize=%d Byte\n", r, session, ch.session_ch,
                   int(ch.ahead_len));
            return -1;
        }
        return ch.ahead_len >= kMinWaiting ? 1 : 0;
    }
    // A blocked receive thread wakes within kIdleWaitMs by itself.
    void wake(const ChannelRecord &) override {}
    void release(int32_t session) override {
        if (PPCS_Close(session) != 0) DL_LOG("close session_id=%d error!", session);
    }
    void end_session(ChannelRecord &, int32_t session) override { release(session); }
    void name_thread(const ChannelRecord &ch) override {
        char name[16];
        std::snprintf(name, sizeof name, "dl-p2p%d.%d", ch.parent_id, ch.channel_index);
        pthread_setname_np(pthread_self(), name);
    }
    bool callers_read() const override { return true; }
    int quiet_ms() const override { return int(kIdleWaitMs); }
};

// Records 0..23, all three channels of each.
constexpr TableShape kShape{
    DS_P2P_SHANGYUN, 0, kFirstDirectSlot - 1, kChannels, 0, kMinWaiting, 0, 0, "devlink-p2pstat",
};

WorkTable &table() {
    // Never destroyed, like the session core: its threads may still run at exit.
    static WorkTable *t = new WorkTable(kShape, *new RelayIo);
    return *t;
}

bool ppcs_started = false;  // guarded by the table's start-up lock

// Failure messages of a write, as the service reports it.
void log_write_failure(const char *func, int session, int ch, int r) {
    if (r == ERROR_PPCS_SESSION_CLOSED_TIMEOUT)
        log_printf("(%s,%d)%s: ThreadWrite SessionID=%d, CH=%d, ret=%d, Session Closed TimeOUT!!\n", DL_MODULE,
                   __LINE__, func, session, ch, r);
    else if (r == ERROR_PPCS_SESSION_CLOSED_REMOTE)
        log_printf("(%s,%d)%s: ThreadWrite SessionID=%d, CH=%d, ret=%d, Session Remote Close!!\n", DL_MODULE, __LINE__,
                   func, session, ch, r);
    else
        log_printf("(%s,%d)%s: ThreadWrite SessionID=%d, CH=%d, ret=%d %s\n", DL_MODULE, __LINE__, func, session, ch, r,
                   ppcs_error_name(r));
}

void stop_locked() {
    table().stop();
    if (ppcs_started) PPCS_DeInitialize();
    ppcs_started = false;
}

}  // namespace

int shangyun_p2p_init(const char *init_string, const TransportCallbacks &cbs) {
    std::lock_guard<std::mutex> g(table().startup_lock());
    if (table().started()) return -1;
    if (!init_string || !*init_string) return -1;
    const int r = PPCS_Initialize(init_string);
    DL_LOG("PPCS_Initialize done! ret=%d\n", r);
    if (r != ERROR_PPCS_SUCCESSFUL && r != ERROR_PPCS_ALREADY_INITIALIZED) {
        DL_LOG("PPCS_Initialize failed!! ret=%d: %s\n", r, ppcs_error_name(r));
        return -1;
    }
    ppcs_started = true;
    if (table().start(cbs) != 0) {
        PPCS_DeInitialize();
        ppcs_started = false;
        return -1;
    }
    return 0;
}

void shangyun_p2p_deinit() {
    std::lock_guard<std::mutex> g(table().startup_lock());
    if (!table().started()) return;
    PPCS_Connect_Break();
    stop_locked();
}

int shangyun_p2p_connect(const char *device_id, const SessionCallbacks *cbs) {
    const int session = PPCS_Connect(device_id, kConnectArg2, kConnectArg3);
    if (session < 0) {
        DL_LOG("PPCS_Connect ret=%d: %s\n", session, ppcs_error_name(session));
        return -1;
    }
    return table().open(session, cbs);
}

int shangyun_p2p_read(ds_session *d, void *buf, size_t n) {
    ChannelRecord *ch = table().reader(d);
    if (!ch) return -1;
    char *dst = static_cast<char *>(buf);
    size_t got = ch->take_ahead(dst, n);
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
    ChannelRecord *ch = table().writable(d);
    if (!ch) return -1;
    const int session = ch->session_id.load();
    // The service says only how much is queued, not when it drains: a full
    // queue is looked at again after a pause that starts short and grows.
    auto wait = kWriteWaitFirst;
    for (;;) {
        if (!ch->running.load()) return -1;  // a write cut short by a close did not happen
        unsigned pending = 0;
        if (PPCS_Check_Buffer(session, uint8_t(d->session_ch), &pending, nullptr) < 0) return -1;
        if (pending < kPendingLimit) break;
        std::this_thread::sleep_for(wait);
        wait = std::min(wait * 2, kWriteWaitLast);
    }
    auto put = [&](const char *data, size_t len) {
        const int r = PPCS_Write(session, uint8_t(d->session_ch), data, int(len));
        if (r < 0) log_write_failure("shangyun_p2p_write", session, d->session_ch, r);
        return r >= 0;
    };
    size_t total = 0;
    for (int i = 0; i < n; ++i) total += iov[i].iov_len;
    if (n > 1 && total <= kGatherLimit) {
        // A packet's head and payload in one write: the service sends each
        // write as a frame of its own.
        thread_local std::vector<char> gather;
        gather.resize(total);
        size_t at = 0;
        for (int i = 0; i < n; ++i) {
            if (iov[i].iov_len) std::memcpy(gather.data() + at, iov[i].iov_base, iov[i].iov_len);
            at += iov[i].iov_len;
        }
        return put(gather.data(), total) ? 0 : -1;
    }
    for (int i = 0; i < n; ++i)
        if (iov[i].iov_len && !put(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len)) return -1;
    return 0;
}

int shangyun_p2p_alive_write(const ds_session *d, const uint8_t head[16]) {
    ChannelRecord *ch = table().record(d);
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

int shangyun_p2p_close(const ds_session *d) { return table().close(d); }

int shangyun_p2p_lookup(int handle, ds_session *out) { return table().lookup(handle, out); }

void shangyun_p2p_caller_waits(const ds_session *d, bool on) { table().caller_waits(d, on); }

int shangyun_p2p_caller_read(const ds_session *d, int max_ms) { return table().caller_read(d, max_ms); }

}  // namespace devlink
