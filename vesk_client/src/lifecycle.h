// The SDK's private part of a client record: its time limits, the
// cancellation of its transfers, its state events and its automatic
// reconnection.  Not installed.
//
// Threads and locks of one record
// -------------------------------
//   Caller threads run the device operations.  The lifecycle thread
//   ("vesk-lifecycle", started by the first state callback or reconnect
//   setting, joined by vesk_client_capi_free) delivers the state events and
//   runs the automatic reconnects.  devlink's threads run the disconnect
//   callback, which only queues an event.
//   connect_mtx   serialises connect, reconnect and close of the record (caller
//                 threads and the lifecycle thread); taken before ev_mtx.
//   ev_mtx        guards the event queue, the callback, the reconnect settings
//                 and schedule and the streams to restore; a leaf lock, never
//                 held while devlink or a callback runs.
//   wait_mtx      guards cancel_gen; a leaf lock held only around a wait.
// Lock order: connect_mtx -> devlink's locks (connect, commands, close) ->
// ev_mtx.  ev_mtx comes last because the disconnect callback takes it while
// devlink holds its session table; the lifecycle thread therefore never holds
// ev_mtx while it calls devlink or the state callback.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "vesk_client.h"

namespace vesk {

struct StateEvent {
    int state;
    int reason;
};

struct Lifecycle {
    std::atomic<int> deadline_ms{0};
    std::atomic<int> stall_limit_ms{VESK_DEFAULT_STALL_LIMIT_MS};

    std::mutex wait_mtx;
    std::condition_variable wait_cv;
    uint64_t cancel_gen = 0;  // guarded by wait_mtx; raised by every cancel

    std::mutex connect_mtx;

    std::mutex ev_mtx;
    std::condition_variable ev_cv;
    std::deque<StateEvent> events;                       // guarded by ev_mtx
    vesk_state_callback state_cb = nullptr;              // guarded by ev_mtx
    void *state_user = nullptr;                          // guarded by ev_mtx
    bool reconnect_on = false;                           // guarded by ev_mtx
    int backoff_cap_ms = VESK_DEFAULT_BACKOFF_CAP_MS;    // guarded by ev_mtx
    bool reconnect_due = false;                          // guarded by ev_mtx: a lost link waits for a reconnect
    int loss_reason = VESK_REASON_NONE;                  // guarded by ev_mtx: why the link went
    int attempt = 0;                                     // guarded by ev_mtx: automatic attempts since the loss
    bool announced = false;                              // guarded by ev_mtx: RECONNECTING of this attempt queued
    std::chrono::steady_clock::time_point next_attempt;  // guarded by ev_mtx
    int live_stream[2] = {-1, -1};             // guarded by ev_mtx: stream of each channel's live request, -1 none
    std::mt19937 rng{std::random_device{}()};  // guarded by ev_mtx: back-off jitter
    bool closed = false;                       // guarded by ev_mtx: closed by the caller since its last connect
    bool stopping = false;                     // guarded by ev_mtx: the thread ends
    std::thread thread;                        // started under ev_mtx, joined by free
};

// Every record vesk_client_capi_alloc hands out is one of these.
struct ClientRecord : vesk_client_s {
    ClientRecord() : vesk_client_s{} {}
    Lifecycle life;
};

inline Lifecycle &life(vesk_client_s *c) { return static_cast<ClientRecord *>(c)->life; }

// ---- transfers (lifecycle.cpp) ----------------------------------------

// Watches one transfer's loop: its cancellation and its stall limit.
class TransferWatch {
public:
    explicit TransferWatch(vesk_client_s *c);
    // Waits up to period, less when the stall limit comes sooner; false when
    // the transfer was cancelled (at once, whatever is left of the period).
    [[nodiscard]] bool wait(std::chrono::milliseconds period);
    // Notes a progress measure; true when it has not changed for longer than
    // the stall limit (never with limit 0).
    [[nodiscard]] bool stalled(int64_t progress);
    bool cancelled();

private:
    Lifecycle &life_;
    uint64_t gen_;
    int limit_ms_;
    int64_t last_progress_ = -1;
    std::chrono::steady_clock::time_point last_change_;
};

// ---- connection events (lifecycle.cpp) --------------------------------

// Queues a state event for the lifecycle thread (dropped when no callback is set).
void emit(vesk_client_s *c, int state, int reason);
// The session of a logged-in record was lost (disconnect callback, any
// thread): the event, and a reconnect when it is switched on.
void on_link_lost(vesk_client_s *c, int reason);
// A connect of the caller or of the lifecycle thread logged in: no reconnect is due.
void on_logged_in(vesk_client_s *c);
// A connect of the caller starts (CONNECTING; a close before it no longer holds).
void on_connecting(vesk_client_s *c);
// A connect of either ended without a login, for this reason.
void on_connect_failed(vesk_client_s *c, int reason);
// The caller closes the record: no reconnect from here on, nothing to restore.
void on_closing(vesk_client_s *c);
// Ends and joins the lifecycle thread (free).
void stop_lifecycle(vesk_client_s *c);
// The reason a refused or failed login stands for.
int failure_reason(int rc);
// Live requests to restore after an automatic reconnect.
void note_live_request(vesk_client_s *c, int channel, int stream);
void note_live_stop(vesk_client_s *c, int live_id);

// ---- frame.cpp ----------------------------------------------------------

// Closes a session the record still holds, then connects and logs in;
// automatic: the lifecycle thread's attempt (no CONNECTING event).  The
// caller holds connect_mtx.
int reconnect_record(vesk_client_s *c, const char *what, bool automatic);

}  // namespace vesk
