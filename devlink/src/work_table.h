// The table of work sessions both transports keep: slot claim and release,
// one receive thread per channel record, the status thread that sweeps ended
// sessions, and the close path.  What differs between the transports (how a
// packet is waited for, how a session is woken and ended, how bytes move) is
// the transport's LinkIo and its read and write functions.  Internal.
//
// Threads: one receive thread per used channel record of an open session
// (it runs the session core's recv callback), and one status thread per
// started table (it sweeps ended sessions every 200 ms or when a receive
// thread ends, and runs the close callback, and with it the disconnect
// callback, for them).
//
// Who reads a connection (transports whose LinkIo says callers_read: both):
// whoever holds the record's read turn.  Normally that is the
// receive thread.  A caller whose command is in flight announces itself
// (caller_waits) and, when it finds the turn free, reads the connection
// itself (caller_read): every packet goes through the same recv callback the
// receive thread runs (answers to the answer store, stream and other data to
// the data callback, file blocks to the file receivers, in the order they
// came), and the caller stops as soon as its own answer is stored.  The answer
// thus reaches its caller with the one wake-up of the caller's own poll, where
// a hand-over from the receive thread costs a second one.  Meanwhile the
// receive thread parks: while a caller is announced and for kLinger to twice
// that after the last one left, so that the next command of a burst finds the
// turn free.
// Then it takes the turn back and waits for packets as before.  A caller that
// finds the turn taken (the receive thread is inside its wait) waits for the
// turn: the receive thread hands over what it reads (the answer, if that
// comes first) and parks as soon as it leaves the turn, so the caller's next
// look finds its answer in the store or the turn free.  Waiting for the
// store instead kept the receive thread reading for the next command too
// (it could not park while a caller waited), and so on for every command of
// a burst, each paying the hand-over.  The quiet-period counts (the ~1 s drop of a session that
// never sent anything, the ~8 s silence drop) are kept per record and counted
// by whoever holds the turn; a caller that finds the link failed marks the
// record, and the receive thread ends on it as if it had failed itself.
//
// Locks: the start-up lock (start, stop) and the work-session lock (every
// change to the table: open, close, the sweep).  The work-session lock is
// taken before the session core's write lock of a slot (a transport's
// end_session may take it) and is held while the close callback runs.  The
// read turn of a record is taken after the session core's command lock (by a
// caller) and after the work-session lock (by the close, which takes it so
// that no caller is inside the connection when it is released); a holder of
// the read turn takes only the answer store's lock, the file-table lock and
// the write locks (through the callbacks), never the work-session lock.  The
// park lock of a record is a leaf.  The running, finished and close-request
// words, the session and the handle are atomics: written by one thread,
// polled by another.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "transport.h"

namespace devlink {

struct alignas(kCacheLine) ChannelRecord {
    int32_t parent_id = 0;
    int32_t channel_index = 0;
    std::atomic<int32_t> session_id{-1};  // the transport's session (the socket for direct TCP)
    int32_t session_ch = 0;
    int32_t mode = 0;
    std::atomic<int> running{0};
    std::thread thread;
    std::atomic<int> finished{0};
    std::atomic<int> close_request{0};
    // Bytes read before the packet reader asked for them, handed out first by
    // the next read: [ahead_pos, ahead_len) of ahead.  Guarded by read_turn
    // (the packet reader runs on its holder).
    std::vector<uint8_t> ahead;
    size_t ahead_pos = 0, ahead_len = 0;

    // The right to read the connection (see the top of this file).
    std::timed_mutex read_turn;
    // Quiet periods left before the session is dropped, and whether any
    // packet came yet.  Guarded by read_turn; reset at open.
    int auth_left = 0, silence_left = 0;
    bool got_packet = false;

    // Where the receive thread parks while callers read.  A caller only
    // counts itself in and out (no lock, no clock, no wake-up: the parked
    // thread looks again every kLinger); park_mtx guards the hand-over of a
    // close or a failed link, which wake it at once.
    std::mutex park_mtx;
    std::condition_variable park_cv;
    std::atomic<int> callers{0};           // callers with a command in flight on this record
    std::atomic<uint32_t> caller_runs{0};  // commands begun and ended on this record so far
    uint32_t runs_seen = 0;                // caller_runs at the receive thread's last look; its own
    std::atomic<bool> link_failed{false};  // a caller's read failed: the receive thread ends; set under park_mtx

    size_t ahead_waiting() const { return ahead_len - ahead_pos; }
    // Moves up to n read-ahead bytes to dst; returns how many.
    size_t take_ahead(void *dst, size_t n);
};

struct WorkSession {
    std::atomic<int32_t> handle{0};
    ChannelRecord ch[kChannels];
};

// What a transport does its own way.  Every call but release and wake runs
// with the work-session lock held or on the channel's own receive thread.
class LinkIo {
public:
    // Receive thread: waits up to one quiet period for a packet to begin on ch.
    // 1: a packet can be read now, 0: the period passed quietly, -1: the link failed.
    virtual int wait_packet(ChannelRecord &ch) = 0;
    // Wakes a receive thread blocked on ch's session (a close was asked for).
    virtual void wake(const ChannelRecord &ch) = 0;
    // Ends a session that no record holds.
    virtual void release(int32_t session) = 0;
    // Ends the session of a record whose receive threads have been joined;
    // ch0 is its first channel record.  Work-session lock held.
    virtual void end_session(ChannelRecord &ch0, int32_t session) = 0;
    // Receive thread: names the thread for a debugger and top -H.
    virtual void name_thread(const ChannelRecord &ch) = 0;
    // Whether a caller may read the connection itself while its command is
    // in flight (the read turn, see the top of this file).
    virtual bool callers_read() const { return false; }
    // Like wait_packet, but waits at most ms (up to one quiet period); only
    // asked of transports whose callers read.
    virtual int wait_packet_for(ChannelRecord &ch, int /*ms*/) { return wait_packet(ch); }
    // The length of one quiet period of wait_packet, in ms.
    virtual int quiet_ms() const { return 100; }

protected:
    ~LinkIo() = default;
};

// The table's fixed shape for one transport.
struct TableShape {
    int32_t type;  // DS_P2P_* in every descriptor
    int first_record, last_record;
    int channels;               // channel records used per session, one receive thread each
    int32_t handle_base;        // added to the running counter (1000..99999)
    size_t read_ahead;          // bytes of read-ahead buffer per channel record
    int auth_waits;             // quiet periods before a session that sent nothing is dropped; 0: never
    int silence_waits;          // quiet periods in a row before a session is dropped; 0: never
    const char *status_thread;  // its thread name
};

class WorkTable {
public:
    WorkTable(const TableShape &shape, LinkIo &io) : shape_(shape), io_(io) {}
    WorkTable(const WorkTable &) = delete;
    WorkTable &operator=(const WorkTable &) = delete;

    // Serialises start and stop; start and stop are called with it held.
    std::mutex &startup_lock() { return startup_lock_; }
    bool started() const { return started_; }
    // Clears the table and starts the status thread.  0 or -1.
    int start(const TransportCallbacks &cbs);
    // Stops the status thread and ends every open session, each with its
    // close callback, so no receive thread outlives the transport.
    void stop();

    // Claims a free record for an opened session, installs the session core's
    // callbacks and starts the receive threads.  The handle, or -1 with the
    // session ended.
    int open(int32_t session, const SessionCallbacks *cbs);
    // Asks the session's receive threads to end and sweeps it.  0 or -1.
    int close(const ds_session *d);
    int lookup(int handle, ds_session *out);

    // The channel record a descriptor names, or nullptr.
    ChannelRecord *record(const ds_session *d);
    // The record a read goes to: the one the receive loop put in the
    // descriptor, or the one it names.
    ChannelRecord *reader(ds_session *d) { return d->link ? static_cast<ChannelRecord *>(d->link) : record(d); }
    // The same, only while the descriptor's handle still names the session.
    ChannelRecord *writable(const ds_session *d);
    int32_t handle_of(int parent_id) const { return records_[parent_id].handle.load(); }

    // A caller's command on d's session is in flight (on) or over (off); the
    // receive thread parks while one is, and for kLinger to 2 x kLinger after
    // the last one.  Only for transports whose callers read; otherwise nothing.
    void caller_waits(const ds_session *d, bool on);
    // On a caller whose command is in flight: when the read turn is free,
    // waits up to max_ms (at most one quiet period) for a packet and hands it
    // to the session core's recv callback, as the receive thread would.
    // When the turn is taken, waits up to max_ms (at most kTurnWaitMs) for
    // it to be left and reads nothing: the answer may be what its holder
    // read.  1: a packet was handled; 0: none came, or the turn was waited
    // for (look at the answer store); -1: nothing was read (the transport
    // keeps its receive threads reading, the session is ending or its link
    // just failed): wait for the answer store's hand-over.
    int caller_read(const ds_session *d, int max_ms);

    // How often a parked receive thread looks whether callers are still busy:
    // it takes the connection back at the first look that finds none in flight
    // and none begun or ended since the look before.
    static constexpr std::chrono::milliseconds kLinger{2};
    // The longest a caller waits for a taken turn before it looks at the
    // session again (that it is still open, the caller's deadline).
    static constexpr int kTurnWaitMs = 10;

private:
    void receive_thread(WorkSession *ws, ChannelRecord *ch);
    void receive_loop(WorkSession &ws, ChannelRecord &ch);
    int read_step(ChannelRecord &ch, ds_session &d, int max_ms);
    bool park(ChannelRecord &ch);
    static void rouse(ChannelRecord &ch);
    static void reset_counts(ChannelRecord &ch, const TableShape &shape);
    void status_thread();
    void kick_status_thread();
    void close_locked(WorkSession &ws);
    int sweep_locked();
    bool ended(const WorkSession &ws) const;
    bool free(const WorkSession &ws) const;
    void describe(const WorkSession &ws, const ChannelRecord &ch, ds_session *out) const;

    const TableShape shape_;
    LinkIo &io_;
    std::mutex startup_lock_;
    std::mutex ws_lock_;
    bool started_ = false;  // guarded by startup_lock_
    WorkSession records_[kMaxSlots];
    int counter_ = 1000;  // guarded by ws_lock_
    TransportCallbacks cbs_;

    std::mutex status_mutex_;
    std::condition_variable status_cv_;
    bool status_run_ = false;   // guarded by status_mutex_
    bool status_kick_ = false;  // a receive thread ended: sweep now
    std::thread status_thread_;
};

}  // namespace devlink
