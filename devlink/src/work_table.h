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
// Locks: the start-up lock (start, stop) and the work-session lock (every
// change to the table: open, close, the sweep).  The work-session lock is
// taken before the session core's write lock of a slot (a transport's
// end_session may take it) and is held while the close callback runs.  The
// running, finished and close-request words, the session and the handle are
// atomics: written by one thread, polled by another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "transport.h"

namespace devlink {

struct ChannelRecord {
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
    // the next read: [ahead_pos, ahead_len) of ahead.  Only the channel's own
    // receive thread touches them (the packet reader runs on it).
    std::vector<uint8_t> ahead;
    size_t ahead_pos = 0, ahead_len = 0;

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

protected:
    ~LinkIo() = default;
};

// The table's fixed shape for one transport.
struct TableShape {
    int32_t type;               // DS_P2P_* in every descriptor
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
    ChannelRecord *reader(ds_session *d) {
        return d->link ? static_cast<ChannelRecord *>(d->link) : record(d);
    }
    // The same, only while the descriptor's handle still names the session.
    ChannelRecord *writable(const ds_session *d);
    int32_t handle_of(int parent_id) const { return records_[parent_id].handle.load(); }

private:
    void receive_thread(WorkSession *ws, ChannelRecord *ch);
    void receive_loop(WorkSession &ws, ChannelRecord &ch);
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
