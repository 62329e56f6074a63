// Session core: the table of 48 session slots, packet send and receive, the
// request/answer mechanism and heartbeats.  Internal to devlink.
//
// Threads
//   caller threads      connect, close, commands (client_send_command).  A
//                       caller whose command is in flight on a direct
//                       connection reads that connection itself while the
//                       receive thread has left it the read turn
//                       (work_table.h): it runs ds_client_recv for every
//                       packet until its own answer is stored, so on its
//                       thread run the answer store, and for the packets
//                       that come before the answer the data callback and
//                       the file receivers, in arrival order
//   receive thread      one per direct connection (p2p_self): ds_client_recv,
//                       the answer store, the data callback, the file
//                       receivers, whenever no caller reads; it parks while
//                       one does and for 2 to 4 ms after the last one
//   status thread       one per started direct transport: sweeps ended
//                       connections every 200 ms and runs ds_client_close and
//                       with it the disconnect callback
//   heartbeat thread    send_alive_packet_data_thrd, every 3 s
//   upload threads      one per running upload (file transfer)
//
// Locks, in the order they may be taken
//   command lock (slot)        one exchange per session: held by a command for
//                              its whole request, wait and copy-out
//   answer lock (slot)         taken inside client_send_command
//   read turn (record)         a caller takes it only by trying, while it
//                              waits for its answer; its holder takes
//                              answer_mtx, the file-table lock and write
//                              locks (through ds_client_recv), never the
//                              work-session lock, which the close takes
//                              before the read turn
//   write lock (slot, channel) one packet's header and pieces go out together;
//                              the heartbeat only tries it for 1 ms
// and, for file transfers and close: command lock, file lock, file-table lock.
// The work-session lock of the direct transport is taken before a write lock
// (close) and is held while the disconnect callback runs.  The answer_mtx of a
// slot is a leaf lock: it only guards the hand-over of one answer.
//
// Command deadline (devlink_set_command_deadline): a command whose answer has
// not come within the slot's deadline gives up with DEVLINK_ERR_TIMEOUT, and
// its CommandScope closes the session before it releases the command lock
// (a late answer could otherwise be taken for the next command's).  That close
// runs with the command lock held and no other lock: the file lock and the
// file-table lock of a transfer command are released first (they are scoped
// inside the CommandScope), and nothing that holds the work-session lock ever
// waits for a command lock, so the order command lock -> work-session lock ->
// (write lock, answer_mtx, file lock, file-table lock) holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devlink.h"

namespace devlink {

constexpr int kMaxSlots = DEVLINK_MAX_SESSIONS;
constexpr int kFirstDirectSlot = 24;
constexpr int kChannels = 3;
constexpr size_t kAnswerPad = 1024;  // zero bytes kept after every stored answer
// Per-session state that its own threads change all the time starts on a
// cache line of its own, so sessions on different cores do not share lines.
constexpr size_t kCacheLine = 64;

// Descriptor passed between the session core and the transports.
struct ds_session {
    int32_t handle = -1;
    int32_t parent_id = -1;
    int32_t channel_index = 0;
    int32_t session_id = -1;  // the socket for direct TCP
    int32_t session_ch = 0;
    void *link = nullptr;  // the transport's channel record, set on receive
    int32_t type = DS_P2P_SELF;
};

// Callbacks installed for a session before its transport delivers anything.
struct SessionCallbacks {
    devlink_data_cb data = nullptr;
    devlink_disconnect_cb disconnect = nullptr;
    void *user = nullptr;
};

struct alignas(kCacheLine) client_info {
    int32_t parent_id = 0;
    std::atomic<int> accept{0};

    std::mutex answer_lock;  // serialises client_send_command on the slot

    // Hand-over of one answer from the reading thread (the receive thread, or the
    // requester itself while it holds the read turn) to the requester.
    std::mutex answer_mtx;
    std::condition_variable answer_cv;
    int waiting = 0;                  // guarded by answer_mtx
    bool answer_failed = false;       // no answer: the store could not keep it, or the session ended
    std::vector<uint8_t> answer_buf;  // payload + kAnswerPad zero bytes
    size_t answer_len = 0;            // payload bytes received
    size_t answer_dirty = 0;          // leading bytes of answer_buf that may be non-zero

    SessionCallbacks cb;  // written at accept and at close, read by the receive thread in between

    // Command deadline in ms (0: wait without limit); reset at accept.
    std::atomic<int> deadline_ms{0};
    // Why the session is being closed (DEVLINK_END_*): written before a close
    // that devlink or the caller starts, read on the closing thread.
    std::atomic<int> end_cause{DEVLINK_END_LINK};
};

// Whole-library state of the session core.
bool core_initialised();
int core_transport_type();  // the type given at start-up

// Slot access; nullptr outside 0..47.
client_info *slot(int parent_id);
std::mutex *command_lock(int parent_id);
std::timed_mutex *write_lock(int parent_id, int channel);
std::mutex &file_lock();

// Transport callbacks (given to the transport at start-up).
int ds_client_connect(const ds_session *d, const SessionCallbacks *cbs);
int ds_client_recv(ds_session *d);
int ds_client_close(ds_session *d);

int client_command_process(const ds_session *d, uint32_t command, const uint8_t *data, size_t len);

// Sends one packet: header and both pieces under the channel's write lock, in
// one write (a small packet copied into one piece, a larger one gathered).
// 0 or -1.
int ds_client_send_packet(const ds_session *d, uint16_t type, uint32_t command, const void *p1, int l1, const void *p2,
                          int l2);
int ds_client_send_alive_packet(const ds_session *d);

// 0 and the descriptor and slot, or -1.
int client_ds_get_client_info_by_handle(int handle, ds_session *d, client_info **info);

// Told once a request has been written (0) or its write has failed (-1),
// before the wait for the answer begins.  Runs on the requesting thread with
// the command and answer locks held: it may only hand the news on.
struct SentNotice {
    void (*fn)(void *ctx, int result) = nullptr;
    void *ctx = nullptr;
};

// One request/answer exchange; the caller holds the command lock.  0 once the
// answer is stored, -1 when the send failed or the session ended,
// DEVLINK_ERR_TIMEOUT when the slot's deadline passed first (the caller then
// closes the session: CommandScope does).
int client_send_command(client_info *info, const ds_session *d, uint32_t command, const void *req, int req_len,
                        const void *extra, int extra_len, SentNotice sent = {});

// A command's exchange, as every client_*_req runs it: looks the handle up and
// holds the slot's command lock for the object's lifetime.
class CommandScope {
public:
    explicit CommandScope(int handle);
    // Closes the session when the exchange passed its deadline.
    ~CommandScope();
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;

    bool ok() const { return info_ != nullptr; }
    // 0 once answered, DEVLINK_ERR_TIMEOUT past the deadline, -1 otherwise.
    // Call at most once per scope.
    [[nodiscard]] int send(uint32_t command, const void *req, size_t req_len, const void *extra = nullptr,
                           size_t extra_len = 0);

    // The stored answer; valid until the scope ends.
    const uint8_t *answer() const { return info_->answer_buf.data(); }
    size_t answer_len() const { return info_->answer_len; }
    // 32-bit word i of the answer; 0 past what was received.
    int32_t word(size_t i) const;
    int32_t ret_code() const { return word(0); }
    // Copies min(received - offset, size) bytes from the answer at offset into
    // dst and zero-fills the rest of dst.  Returns the bytes copied.
    size_t copy_out(void *dst, size_t size, size_t offset = 0) const;

    const ds_session &session() const { return desc_; }
    client_info *info() const { return info_; }

private:
    ds_session desc_{};
    client_info *info_ = nullptr;
    bool expired_ = false;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace devlink
