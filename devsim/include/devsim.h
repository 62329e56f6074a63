// devsim: the stand-in device.  A library that tests start in-process on
// their own loopback address, and the devsim program built on it.
//
// A Device listens on address:51168, serves many clients at once, sends a
// heartbeat at once after accept and then every second, checks the login
// (command 1) and answers every request N with exactly one answer N+1.
// Command handling is a table: the modules (parameters, captures, files,
// streams) install their handlers at construction; tests may override any
// handler or script a one-off answer.
//
// Threads: one accept thread, one thread per client connection (reads and
// dispatches requests; handlers run there), one heartbeat thread.  Handlers of
// different connections run in parallel: module state needs its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace p2p_service {
class Link;
}

namespace devsim {

constexpr uint16_t kDevicePort = 51168;

// Faults a device can be told to show.  Names are the --fault values.
enum class Fault {
    none,
    silent,             // "silent": accepts, then never sends anything
    one_heartbeat,      // "one-heartbeat": one heartbeat after accept, then silence
    wrong_magic,        // "wrong-magic": heartbeats and answers carry a bad magic
    oversize,           // "oversize": answers announce a size of 6000001
    bad_answer_number,  // "bad-answer": answers carry number 715
    never_answer,       // "never-answer": heartbeats go on, requests get no answer
    close_mid_answer,   // "close-mid-answer": half an answer, then the connection is closed
    slow_drip,          // "slow-drip": every packet is sent one byte every few ms
    alive_with_size,    // "alive-with-size": heartbeats carry a non-zero size (and bytes)
};

std::optional<Fault> fault_from_name(const std::string &name);
const char *fault_name(Fault f);

struct Config {
    std::string address = "127.0.0.1";
    uint16_t port = kDevicePort;
    std::string user = "admin";
    std::string password = "admin";
    std::string key_prefix;  // empty: DEVLINK_LOGIN_KEY_PREFIX or the build default
    int max_users = 24;      // logins beyond this many connections answer -2
    Fault fault = Fault::none;
    std::filesystem::path state_dir;  // empty: a private temporary directory, removed at stop
    int heartbeat_ms = 1000;
    int video_b_frames = 0;  // video streams: B-frames in a row (0..16; > 0: main profile, reordered pictures)
    int drip_delay_ms = 3;   // slow_drip: pause between bytes
    // alive_with_size: the bytes sent after each heartbeat header, whose size
    // field announces them.  Empty: 16 bytes of 0xEE (no magic, so the client
    // must drop the link); a heartbeat header here keeps the link alive.
    std::vector<uint8_t> alive_trailer;
    // Capture store at scale (exports, the command-line tool's watch).  The
    // defaults keep the small fixed store every test knows.
    int captures_per_day = 15;  // on each of the three days (at most 100000); above 15 they spread evenly over the day
    bool large_pictures = false;  // pictures of 1280 x 720 (about 60 KB) and a 160 x 160 crop (about 8 KB)
    int new_capture_every_s = 0;  // above 0: a new capture of "now" is added at this period
};

// One request as the device received it.
struct Request {
    int session = 0;  // connection number, 1, 2, ... in accept order
    uint16_t type = 0;
    uint32_t command = 0;
    std::vector<uint8_t> payload;
};

class Device;
struct ModuleStates;

// One client connection, as handlers see it.
class Session {
public:
    virtual ~Session() = default;
    virtual int id() const = 0;
    virtual bool logged_in() const = 0;
    // Sends one packet to this client (streams, file blocks, ...).  Thread-safe.
    virtual bool send_packet(uint16_t type, uint32_t command, const void *p1, size_t n1, const void *p2 = nullptr,
                             size_t n2 = 0) = 0;
    // As send_packet, with the header's reserved word set: stream packets carry
    // the handle of their stream there.
    virtual bool send_tagged_packet(uint16_t type, uint32_t command, uint32_t reserved, const void *p1, size_t n1,
                                    const void *p2 = nullptr, size_t n2 = 0) = 0;
    // Sends one packet whose payload is head (n_head bytes) followed by len
    // bytes of the open file fd from offset: a download block.  A direct
    // connection hands the file's bytes to the kernel (sendfile), so the device
    // spends no copy on them; the default reads them into scratch and sends
    // that.  false when the file is shorter or the connection went.  Thread-safe.
    virtual bool send_file_packet(uint16_t type, uint32_t command, const void *head, size_t n_head, int fd,
                                  int64_t offset, size_t len, std::vector<uint8_t> &scratch);
    virtual bool open() const = 0;
    virtual Device &device() = 0;
};

// A handler returns the answer payload (it must start with ret_code), or
// nothing to send no answer at all.
using Answer = std::optional<std::vector<uint8_t>>;
using Handler = std::function<Answer(Session &, const Request &)>;
// Sees packets of other types (file blocks, talk audio, transparent data).
using PacketHandler = std::function<void(Session &, const Request &)>;
// Sees the 16 header bytes of every packet exactly as they arrived, heartbeats
// included, on the thread that handles the connection's packets (a relayed
// session's: its link's reader thread).
using HeaderTap = std::function<void(int session, const std::array<uint8_t, 16> &head)>;
// Runs on a new connection's thread after its first heartbeat, before any
// request is read: lets a test push packets at a client the moment it connects.
using ConnectHandler = std::function<void(Session &)>;
// Told when a connection has stopped reading, on that connection's thread and
// before the Session can be freed: a module stops and joins the work it runs
// for that session here (no packet can be sent to it any more).
using SessionEndHandler = std::function<void(Session &)>;

class Device {
public:
    explicit Device(Config cfg);
    ~Device();  // stops
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Binds and starts serving; 0, or -errno (EADDRINUSE when the address is taken,
    // EINVAL for a bad address or a key prefix that is not 10 printable characters).
    int start();
    void stop();
    bool running() const;

    const Config &config() const;
    const std::string &address() const;
    // Root of the device's file system: device path "/a/b" is file_root()/"a/b".
    const std::filesystem::path &file_root() const;

    // Command table.  Handlers installed later replace earlier ones.
    void on_command(uint32_t command, Handler h);
    void on_packet(uint16_t type, PacketHandler h);
    // A connection keeps the tap and connect handler in force when it was accepted.
    void on_header(HeaderTap t);
    void on_connect(ConnectHandler h);
    // Every handler installed is called, in installation order.
    void on_session_end(SessionEndHandler h);
    // The next request with this number is answered with these bytes instead of its handler.
    void script_answer(uint32_t command, std::vector<uint8_t> answer);
    // The handler now installed for a command, for modules that act on the
    // device's own records outside a connection (the LAN responder).
    std::optional<Handler> handler(uint32_t command) const;
    void set_fault(Fault f);
    Fault fault() const;

    // Everything received, in order (heartbeats excluded), while recording is
    // on (the default).  Bulk transfers turn it off to keep memory flat.
    std::vector<Request> received() const;
    void set_recording(bool on);
    void clear_received();
    size_t connections() const;  // open connections now
    size_t total_connections() const;
    // Closes every client connection at once (the device "reboots" its link).
    void drop_connections();

    struct Impl;

private:
    // The modules' state lives with the device (src/modules.h).
    friend const ModuleStates &module_states(const Device &d);
    // Relayed sessions become connections of the device (src/modules.h).
    friend bool serve_link(Device &d, const std::shared_ptr<p2p_service::Link> &link);
    std::unique_ptr<Impl> impl_;
};

// A loopback address (127.x.y.z, never 127.0.0.1) on which nothing listens on
// the device port now; pass it to Config::address.  Distinct across processes.
std::string free_loopback_address();

// File store (files.cpp).  The device's files live under file_root(): downloads
// go out as 64 KiB file blocks, each download on a thread of its own after its
// answer, so the connection answers other requests meanwhile and a download's
// stop (23, 302) at once, after at most the block being written, with no block
// of it after the stop's answer.  Uploads are written there, the upgrade flow
// checks devsim's own upload directory.  Device paths are absolute or relative
// to the root; a path with a ".." component is refused, never resolved.
//
// A lying device: what its download blocks (single-file and multi-file) say
// about their place in the file.
enum class BlockLie {
    none,
    out_of_order,    // blocks 1 and 2 swap places (0 and 1 in a file of two blocks)
    repeated,        // block 0 is sent twice
    zero_count,      // every head says the transfer has 0 blocks
    first_not_zero,  // blocks are numbered from 1
    oversize,        // block 0 carries 65537 bytes (the file must be longer than that)
};
// When the device answers an upload start (command 25).
enum class UploadAnswer {
    at_once,           // before any block is read
    after_last_block,  // only once the file has arrived (or the upload failed)
    late,              // after upload_answer_delay_ms; the blocks wait in the socket meanwhile
    refuse,            // -7 at once; the blocks that follow are dropped
};
struct FileFaults {
    int64_t close_after_bytes = -1;  // a download drops the connection once this many data bytes are out
    int64_t stall_after_bytes = -1;  // a download stops sending once this many data bytes are out; the connection and
                                     // heartbeats go on (0: grant and silence)
    bool foreign_handle = false;     // download blocks name a file handle the client never opened
    bool stale_request_id = false;   // multi-file blocks carry the request id before the request's own
    int block_delay_ms = 0;          // a slow device: pause before every block it sends
    BlockLie block_lie = BlockLie::none;
    uint32_t mult_skip_mask = 0;  // bit i: file i of a multi-file read is never sent, yet the read is answered 0
    UploadAnswer upload_answer = UploadAnswer::at_once;
    int upload_answer_delay_ms = 0;  // UploadAnswer::late
    int upload_block_delay_ms = 0;   // a slow device: pause before storing every upload block
};
// Names of the faults above as the devsim program's --file-fault takes them:
// "stall-after=N", "close-after=N", "foreign-handle", "stale-request-id",
// "block-delay=MS", "out-of-order", "repeated", "zero-count", "first-not-zero",
// "oversize-block", "skip-files=MASK", "upload-answer-after-last",
// "upload-answer-late=MS", "upload-refuse", "upload-block-delay=MS".  false for
// an unknown name.
bool apply_file_fault(FileFaults &f, const std::string &text);
void set_file_faults(Device &d, const FileFaults &f);
// The store file of a device path, or nothing for a path that leaves the tree.
std::optional<std::filesystem::path> store_path(const Device &d, const std::string &device_path);
// Upgrade files the device has accepted with client_update_soft_req.
int upgrades_installed(const Device &d);
// Downloads the file transfer has started of files under the picture tree
// ("/record/sd01/kelvane/data/..."), counted since the device was made.
uint64_t picture_reads(const Device &d);
constexpr const char *kUpgradeDir = "/tmp/upgrade";              // what both prepares answer
constexpr const char *kConfigDir = "/tmp/config";                // where a configuration import is uploaded
constexpr const char *kConfigExport = "/tmp/config/export.cfg";  // the file an export leaves
// --- streams module (streams.cpp) ---
//
// Live video (command 3): channel 0..1, stream 0..1, any mode; stream 0 is the
// 1280 x 720 clip, stream 1 the 704 x 576 clip (devsim_clip.h), looped at its
// frame rate as stream packets of kind 1, one access unit each, the stream
// handle in the header's reserved word.  Playback (7) sends the 704 x 576 clip
// as kind 3.  AI data (11, channel 0..1) sends one AI_DATA_RECORD_ST of kind 2
// every kAiDataPeriodMs.  Handles count from 1 per device; a stop (5, 9, 13)
// of a handle that is not running on this session answers -1, limits answer
// -4, -5 and -6.  Every stream ends with its stop or its session.  Talk (508
// open, 510 close) answers 0; talk audio (type 1, kind 4) and transparent data
// (type 5, kind 1) are recorded, and transparent data is sent straight back.
constexpr int kAiDataPeriodMs = 200;
constexpr int kMaxLiveStreams = 4;  // per device
constexpr int kMaxAiStreams = 2;
constexpr int kMaxPlaybackStreams = 1;

// One packet a client sent outside a command exchange.
struct StreamPacket {
    int session = 0;
    uint16_t type = 0;
    uint32_t kind = 0;  // the header's command
    std::vector<uint8_t> payload;
};

struct StreamInfo {
    int handle = 0;
    int session = 0;
    uint32_t kind = 0;  // STREAM_KIND_*
    int channel = 0;
    int stream = 0;        // live: the stream word; AI data: the kind word
    uint64_t packets = 0;  // sent so far
};

std::vector<StreamPacket> talk_audio_received(const Device &d);
std::vector<StreamPacket> transparent_received(const Device &d);
std::vector<StreamInfo> running_streams(const Device &d);
// Streams started since the device was made, running or not.
std::vector<StreamInfo> started_streams(const Device &d);

// --- relay module (relay_agent.cpp) ---
//
// Registers the device under a device ID with the stand-in peer-to-peer relay
// (devlink/p2p_service) and serves every session a client opens by that ID
// like a TCP client of the device: the device must be started first.  What the
// client sends on channels 0, 1 and 2 reaches the device packet by packet;
// everything the device sends goes back on channel 0, in order.  After the
// relay is lost the registration is tried again every second.  The device ID
// and the service string are never logged.
struct RelayConfig {
    std::string relay;           // "A.B.C.D:PORT" in 127/8; empty: DEVLINK_P2P_RELAY or the build default
    std::string device_id;       // printable, no blanks, 1..63 characters
    std::string service_string;  // empty: VESK_P2P_SERVICE_STRING or the build default
};

class RelayAgent {
public:
    RelayAgent(Device &device, RelayConfig cfg);
    ~RelayAgent();  // stops; the Device must outlive the agent
    RelayAgent(const RelayAgent &) = delete;
    RelayAgent &operator=(const RelayAgent &) = delete;

    // Registers, waiting up to timeout_ms.  0 registered; -4 (bad device ID)
    // or -5 (bad relay address or service string): nothing started; -10 the
    // relay was not reached yet (the agent keeps trying).
    int start(int timeout_ms = 2000);
    // Ends the registration and every relayed session.
    void stop();
    bool registered() const;
    size_t sessions() const;  // relayed sessions open now

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Parameter and capture stores (params.cpp, captures.cpp)
//
// Every get answers a complete record; every set is applied, so a set
// followed by a get returns what was written (saved to state_dir/params.bin
// and loaded from there at start).  Captures are deterministic: the day that
// holds the device's start and the two days before, counted as local
// wall-clock seconds taken as UTC, with both pictures of each capture written
// as real JPEG files into file_root() at their device paths.  Past 15 a day
// (Config::captures_per_day) the pictures are hard links to a few distinct
// JPEGs, so ten thousand a day are made in a second or two.  The capture data
// of an entry carries the time at byte 0, the kind code at 4, the temperature
// in hundredths of a degree Celsius at 8, the mask flag (1 worn) at 12 and the
// capture number at 16.

// Answer faults of both stores, for the tests that check a client distrusts
// what it receives.
struct StoreFaults {
    size_t short_answer = 0;  // non-zero: every answer of the stores is cut to this many bytes
    int extra_entries = 0;    // list answers announce this many entries more than they carry
};
void set_store_faults(Device &d, StoreFaults f);
StoreFaults store_faults(const Device &d);

// From now on every text field of the answers that carry texts (face-list
// picture paths, device information, FTP and mail settings, thermal module
// identification, the upgrade directory) fills its whole field: the device's
// text, then 'x' up to the field's last byte, no NUL.  Wraps the handlers
// installed when it is called (full_texts.cpp).
void fill_text_fields(Device &d);

// Search type codes of the captures (the request's first word).
constexpr int32_t kCaptureNormal = 9;
constexpr int32_t kCaptureAbnormal = 3;
constexpr int32_t kCaptureNoMask = 5;
constexpr int32_t kCaptureKind7 = 7;

struct CaptureInfo {
    int32_t kind = 0;       // one of the kCapture* codes
    int32_t time = 0;       // local wall-clock seconds counted as UTC
    float temperature = 0;  // Celsius
    std::string picture1;   // device path of the first picture
    std::string picture2;   // device path of the second picture
};
// The device's captures in the order a search lists them (by time); with
// new_capture_every_s the list grows while the device runs.
std::vector<CaptureInfo> captures_of(const Device &d);
// Start of the local day (00:00:00) that holds t, in local wall-clock seconds counted as UTC.
int32_t local_day_start(int64_t utc_seconds);
// The snapshot JPEG the device answers for client_get_capture_jpeg_req.
std::vector<uint8_t> snapshot_jpeg(const Device &d);

// ---------------------------------------------------------------------------
// LAN search responder (lan_search.cpp)
//
// Answers the LAN search (UDP port 40086, group 224.0.0.99) with one 1024-byte
// datagram: a header naming the device's id and the searcher's token, then the
// device description, built from the parameter store's network record (address,
// netmask, gateway, DHCP).  A network change addressed to the device's id is
// applied to that record (mode word 1: DHCP on; else the texts at 40, 104 and
// 136 as address, netmask and gateway) and acknowledged with result 0, or
// refused with result -1 when a text is not an IPv4 address.  Answers go to
// the reply port the request's header names: at the requester's address, to
// the group, or both (LanSearchConfig::answer).
//
// Thread: one receive thread per responder; it calls the parameter store's
// handlers (which take the store's own lock).
// How the responder sends its answers: to the requester's address, to the
// group the requests are heard on (TTL 1, out of the interface it joined), or
// each answer both ways (the same datagram twice).
enum class LanAnswer { unicast, group, both };

struct LanSearchConfig {
    // Address the requests are heard on: the group (multicast), or a unicast
    // address for tests that must not use multicast.
    std::string listen_address = "224.0.0.99";
    // Interface the group is joined on (dotted address); empty: the device's address.
    std::string interface_address;
    uint16_t request_port = 40086;
    std::string device_id;          // the answers' sender id; empty: "DSIM-" and the device's address
    std::string name = "devsim";    // DowseDevice text at 4 (up to 32 bytes, no NUL when 32)
    int32_t net_change_result = 0;  // result word of every acknowledgement (0 accepted)
    bool silent = false;            // hears requests, answers none
    // group and both need a multicast listen_address (start() gives -EINVAL otherwise).
    LanAnswer answer = LanAnswer::unicast;
};

class LanSearchResponder {
public:
    LanSearchResponder(Device &d, LanSearchConfig cfg = {});
    ~LanSearchResponder();  // stops
    LanSearchResponder(const LanSearchResponder &) = delete;
    LanSearchResponder &operator=(const LanSearchResponder &) = delete;
    // Binds and starts answering; 0 or -errno.
    int start();
    void stop();
    const std::string &device_id() const;
    int searches_answered() const;
    int net_changes_applied() const;
    // The description the device answers with now (872 bytes); word 0 counts the answers sent.
    std::vector<uint8_t> description() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// --- HTTP picture server (http_pictures.cpp) ---
//
// The device's web server for capture pictures: GET "/data/..." answers the
// file "/record/sd01/kelvane/data/..." of the device's file tree as
// image/jpeg; any other path, or one with a ".." component, answers 404.  It
// listens on the device's address at the given port (the device's is 80; a
// test on its own loopback address may use it).  Started by
// install_http_pictures, not by the Device: it is optional.
constexpr uint16_t kHttpPicturePort = 80;
constexpr const char *kHttpPictureDevicePrefix = "/record/sd01/kelvane/";

struct HttpFault {
    int status = 0;    // non-zero: every request answers this status with no body
    int delay_ms = 0;  // a slow server: pause before every answer
};

class HttpPictureServer {
public:
    ~HttpPictureServer();  // stops
    HttpPictureServer(const HttpPictureServer &) = delete;
    HttpPictureServer &operator=(const HttpPictureServer &) = delete;
    void stop();  // stops listening and joins; idempotent
    const std::string &address() const;
    uint16_t port() const;
    void set_fault(const HttpFault &f);
    uint64_t requests() const;  // requests answered or being answered so far

    struct Impl;

private:
    HttpPictureServer();
    friend std::unique_ptr<HttpPictureServer> install_http_pictures(const Device &, uint16_t, int *);
    std::unique_ptr<Impl> impl_;
};

// Serves d's pictures on d.address():port until the result is destroyed (the
// server copies the file root, so it may outlive d).  Null when it cannot
// listen; *error (when given) is then -errno (EADDRINUSE, EACCES for a
// privileged port without the right), else 0.
std::unique_ptr<HttpPictureServer> install_http_pictures(const Device &d, uint16_t port = kHttpPicturePort,
                                                         int *error = nullptr);

// Little helpers for handlers.
std::vector<uint8_t> answer_code(int32_t ret_code);  // just ret_code
std::vector<uint8_t> answer_words(std::initializer_list<int32_t> words);
std::vector<uint8_t> answer_record(int32_t ret_code, const void *rest, size_t n);  // ret_code then bytes

}  // namespace devsim
