// p2p_service.h -- the relay and the device side of the stand-in peer-to-peer
// service whose client side is ppcs_api.h.
//
// Pieces
//   Relay               a loopback TCP server (a thread of a test, or the
//                       p2p_relay program) where devices register under their
//                       device ID and clients ask for a device by ID.
//   DeviceRegistration  a device's standing registration: keeps a control
//                       connection to the relay, re-registers every second
//                       after the relay was lost, and hands every session a
//                       client opens to the device as a Link.
//   Link                one end of a session: three channels of ordered bytes.
//                       The client's PPCS_* handles are Links too.
//
// Wire (all integers little-endian; nothing here is the vendor's format)
//   hello      "P2PS" u8 kind (1 register, 2 connect, 3 attach) u8[3] 0,
//              u32 realm length, u32 id length, realm bytes, id bytes
//   reply      i32 result (0, or a PPCS error: -6 not online, -4 bad id, ...)
//   incoming   relay -> device control connection: u32 session token; the
//              device answers with an attach hello whose id is the token in
//              decimal, on a new connection
//   frame      after both replies, end to end: u8 channel, u8 0, u16 0,
//              u32 length, then length bytes (at most kMaxFrame)
//
// Device IDs and service strings are never logged; show_id() masks an ID for
// messages.  Only addresses in 127.0.0.0/8 are accepted anywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace p2p_service {

constexpr int kChannels = 3;
constexpr uint32_t kMaxFrame = 64 * 1024;
constexpr size_t kMaxIdLen = 63;
constexpr size_t kMaxRealmLen = 511;
constexpr uint16_t kDefaultRelayPort = 32100;
constexpr int kAttachWaitMs = 5000;  // a registered device must take a session within this

struct Endpoint {
    std::string address;  // dotted IPv4 in 127.0.0.0/8
    uint16_t port = 0;
};

// "A.B.C.D:PORT" with A = 127 and PORT 1..65535, or nothing.
std::optional<Endpoint> parse_endpoint(const std::string &text);
std::string to_string(const Endpoint &e);
// The relay the environment names (DEVLINK_P2P_RELAY), else the build default.
std::optional<Endpoint> relay_from_settings();
// Printable, no blanks, 1..kMaxIdLen characters.
bool valid_device_id(const std::string &id);
// An ID for a log line: its first two characters and a fixed mask.
std::string show_id(const std::string &id);

// --- pure codec (tested by bytes) ---
enum class HelloKind : uint8_t { reg = 1, connect = 2, attach = 3 };
struct Hello {
    HelloKind kind = HelloKind::connect;
    std::string realm;
    std::string id;
};
constexpr size_t kHelloHead = 16;
constexpr size_t kFrameHead = 8;
std::vector<uint8_t> encode_hello(const Hello &h);
// The two lengths of a hello head, or nothing for a bad head (magic, kind, sizes).
struct HelloSizes {
    HelloKind kind;
    uint32_t realm_len, id_len;
};
std::optional<HelloSizes> decode_hello_head(const uint8_t head[kHelloHead]);
void encode_frame_head(uint8_t channel, uint32_t len, uint8_t out[kFrameHead]);
// Channel and length, or nothing for a channel above 2 or an oversized frame.
std::optional<std::pair<uint8_t, uint32_t>> decode_frame_head(const uint8_t head[kFrameHead]);

// One end of a session.  Thread-safe; owns its socket and two threads
// (reader, writer), joined by close() or the destructor.
//
// Bytes move with as few copies and hand-overs as the socket allows: a write
// whose frames the socket takes at once is sent by the writing thread itself
// (head and data gathered in one sendmsg, no copy); only what the socket does
// not take is queued for the writer thread.  Small frames are received with
// the bytes around them in one recv, a large one's data straight into the
// block the channel keeps, so every received byte is copied once before
// read() hands it out.
//
// Who reads the socket (the lead): one thread at a time, which sorts every
// frame into its channel in the order the frames came.  A thread waiting in
// read() for bytes that have not come takes the lead itself when it is free,
// or asks the thread that holds it for it when that thread only waits for
// the socket (it steps aside at once; the newest such waiter gets it), so
// that an answer wakes the thread that waits for it directly.  When no
// read() waits, the reader thread holds the lead, but only once no reading
// thread has waited for the peer for kLinger: a thread that waits for an
// answer tends to send and wait again at once, and each taking the lead back
// from the reader thread would cost two wake-ups (this mirrors the direct
// transport's parked receive thread).  Reads of bytes that are already
// there (a bulk stream) do not count, so the reader thread keeps taking
// such a stream in while its reader consumes it.  A reading thread that
// leads sorts other channels' frames into their buffers as the reader thread
// would and wakes their readers; it never waits for room in a full channel
// (it leaves the frame to the reader thread and waits as a follower), and
// it gives the lead up before read() returns.  With a sink, only the reader
// thread leads.
//
// Locks: sink_mtx_ is held by the leader while it hands bytes on (and by
// set_sink), so a sink sees every byte once and in order; send_mtx_ is held
// by whoever puts bytes on the socket (the writer
// thread for a batch, a writing thread that got it with try_lock); mtx_ guards
// the channel buffers, the write queue, the lead and the state; the
// demultiplexing state (dx_) belongs to the leader.  Order: sink_mtx_ or
// send_mtx_ before mtx_.  mtx_ is never held during socket I/O; a writing thread never waits
// for send_mtx_, so write() never blocks on the network.
class Link {
public:
    explicit Link(int fd);  // takes the connected socket; call start() next
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    bool start();  // false: threads could not be made (the link is closed)
    // The PPCS_* results: see ppcs_api.h.
    int check_buffer(int channel, unsigned *write_size, unsigned *read_size);
    int read(int channel, void *data, int *size, unsigned timeout_ms);
    int write(int channel, const void *data, int size);
    // Ends the session (state -14 unless it had already ended) and joins the threads.
    void close();
    int state() const;  // 0 open, else the session's end (-12, -13, -14)
    // Waits until some channel has bytes to read or the link ends; true if data is waiting.
    bool wait_readable(unsigned timeout_ms);
    // Waits until fewer than limit bytes of channel wait to be sent, or the
    // link ends; true when below the limit.
    bool wait_write_below(int channel, size_t limit, unsigned timeout_ms);

    // Received bytes of one channel, handed over as they arrive instead of
    // kept for read().  Runs on the reader thread, must not close the link;
    // false ends it (state -14).
    using Sink = std::function<bool(int channel, const uint8_t *data, size_t n)>;
    // From here on every received byte goes to sink, those already waiting
    // first, in order; read() then finds nothing.  Once per link, early: it
    // waits while the leader waits for room in a full channel.
    void set_sink(Sink sink);

private:
    void reader();
    void writer();
    void end(int why);
    // A received frame's data block, recycled through spare_.
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t cap = 0, len = 0, head = 0;  // [head, len) unread
    };
    enum class Given { done, full, ended };
    // Hands n received bytes of channel on: to the sink, else to the
    // channel's blocks (block, when given, holds exactly them).  A full
    // channel is waited for only when patient.  sink_mtx_ held.
    Given deliver(int channel, const uint8_t *data, size_t n, Block *block, bool patient);
    Block take_block(size_t need);  // mtx_ held
    void recycle(Block &&b);        // mtx_ held

    // The leader's work (no lock held).  One step: sorts a frame the stage
    // holds, reads the socket, or waits up to timeout_ms (-1: no limit) for
    // it.  1 progress; 0 waited, or someone asked for the lead; -1 the link
    // ended; -2 a channel is full (never when patient).
    int lead_step(int timeout_ms, bool patient);
    int wait_socket(int timeout_ms, bool reader);
    // mtx_ held.  Whether the leader should step aside now that it has
    // nothing but the socket to wait for: a read() began waiting after it
    // took the lead.
    bool yield_due() const;
    // mtx_ held.  The lead is given up, with one wake-up: to the newest
    // waiter still waiting, else to the reader thread.
    void release_lead();
    void wake_leader();  // mtx_ held

    static constexpr size_t kReadCap = 8u << 20;  // per channel; the reader waits beyond it

    int fd_;
    int wake_fd_ = -1;  // eventfd: a waiter asks the leader, in poll, for the lead
    std::mutex sink_mtx_;
    Sink sink_;  // guarded by sink_mtx_
    std::mutex send_mtx_;
    mutable std::mutex mtx_;
    std::condition_variable readable_[kChannels];  // a channel got bytes, the lead is free, or the link ended
    std::condition_variable any_readable_;         // the same, for wait_readable
    std::condition_variable room_;                 // read() took bytes: the reader may go on
    std::condition_variable queued_;               // the writer has work, or the link ended
    std::condition_variable sent_;                 // queued bytes went out
    std::condition_variable lead_free_;            // the lead fell free (the reader thread and close() wait for it)
    std::condition_variable reader_due_;           // the reader thread must lead now, or the link ended
    int state_ = 0;
    struct Channel {
        std::deque<Block> blocks;
        size_t waiting = 0;  // unread bytes in blocks
        size_t pending = 0;  // queued for writing, not yet sent
        int readers = 0;     // threads in read() waiting for bytes of this channel
    } ch_[kChannels];
    std::vector<Block> spare_;
    struct Out {
        uint8_t channel;
        std::vector<uint8_t> bytes;  // (the rest of) frame heads and data
        size_t data_len;             // data bytes among them, for the channel's pending count
    };
    std::deque<Out> queue_;

    // The lead, guarded by mtx_.
    enum class Lead { none, reader, caller, handed };
    Lead lead_ = Lead::none;
    bool lead_idle_ = false;            // the leader waits in poll
    std::atomic<bool> sinking_{false};  // a sink is set: only the reader thread leads (set once)
    bool need_patient_ = false;         // a reading leader left a frame for a full channel
    int readers_ = 0;                   // all threads waiting in read()
    uint64_t wait_seq_ = 0;             // numbers the waits in read()
    uint64_t lead_seq_ = 0;             // wait_seq_ when the leader took the lead
    uint64_t newest_ = 0;               // the newest waiter still waiting (0: none known)
    int newest_ch_ = 0;
    uint64_t handed_to_ = 0;  // the waiter the lead was handed to (Lead::handed)
    // When a reading thread that led last waited for the socket; the reader
    // thread stays out of the lead until kLinger after it.
    static constexpr std::chrono::milliseconds kLinger{2};
    std::chrono::steady_clock::time_point caller_waited_{};

    // Bytes received, not yet sorted, and a large frame being read; the leader's.
    struct Demux {
        std::unique_ptr<uint8_t[]> stage;
        size_t pos = 0, len = 0;  // [pos, len) of stage
        Block big;
        int big_ch = -1;  // -1: no large frame being read
        size_t big_need = 0, big_have = 0;
    } dx_;

    std::thread reader_, writer_;
    std::once_flag joined_;
};

// Opens a TCP connection to the relay, sends a hello and waits for the reply.
// The socket (blocking) when the reply is 0, else the negative PPCS result in
// *result.  abort_fd_out, when given, receives the socket while it is in use
// so that another thread may shut it down to break the wait.
int relay_handshake(const Endpoint &relay, const Hello &h, int timeout_ms, int *result,
                    std::atomic<int> *abort_fd_out = nullptr);

// The relay.  start() binds and serves on its own threads until stop().
class Relay {
public:
    Relay();
    ~Relay();  // stops
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // port 0 picks a free one.  0, or -errno (-EINVAL: not a loopback address).
    int start(const std::string &address, uint16_t port = 0);
    // Drops every registration and session, as a relay that went away.
    void stop();
    Endpoint endpoint() const;
    size_t registered() const;  // devices registered now
    size_t sessions() const;    // spliced sessions now

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// A device's registration.  The callback runs on the registration's thread
// for every new session and must return promptly (start a thread of its own).
class DeviceRegistration {
public:
    using OnSession = std::function<void(std::shared_ptr<Link>)>;
    DeviceRegistration(Endpoint relay, std::string realm, std::string device_id, OnSession on_session);
    ~DeviceRegistration();  // stops
    DeviceRegistration(const DeviceRegistration &) = delete;
    DeviceRegistration &operator=(const DeviceRegistration &) = delete;

    // Starts the registration thread and waits up to timeout_ms for the first
    // registration.  0 registered; -4 bad ID; -5 bad realm; otherwise the
    // thread keeps trying every second and the result is -10 (relay not
    // reached yet).
    int start(int timeout_ms = 2000);
    void stop();
    bool registered() const;

private:
    void run();
    Endpoint relay_;
    std::string realm_, id_;
    OnSession on_session_;
    mutable std::mutex mtx_;
    std::condition_variable cv_;
    bool run_ = false;         // guarded by mtx_
    bool registered_ = false;  // guarded by mtx_
    std::atomic<int> control_fd_{-1};
    std::thread thread_;
};

}  // namespace p2p_service
