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
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

}  // namespace vesk
