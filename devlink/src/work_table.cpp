// The work-session table shared by the direct and the relayed transport.
#include "work_table.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "log.h"

#define DL_MODULE "client_test\\src\\work_table"

namespace devlink {
namespace {

constexpr auto kSweepPeriod = std::chrono::milliseconds(200);
constexpr int kMaxSessionCh = 7;

}  // namespace

size_t ChannelRecord::take_ahead(void *dst, size_t n) {
    const size_t take = std::min(n, ahead_waiting());
    if (take) std::memcpy(dst, ahead.data() + ahead_pos, take);
    ahead_pos += take;
    if (ahead_pos == ahead_len) ahead_pos = ahead_len = 0;
    return take;
}

ChannelRecord *WorkTable::record(const ds_session *d) {
    if (d->parent_id < 0 || d->parent_id >= kMaxSlots) {
        DL_LOG("parent_id = %d is error!\n", d->parent_id);
        return nullptr;
    }
    if (d->channel_index < 0 || d->channel_index >= shape_.channels) {
        DL_LOG("session_ch = %d is error!\n", d->channel_index);
        return nullptr;
    }
    return &records_[d->parent_id].ch[d->channel_index];
}

ChannelRecord *WorkTable::writable(const ds_session *d) {
    ChannelRecord *ch = record(d);
    if (!ch) return nullptr;
    const int32_t h = handle_of(d->parent_id);
    if (h != d->handle || d->handle <= 0) {
        DL_LOG("handle =%d != %d error\n", h, d->handle);
        return nullptr;
    }
    return ch;
}

void WorkTable::kick_status_thread() {
    {
        std::lock_guard<std::mutex> g(status_mutex_);
        status_kick_ = true;
    }
    status_cv_.notify_all();
}

void WorkTable::describe(const WorkSession &ws, const ChannelRecord &ch, ds_session *out) const {
    out->handle = ws.handle.load();
    out->parent_id = ch.parent_id;
    out->channel_index = ch.channel_index;
    out->session_id = ch.session_id.load();
    out->session_ch = ch.session_ch;
    out->link = nullptr;
    out->type = shape_.type;
}

void WorkTable::reset_counts(ChannelRecord &ch, const TableShape &shape) {
    ch.auth_left = shape.auth_waits;
    ch.silence_left = shape.silence_waits;
    ch.got_packet = false;
}

void WorkTable::rouse(ChannelRecord &ch) {
    { std::lock_guard<std::mutex> pk(ch.park_mtx); }
    ch.park_cv.notify_all();
}

// Holder of the read turn: one wait for a packet and, if one begins, its
// hand-over to the session core.  A wait shorter than a quiet period (a
// caller near its deadline) counts no quiet period.  1 a packet, 0 none,
// -1 the link is done (failed, or quiet for too long).
int WorkTable::read_step(ChannelRecord &ch, ds_session &d, int max_ms) {
    const bool full = max_ms >= io_.quiet_ms();
    const int w = full ? io_.wait_packet(ch) : io_.wait_packet_for(ch, max_ms);
    if (w < 0) return -1;
    if (w == 0) {
        if (!full) return 0;
        if (shape_.auth_waits && ch.session_ch == 0 && !ch.got_packet && --ch.auth_left <= 0) {
            DL_LOG("client auth timeout!\n");
            return -1;
        }
        if (shape_.silence_waits && --ch.silence_left < 0) {
            DL_LOG("time_out_count=%d socket timeout!\n", ch.silence_left);
            return -1;
        }
        return 0;
    }
    if (int r = cbs_.recv(&d); r < 0) {
        DL_LOG("Recv err %d\n", r);
        return -1;
    }
    ch.got_packet = true;
    ch.silence_left = shape_.silence_waits;
    return 1;
}

// Receive thread: waits while callers read the connection, and until a look
// kLinger later finds that no command began or ended in between.  false when a caller
// found the link failed.
bool WorkTable::park(ChannelRecord &ch) {
    std::unique_lock<std::mutex> pk(ch.park_mtx);
    for (;;) {
        if (ch.link_failed.load()) return false;
        if (!ch.running.load() || ch.close_request.load()) return true;
        const uint32_t runs = ch.caller_runs.load();
        if (ch.callers.load() == 0 && runs == ch.runs_seen) return true;
        ch.runs_seen = runs;
        ch.park_cv.wait_for(pk, kLinger);
    }
}

void WorkTable::receive_loop(WorkSession &ws, ChannelRecord &ch) {
    if (!ch.running.load()) return;
    ds_session d;
    describe(ws, ch, &d);
    d.link = &ch;
    const bool shared = io_.callers_read();
    while (!ch.close_request.load()) {
        if (shared && !park(ch)) return;
        if (!ch.running.load()) return;
        int step;
        {
            std::lock_guard<std::timed_mutex> turn(ch.read_turn);
            d.handle = ws.handle.load();
            step = read_step(ch, d, io_.quiet_ms());
        }
        if (step < 0) return;
        if (!ch.running.load()) return;
    }
}

void WorkTable::caller_waits(const ds_session *d, bool on) {
    if (!io_.callers_read()) return;
    ChannelRecord *ch = record(d);
    if (!ch) return;
    // Both ends of a command count as a change, so the look after the last
    // caller left still finds one and the thread stays parked for at least
    // one more kLinger.
    if (on) {
        ch->caller_runs.fetch_add(1);
        ch->callers.fetch_add(1);
    } else {
        ch->callers.fetch_sub(1);
        ch->caller_runs.fetch_add(1);
    }
}

int WorkTable::caller_read(const ds_session *d, int max_ms) {
    if (!io_.callers_read()) return -1;
    ChannelRecord *ch = record(d);
    if (!ch) return -1;
    std::unique_lock<std::timed_mutex> turn(ch->read_turn, std::try_to_lock);
    if (!turn.owns_lock()) {
        // Its holder reads on our behalf meanwhile; what it read is in the
        // answer store when it leaves, and it parks then.
        (void)turn.try_lock_for(std::chrono::milliseconds(std::clamp(max_ms, 1, kTurnWaitMs)));
        return 0;
    }
    // The session must still be the caller's and its receive side alive: a
    // close has started when the handle has changed or running is cleared.
    if (!ch->running.load() || ch->finished.load() || ch->close_request.load() || d->handle <= 0 ||
        handle_of(d->parent_id) != d->handle || ch->session_id.load() < 0)
        return -1;
    if (ch->link_failed.load()) return -1;
    // The descriptor the receive thread hands to the session core.
    ds_session rd{};
    rd.handle = d->handle;
    rd.parent_id = ch->parent_id;
    rd.channel_index = ch->channel_index;
    rd.session_id = ch->session_id.load();
    rd.session_ch = ch->session_ch;
    rd.link = ch;
    rd.type = shape_.type;
    const int step = read_step(*ch, rd, std::clamp(max_ms, 1, io_.quiet_ms()));
    if (step >= 0) return step;
    // The receive thread ends on it as on its own failure; the session is
    // then swept and closed the usual way.
    {
        std::lock_guard<std::mutex> pk(ch->park_mtx);
        ch->link_failed.store(true);
    }
    ch->park_cv.notify_all();
    return -1;
}

void WorkTable::receive_thread(WorkSession *ws, ChannelRecord *ch) {
    io_.name_thread(*ch);
    DL_LOG("p2p_work_thrd [%d][%d] in\n", ch->parent_id, ch->channel_index);
    if (ch->session_id.load() < 0)
        DL_LOG("ThreadRead exit for Invalid SessionID(%d)!!\n", ch->session_id.load());
    else if (ch->session_ch > kMaxSessionCh)
        DL_LOG("ThreadRead exit for Invalid Channel=%d !!\n", ch->session_ch);
    else if (ch->mode == 0)
        receive_loop(*ws, *ch);
    ch->finished.store(1);
    DL_LOG("p2p_work_thrd [%d][%d] out\n", ch->parent_id, ch->channel_index);
    kick_status_thread();
}

// Caller holds ws_lock_.
void WorkTable::close_locked(WorkSession &ws) {
    const int32_t handle = ws.handle.exchange(-1);  // lookups fail from here on
    for (int c = 0; c < shape_.channels; ++c) {
        ChannelRecord &ch = ws.ch[c];
        if (!ch.running.load() && !ch.finished.load()) continue;
        ch.running.store(0);
        rouse(ch);  // a parked receive thread
        DL_LOG("work_session[%d][%d] run over,close it.\n", ch.parent_id, ch.channel_index);
        if (ch.thread.joinable()) ch.thread.join();
        DL_LOG("work_session[%d][%d] run over,close it over.\n", ch.parent_id, ch.channel_index);
        ch.finished.store(0);
    }
    // No caller may still be inside the connection when it is released: one
    // that reads is woken (its read fails) and its turn awaited.
    for (int c = 0; c < shape_.channels; ++c) {
        ChannelRecord &ch = ws.ch[c];
        std::unique_lock<std::timed_mutex> turn(ch.read_turn, std::try_to_lock);
        if (!turn.owns_lock()) {
            if (ch.session_id.load() >= 0) io_.wake(ch);
            turn.lock();
        }
        ch.ahead_pos = ch.ahead_len = 0;
    }
    ChannelRecord &ch0 = ws.ch[0];
    const int32_t session = ch0.session_id.load();
    if (session < 0) return;
    DL_LOG("clsoe work_session[%d][%d]  session_id=%d.\n", ch0.parent_id, ch0.channel_index, session);
    io_.end_session(ch0, session);
    ds_session d;
    d.handle = handle;
    d.parent_id = ch0.parent_id;
    d.channel_index = 0;
    d.session_id = session;
    d.session_ch = 0;
    d.type = shape_.type;
    if (int r = cbs_.close(&d); r < 0) DL_LOG("Close err %d\n", r);
    for (int c = 0; c < shape_.channels; ++c) {
        ws.ch[c].close_request.store(0);
        ws.ch[c].session_id.store(-1);
    }
}

bool WorkTable::ended(const WorkSession &ws) const {
    for (int c = 0; c < shape_.channels; ++c)
        if (ws.ch[c].finished.load() || ws.ch[c].close_request.load()) return true;
    return false;
}

bool WorkTable::free(const WorkSession &ws) const {
    for (int c = 0; c < shape_.channels; ++c)
        if (ws.ch[c].running.load() || ws.ch[c].finished.load()) return false;
    return true;
}

// Caller holds ws_lock_.  Closes ended records; returns the lowest free one or -1.
int WorkTable::sweep_locked() {
    for (int i = shape_.first_record; i <= shape_.last_record; ++i)
        if (ended(records_[i])) close_locked(records_[i]);
    for (int i = shape_.first_record; i <= shape_.last_record; ++i)
        if (free(records_[i])) return i;
    return -1;
}

void WorkTable::status_thread() {
    pthread_setname_np(pthread_self(), shape_.status_thread);
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(status_mutex_);
            status_cv_.wait_for(lk, kSweepPeriod, [&] { return !status_run_ || status_kick_; });
            if (!status_run_) break;
            status_kick_ = false;
        }
        std::lock_guard<std::mutex> g(ws_lock_);
        sweep_locked();
    }
    DL_LOG("exit!\n");
}

int WorkTable::start(const TransportCallbacks &cbs) {
    if (started_) return -1;
    cbs_ = cbs;
    for (int i = 0; i < kMaxSlots; ++i) {
        WorkSession &ws = records_[i];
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
            ch.ahead_pos = ch.ahead_len = 0;
            reset_counts(ch, shape_);
        }
    }
    {
        std::lock_guard<std::mutex> s(status_mutex_);
        status_run_ = true;
        status_kick_ = false;
    }
    try {
        status_thread_ = std::thread(&WorkTable::status_thread, this);
    } catch (const std::system_error &) { return -1; }
    started_ = true;
    return 0;
}

void WorkTable::stop() {
    if (!started_) return;
    {
        std::lock_guard<std::mutex> s(status_mutex_);
        status_run_ = false;
    }
    status_cv_.notify_all();
    if (status_thread_.joinable()) status_thread_.join();
    {
        std::lock_guard<std::mutex> w(ws_lock_);
        for (int i = shape_.first_record; i <= shape_.last_record; ++i) {
            WorkSession &ws = records_[i];
            if (free(ws) && ws.ch[0].session_id.load() < 0) continue;
            if (ws.ch[0].session_id.load() >= 0) io_.wake(ws.ch[0]);
            close_locked(ws);
        }
    }
    started_ = false;
}

int WorkTable::open(int32_t session, const SessionCallbacks *cbs) {
    std::lock_guard<std::mutex> g(ws_lock_);
    const int idx = sweep_locked();
    if (idx < 0) {
        io_.release(session);
        return -1;
    }
    WorkSession &ws = records_[idx];
    const int32_t handle = shape_.handle_base + counter_;
    if (++counter_ > 99999) counter_ = 1000;
    for (int c = 0; c < shape_.channels; ++c) {
        ChannelRecord &ch = ws.ch[c];
        ch.session_id.store(session);
        ch.session_ch = c;
        ch.mode = 0;
        {
            // A caller of the session before may still try the turn; it finds
            // the handle changed and reads nothing.
            std::lock_guard<std::timed_mutex> turn(ch.read_turn);
            ch.ahead_pos = ch.ahead_len = 0;
            if (ch.ahead.size() != shape_.read_ahead) ch.ahead.assign(shape_.read_ahead, 0);
            reset_counts(ch, shape_);
        }
        {
            std::lock_guard<std::mutex> pk(ch.park_mtx);
            ch.link_failed.store(false);
        }
    }
    ws.handle.store(handle);
    DL_LOG("New p2p client connect   session_id=%d  work_session_handle=%d\n", session, handle);

    // The session core installs the callbacks before any receive thread can
    // deliver the first packet.
    ds_session d;
    describe(ws, ws.ch[0], &d);
    cbs_.accept(&d, cbs);

    for (int c = 0; c < shape_.channels; ++c) {
        ChannelRecord &ch = ws.ch[c];
        ch.running.store(1);
        try {
            ch.thread = std::thread(&WorkTable::receive_thread, this, &ws, &ch);
        } catch (const std::system_error &) {
            ch.running.store(0);
            if (client_info *ci = slot(idx)) ci->cb = SessionCallbacks{};  // never reported as a session
            close_locked(ws);
            return -1;
        }
    }
    return handle;
}

int WorkTable::close(const ds_session *d) {
    ChannelRecord *ch = record(d);
    if (!ch) return -1;
    std::lock_guard<std::mutex> g(ws_lock_);
    if (ch->running.load() && handle_of(d->parent_id) == d->handle) {
        ch->close_request.store(1);
        io_.wake(*ch);
        rouse(*ch);
        sweep_locked();
    }
    return 0;
}

int WorkTable::lookup(int handle, ds_session *out) {
    if (handle <= 0) return -1;
    for (int i = shape_.first_record; i <= shape_.last_record; ++i) {
        WorkSession &ws = records_[i];
        if (ws.handle.load() == handle) {
            describe(ws, ws.ch[0], out);
            if (ws.handle.load() != handle) return -1;  // closed meanwhile
            return 0;
        }
    }
    return -1;
}

}  // namespace devlink
