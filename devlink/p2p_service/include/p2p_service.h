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
// not take is queued for the writer thread.  The reader takes a small frame
// with the bytes around it in one recv and reads a large one's data straight
// into the block the channel keeps, so every received byte is copied once
// before read() hands it out.
//
// Locks: sink_mtx_ is held by the reader while it hands bytes on (and by
// set_sink), so a sink sees every byte once and in order; send_mtx_ is held
// by whoever puts bytes on the socket (the writer
// thread for a batch, a writing thread that got it with try_lock); mtx_ guards
// the channel buffers, the write queue and the state.  Order: sink_mtx_ or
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
    // waits while the reader waits for room in a full channel.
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
    // Hands n received bytes of channel on: to the sink, else to the
    // channel's blocks (block, when given, holds exactly them).  False once
    // the link ended.  sink_mtx_ held.
    bool deliver(int channel, const uint8_t *data, size_t n, Block *block);
    Block take_block(size_t need);  // mtx_ held
    void recycle(Block &&b);        // mtx_ held

    static constexpr size_t kReadCap = 8u << 20;  // per channel; the reader waits beyond it

    int fd_;
    std::mutex sink_mtx_;
    Sink sink_;  // guarded by sink_mtx_
    std::mutex send_mtx_;
    mutable std::mutex mtx_;
    std::condition_variable readable_[kChannels];  // a channel got bytes, or the link ended
    std::condition_variable any_readable_;         // the same, for wait_readable
    std::condition_variable room_;                 // read() took bytes: the reader may go on
    std::condition_variable queued_;               // the writer has work, or the link ended
    std::condition_variable sent_;                 // queued bytes went out
    int state_ = 0;
    struct Channel {
        std::deque<Block> blocks;
        size_t waiting = 0;  // unread bytes in blocks
        size_t pending = 0;  // queued for writing, not yet sent
    } ch_[kChannels];
    std::vector<Block> spare_;
    struct Out {
        uint8_t channel;
        std::vector<uint8_t> bytes;  // (the rest of) frame heads and data
        size_t data_len;             // data bytes among them, for the channel's pending count
    };
    std::deque<Out> queue_;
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
