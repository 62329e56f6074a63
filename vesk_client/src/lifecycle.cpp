// A client's lifecycle: its time limits, the cancellation of its transfers,
// its state events and its automatic reconnection.  The threads and locks are
// described in lifecycle.h.
#include "lifecycle.h"

#include <pthread.h>

#include <algorithm>

#include "sdk_internal.h"

namespace vesk {

// Gives transfers a wait that a cancel or a stall can end, and runs a client's state events and
// automatic reconnection. The on_ functions change the schedule and queue events through update,
// which wakes the lifecycle thread. That thread delivers the events to the state callback, then
// starts an attempt when one is due; the attempt goes through reconnect_record, whose outcome
// returns here as on_logged_in or on_connect_failed. Two locks split the state: wait_mtx guards
// the cancel generation, ev_mtx the events and schedule. Where connect_mtx is needed too, it is
// taken before ev_mtx.
TransferWatch::TransferWatch(vesk_client_s *c)
    : life_(life(c)), limit_ms_(life_.stall_limit_ms.load()), last_change_(std::chrono::steady_clock::now()) {
    std::lock_guard<std::mutex> g(life_.wait_mtx);
    gen_ = life_.cancel_gen;
}

// Returns true when the time ran out and false once a cancel came after this watch was made; a
// cancel already pending returns false without sleeping.
bool TransferWatch::wait(std::chrono::milliseconds period) {
    auto until = std::chrono::steady_clock::now() + period;
    // Wakes early when the stall limit falls inside the period: with a limit of 3000 ms, the last
    // change 2900 ms ago and a period of 500 ms, the wait lasts 100 ms.
    if (limit_ms_ > 0) until = std::min(until, last_change_ + std::chrono::milliseconds(limit_ms_));
    std::unique_lock<std::mutex> lk(life_.wait_mtx);
    return !life_.wait_cv.wait_until(lk, until, [&] { return life_.cancel_gen != gen_; });
}

// Any difference in progress restarts the clock, a decrease included. A limit of 0 turns the check
// off.
bool TransferWatch::stalled(int64_t progress) {
    const auto now = std::chrono::steady_clock::now();
    if (progress != last_progress_) {
        last_progress_ = progress;
        last_change_ = now;
        return false;
    }
    return limit_ms_ > 0 && now - last_change_ >= std::chrono::milliseconds(limit_ms_);
}

bool TransferWatch::cancelled() {
    std::lock_guard<std::mutex> g(life_.wait_mtx);
    return life_.cancel_gen != gen_;
}

namespace {

constexpr int kFirstBackoffMs = 500;

// Attempt n waits between half and all of min(500 ms * 2^n, cap).  Caller holds ev_mtx.
std::chrono::milliseconds backoff(Lifecycle &l, int attempt) {
    // Widened to 64 bits and the shift held at 20, so a long run of failures cannot overflow. With
    // a cap of 30000, attempt 3 gives 4000 and a wait of 2000 to 4000 ms.
    const int64_t full = std::min<int64_t>(int64_t(kFirstBackoffMs) << std::min(attempt, 20), l.backoff_cap_ms);
    std::uniform_int_distribution<int64_t> pick(full / 2, full);
    return std::chrono::milliseconds(pick(l.rng));
}

// Caller holds ev_mtx.
void push_event(Lifecycle &l, int state, int reason) {
    // Without a callback the event is dropped, so a callback set later does not hear of earlier
    // changes.
    if (l.state_cb) l.events.push_back({state, reason});
}

// One automatic attempt, on the lifecycle thread; 0 when logged in (or when
// nothing is to be done any more).
int attempt_reconnect(vesk_client_s *c) {
    Lifecycle &l = life(c);
    std::lock_guard<std::mutex> serial(l.connect_mtx);
    int streams[2];
    {
        std::lock_guard<std::mutex> g(l.ev_mtx);
        // Checked again after the wait for connect_mtx: a close or a caller's own login may have
        // settled matters meanwhile.
        if (!l.reconnect_due || !l.reconnect_on || l.stopping) return 0;
        std::copy(std::begin(l.live_stream), std::end(l.live_stream), streams);
    }
    // ev_mtx must be free here, because the connect reports its outcome through update, which
    // locks it.
    const int rc = reconnect_record(c, "vesk_client automatic reconnect", true);
    if (rc != 0) return rc;
    // A stream that cannot be restored is only logged; the login stands and no new attempt follows
    // from it.
    for (int ch = 0; ch < 2; ++ch)
        if (streams[ch] >= 0 && vesk_client_capi_video_stream_request(c, ch, streams[ch]) != 0)
            log_line("vesk_client automatic reconnect: live stream %d not restored\r\n", ch);
    return 0;
}

void lifecycle_thread(vesk_client_s *c) {
    pthread_setname_np(pthread_self(), "vesk-lifecycle");
    Lifecycle &l = life(c);
    std::unique_lock<std::mutex> lk(l.ev_mtx);
    // Each pass does one thing and then reads the state afresh, since it may have changed while
    // the lock was released.
    for (;;) {
        // Events queued before the free are still delivered (the CLOSED of a
        // close just before it); no attempt starts once it is stopping.
        if (!l.events.empty()) {
            const StateEvent e = l.events.front();
            l.events.pop_front();
            const vesk_state_callback cb = l.state_cb;
            void *user = l.state_user;
            // Released so that the callback may call functions that take ev_mtx, such as setting
            // another callback.
            lk.unlock();
            if (cb) {
                // An exception leaving the thread function would end the process.
                try {
                    cb(c, e.state, e.reason, user);
                } catch (...) {}
            }
            lk.lock();
            continue;
        }
        if (l.stopping) break;
        if (!l.reconnect_due || !l.reconnect_on) {
            // No predicate is needed: a spurious wake just goes round the loop again.
            l.ev_cv.wait(lk);
            continue;
        }
        if (std::chrono::steady_clock::now() < l.next_attempt) {
            l.ev_cv.wait_until(lk, l.next_attempt);
            continue;
        }
        // The flag gives each attempt one RECONNECTING; without it the loop would announce forever
        // and never connect.
        if (!l.announced) {
            // Delivered before the attempt starts.
            l.announced = true;
            push_event(l, VESK_STATE_RECONNECTING, l.loss_reason);
            continue;
        }
        lk.unlock();
        const int rc = attempt_reconnect(c);
        lk.lock();
        l.announced = false;
        if (rc == 0) continue;  // on_logged_in cleared the schedule
        ++l.attempt;
        // Counted from the end of the failed attempt. With a large enough cap, the wait is 250 to
        // 500 ms after the loss and 500 to 1000 ms after the first failure.
        l.next_attempt = std::chrono::steady_clock::now() + backoff(l, l.attempt);
    }
}

// Caller holds ev_mtx.
void ensure_thread(vesk_client_s *c) {
    Lifecycle &l = life(c);
    // The thread runs until stopping is set, so a joinable thread means one is already serving
    // this record.
    if (!l.thread.joinable() && !l.stopping) l.thread = std::thread(lifecycle_thread, c);
}

}  // namespace

namespace {

// Runs change on the record's lifecycle state under ev_mtx, then wakes the thread.
template <class Change>
void update(vesk_client_s *c, Change change) {
    // The caller must not hold ev_mtx, which is not recursive.
    Lifecycle &l = life(c);
    {
        std::lock_guard<std::mutex> g(l.ev_mtx);
        change(l);
    }
    l.ev_cv.notify_all();
}

}  // namespace

void emit(vesk_client_s *c, int state, int reason) {
    update(c, [&](Lifecycle &l) { push_event(l, state, reason); });
}

void on_link_lost(vesk_client_s *c, int reason) {
    update(c, [&](Lifecycle &l) {
        push_event(l, VESK_STATE_LOST, reason);
        // A further loss while a reconnect is due keeps the backoff reached so far, and a client
        // its caller has closed is not reconnected.
        if (l.reconnect_on && !l.reconnect_due && !l.closed) {
            l.reconnect_due = true;
            l.loss_reason = reason;
            l.attempt = 0;
            l.announced = false;
            l.next_attempt = std::chrono::steady_clock::now() + backoff(l, 0);
        }
    });
}

void on_logged_in(vesk_client_s *c) {
    update(c, [](Lifecycle &l) {
        push_event(l, VESK_STATE_LOGGED_IN, VESK_REASON_NONE);
        // Also reached from a caller's own connect, which thereby calls off a pending automatic
        // attempt.
        l.reconnect_due = false;
        l.attempt = 0;
    });
}

void on_connecting(vesk_client_s *c) {
    update(c, [](Lifecycle &l) {
        push_event(l, VESK_STATE_CONNECTING, VESK_REASON_NONE);
        // Lets a later loss schedule reconnection again after an earlier close.
        l.closed = false;
    });
}

// Leaves reconnect_due as it is: a failed automatic attempt is retried, while a failed first
// connect by the caller starts no retries.
void on_connect_failed(vesk_client_s *c, int reason) {
    update(c, [&](Lifecycle &l) {
        push_event(l, VESK_STATE_LOST, reason);
        l.loss_reason = reason;
    });
}

// Close calls this before it takes connect_mtx, so an attempt waiting for that lock finds nothing
// due and gives up.
void on_closing(vesk_client_s *c) {
    update(c, [](Lifecycle &l) {
        l.closed = true;
        l.reconnect_due = false;
        l.live_stream[0] = l.live_stream[1] = -1;
    });
}

// Must finish before the record is freed, as the thread uses it; the join also waits out a running
// attempt and the delivery of queued events.
void stop_lifecycle(vesk_client_s *c) {
    update(c, [](Lifecycle &l) { l.stopping = true; });
    Lifecycle &l = life(c);
    if (l.thread.joinable()) l.thread.join();
}

int failure_reason(int rc) {
    switch (rc) {
        case VESK_ERR_USER_LIMIT:
        case VESK_ERR_LOGIN:
            return VESK_REASON_REFUSED;
        case VESK_ERR_TIMEOUT:
            return VESK_REASON_TIMED_OUT;
        default:
            return VESK_REASON_CLOSED_BY_DEVICE;
    }
}

void note_live_request(vesk_client_s *c, int channel, int stream) {
    if (channel < 0 || channel > 1) return;
    Lifecycle &l = life(c);
    std::lock_guard<std::mutex> g(l.ev_mtx);
    l.live_stream[channel] = stream;
}

// The channel is found through live_id, so this has to run before that entry is cleared.
void note_live_stop(vesk_client_s *c, int live_id) {
    Lifecycle &l = life(c);
    std::lock_guard<std::mutex> g(l.ev_mtx);
    for (int ch = 0; ch < 2; ++ch)
        if (c->live_id[ch] == live_id) l.live_stream[ch] = -1;
}

}  // namespace vesk

extern "C" {

VESK_API int vesk_client_capi_set_command_deadline(vesk_client_s *client, int ms) {
    if (!client) return VESK_ERR_FAILED;
    if (ms < 0) return vesk::kBadArgument;
    // Kept for later sessions too: connect_and_login applies it to each new handle.
    vesk::life(client).deadline_ms.store(ms);
    const int32_t h = vesk::client_handle(client);
    if (h >= 0) (void)devlink_set_command_deadline(h, ms);
    return 0;
}

VESK_API int vesk_client_capi_get_command_deadline(vesk_client_s *client) {
    return client ? vesk::life(client).deadline_ms.load() : -1;
}

VESK_API int vesk_client_capi_set_stall_limit(vesk_client_s *client, int ms) {
    if (!client) return VESK_ERR_FAILED;
    if (ms < 0) return vesk::kBadArgument;
    // A transfer already under way keeps the limit it read when its watch was made.
    vesk::life(client).stall_limit_ms.store(ms);
    return 0;
}

VESK_API int vesk_client_capi_get_stall_limit(vesk_client_s *client) {
    return client ? vesk::life(client).stall_limit_ms.load() : -1;
}

VESK_API int vesk_client_capi_cancel(vesk_client_s *client) {
    if (!client) return VESK_ERR_FAILED;
    vesk::Lifecycle &l = vesk::life(client);
    {
        std::lock_guard<std::mutex> g(l.wait_mtx);
        // Raising a counter ends the transfers now being watched, yet needs no reset before the
        // next one. Changing it under wait_mtx keeps a waiter from missing the wake.
        ++l.cancel_gen;
    }
    l.wait_cv.notify_all();
    return 0;
}

VESK_API int vesk_client_capi_set_state_callback(vesk_client_s *client, vesk_state_callback cb, void *user_data) {
    if (!client) return VESK_ERR_FAILED;
    try {
        vesk::Lifecycle &l = vesk::life(client);
        std::lock_guard<std::mutex> g(l.ev_mtx);
        l.state_cb = cb;
        l.state_user = user_data;
        // Events still queued are discarded with the callback; the thread stays and can serve
        // reconnection.
        if (!cb) l.events.clear();
        if (cb) vesk::ensure_thread(client);
        return 0;
    } catch (...) {
        return VESK_ERR_FAILED;  // no thread could be started
    }
}

VESK_API int vesk_client_capi_set_reconnect(vesk_client_s *client, bool on, int backoff_cap_ms) {
    if (!client) return VESK_ERR_FAILED;
    if (backoff_cap_ms < 0) return vesk::kBadArgument;
    try {
        vesk::Lifecycle &l = vesk::life(client);
        {
            std::lock_guard<std::mutex> g(l.ev_mtx);
            l.reconnect_on = on;
            // 0 selects the default cap.
            l.backoff_cap_ms = backoff_cap_ms > 0 ? backoff_cap_ms : VESK_DEFAULT_BACKOFF_CAP_MS;
            // Drops a pending attempt; switching on again waits for the next loss.
            if (!on) l.reconnect_due = false;
            if (on) vesk::ensure_thread(client);
        }
        l.ev_cv.notify_all();
        return 0;
    } catch (...) { return VESK_ERR_FAILED; }
}

// Values outside the list give UNKNOWN, not null; the texts are literals and must not be freed.
VESK_API const char *vesk_state_name(int state) {
    switch (state) {
        case VESK_STATE_CONNECTING:
            return "CONNECTING";
        case VESK_STATE_LOGGED_IN:
            return "LOGGED_IN";
        case VESK_STATE_LOST:
            return "LOST";
        case VESK_STATE_RECONNECTING:
            return "RECONNECTING";
        case VESK_STATE_CLOSED:
            return "CLOSED";
        default:
            return "UNKNOWN";
    }
}

VESK_API const char *vesk_reason_name(int reason) {
    switch (reason) {
        case VESK_REASON_NONE:
            return "NONE";
        case VESK_REASON_REFUSED:
            return "REFUSED";
        case VESK_REASON_UNREACHABLE:
            return "UNREACHABLE";
        case VESK_REASON_TIMED_OUT:
            return "TIMED_OUT";
        case VESK_REASON_CLOSED_BY_DEVICE:
            return "CLOSED_BY_DEVICE";
        case VESK_REASON_CLOSED_BY_CALLER:
            return "CLOSED_BY_CALLER";
        default:
            return "UNKNOWN";
    }
}

}  // extern "C"
