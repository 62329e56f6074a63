// The device core: listener, connections, heartbeats, login, command table
// and the scripted faults.
//
// Threads: the accept thread (also reaps ended connections), one thread per
// connection and the heartbeat thread.  A TCP connection's thread reads
// packets, runs handlers and sends answers; a relayed session's packets are
// handled on its link's reader thread, and its own thread only starts the
// session, waits for its end and ends it.
// Locks: Impl::mtx guards the table, the script, the connection list and the
// record of requests; each connection's write_mtx keeps the bytes of one
// packet together.  Impl::mtx is never held while a handler runs or while a
// packet is written.  A relayed session's link is never closed by a thread
// inside its sink (that would join the thread itself).  A connection that
// repeats a command with no answer scripted and the table unchanged (two
// atomic counters tell) runs its copy of the handler without taking
// Impl::mtx.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "devsim.h"
#include "modules.h"
#include "login_cipher.h"
#include "p2p_io.h"
#include "p2p_service.h"
#include "wire_device.h"

#ifndef DEVSIM_DEFAULT_LOGIN_KEY_PREFIX
#error "the build must define DEVSIM_DEFAULT_LOGIN_KEY_PREFIX"
#endif

namespace devsim {

class Conn;

namespace {

constexpr uint16_t kWrongMagic = 0x7777;
constexpr uint32_t kOversize = wire::kMaxPayload + 1;
constexpr uint32_t kBadAnswer = 715;
constexpr int kAcceptPollMs = 100;
// A connection keeps its payload buffer between packets up to this size, so
// a stream of file blocks reuses one; a rare larger packet's is given back.
constexpr size_t kKeptPayloadBytes = 256 * 1024;
// Packets up to this size (header included) go out as one copied buffer.
constexpr size_t kSmallPacket = 512;
// A relayed session's link queues what its socket does not take at once: a
// sender waits while this much is queued, as it would on a full socket.
constexpr size_t kLinkPendingLimit = 4u << 20;
constexpr unsigned kLinkPollMs = 100;  // how often a waiting relayed session looks at its state

// The relayed connection whose link sink this thread runs now, if any.
thread_local const Conn *t_in_sink = nullptr;

struct FaultName {
    Fault f;
    const char *name;
};
constexpr FaultName kFaultNames[] = {
    {Fault::none, "none"},
    {Fault::silent, "silent"},
    {Fault::one_heartbeat, "one-heartbeat"},
    {Fault::wrong_magic, "wrong-magic"},
    {Fault::oversize, "oversize"},
    {Fault::bad_answer_number, "bad-answer"},
    {Fault::never_answer, "never-answer"},
    {Fault::close_mid_answer, "close-mid-answer"},
    {Fault::slow_drip, "slow-drip"},
    {Fault::alive_with_size, "alive-with-size"},
};

// Writes all n bytes; false when the peer is gone.
using p2p_service::io::write_all;

// Reads a connection's byte stream with read-ahead, so that a small packet
// (header and payload) costs one system call, as a device's stack would.
// A short read fills the read-ahead with one recv and copies out of it; a
// long one reads straight into the destination and looks ahead by a packet
// header in the same readv, so bulk payloads are copied once.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd), buf_(kReadAhead) {}
    // Reads exactly n bytes; false on close or error.
    bool read_all(uint8_t *p, size_t n) {
        while (n) {
            if (pos_ < len_) {
                const size_t take = std::min(n, len_ - pos_);
                std::memcpy(p, buf_.data() + pos_, take);
                pos_ += take;
                p += take;
                n -= take;
                continue;
            }
            if (n < kReadAhead) {
                // A header or a short payload: one plain recv into the
                // read-ahead, which costs the kernel less than a gathering
                // read, and the copy out of it is a few bytes.
                const ssize_t r = ::recv(fd_, buf_.data(), buf_.size(), 0);
                if (r == 0) return false;
                if (r < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                pos_ = 0;
                len_ = size_t(r);
                continue;
            }
            struct iovec iov[2] = {{p, n}, {buf_.data(), wire::kHeaderSize}};
            const ssize_t r = ::readv(fd_, iov, 2);
            if (r == 0) return false;
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            const size_t direct = std::min(size_t(r), n);
            p += direct;
            n -= direct;
            pos_ = 0;
            len_ = size_t(r) - direct;
        }
        return true;
    }

private:
    static constexpr size_t kReadAhead = 1024;
    int fd_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, len_ = 0;
};

std::string resolve_key_prefix(const std::string &configured) {
    if (!configured.empty()) return configured;
    if (const char *env = std::getenv("DEVLINK_LOGIN_KEY_PREFIX")) return env;
    return DEVSIM_DEFAULT_LOGIN_KEY_PREFIX;
}

}  // namespace

std::optional<Fault> fault_from_name(const std::string &name) {
    for (const auto &f : kFaultNames)
        if (name == f.name) return f.f;
    return std::nullopt;
}

const char *fault_name(Fault f) {
    for (const auto &n : kFaultNames)
        if (n.f == f) return n.name;
    return "?";
}

std::vector<uint8_t> answer_code(int32_t ret_code) { return answer_words({ret_code}); }

std::vector<uint8_t> answer_words(std::initializer_list<int32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (int32_t w : words) wire::put_u32(out.data() + 4 * i++, uint32_t(w));
    return out;
}

std::vector<uint8_t> answer_record(int32_t ret_code, const void *rest, size_t n) {
    std::vector<uint8_t> out(4 + n);
    wire::put_u32(out.data(), uint32_t(ret_code));
    if (n) std::memcpy(out.data() + 4, rest, n);
    return out;
}

// ---------------------------------------------------------------------------

struct Device::Impl {
    Device *self = nullptr;
    Config cfg;
    std::filesystem::path state_dir;
    std::filesystem::path file_root;
    bool own_state_dir = false;
    std::string key_prefix;  // resolved at start; never logged

    std::atomic<Fault> fault{Fault::none};
    std::atomic<bool> recording{true};
    std::atomic<bool> run{false};
    int listen_fd = -1;
    std::thread accept_thread;

    std::mutex hb_mtx;
    std::condition_variable hb_cv;
    bool hb_run = false;  // guarded by hb_mtx
    std::thread hb_thread;

    mutable std::mutex mtx;
    // Shared, so a request holds its handler with a count, not a copy of the
    // function and what it captured, and a handler replaced meanwhile stays
    // alive until the request that runs it is done.
    std::map<uint32_t, std::shared_ptr<const Handler>> handlers;
    std::map<uint16_t, PacketHandler> packet_handlers;
    HeaderTap header_tap;
    ConnectHandler connect_handler;
    std::vector<SessionEndHandler> end_handlers;
    std::map<uint32_t, std::deque<std::vector<uint8_t>>> scripted;
    // Answers queued in scripted, so a request skips that map when none wait.
    // Written under mtx; read without it by a connection's fast path.
    std::atomic<size_t> scripted_left{0};
    // Counts the changes of handlers (under mtx), so a connection's copy of
    // the handler it ran last can tell whether it is still the one in force.
    std::atomic<uint64_t> handler_changes{0};
    std::vector<Request> received;
    std::vector<std::shared_ptr<Conn>> conns;
    size_t total = 0;
    ModuleStates modules;  // set by the constructor, then only read

    void accept_loop();
    void heartbeat_loop();
    void reap(bool all);
    int logged_in_count();
    Answer login(Session &s, const Request &r);
    void add_conn(std::shared_ptr<Conn> c, void (Conn::*serve)());
};

class Conn : public Session {
public:
    Conn(Device::Impl &impl, int fd, int id) : impl_(impl), fd_(fd), id_(id) {}
    Conn(Device::Impl &impl, std::shared_ptr<p2p_service::Link> link, int id)
        : impl_(impl), fd_(-1), link_(std::move(link)), id_(id) {
        for (Part &p : part_) p.r.session = id_;
    }
    ~Conn() override {
        if (thread.joinable()) thread.join();
        if (fd_ >= 0) ::close(fd_);
        if (link_) link_->close();
    }

    int id() const override { return id_; }
    bool logged_in() const override { return logged_in_.load(); }
    bool open() const override { return open_.load(); }
    Device &device() override { return *impl_.self; }

    bool send_packet(uint16_t type, uint32_t command, const void *p1, size_t n1, const void *p2, size_t n2) override {
        return send_raw(type, command, static_cast<const uint8_t *>(p1), n1, static_cast<const uint8_t *>(p2), n2,
                        false);
    }

    bool send_tagged_packet(uint16_t type, uint32_t command, uint32_t reserved, const void *p1, size_t n1,
                            const void *p2, size_t n2) override {
        return send_raw(type, command, static_cast<const uint8_t *>(p1), n1, static_cast<const uint8_t *>(p2), n2,
                        false, reserved);
    }

    bool send_file_packet(uint16_t type, uint32_t command, const void *head, size_t n_head, int fd, int64_t offset,
                          size_t len, std::vector<uint8_t> &scratch) override {
        // The faults shape whole packets byte by byte, and a link takes bytes,
        // not a file: both take the copying path.
        if (link_ || impl_.fault.load() != Fault::none || len == 0)
            return Session::send_file_packet(type, command, head, n_head, fd, offset, len, scratch);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size < offset + int64_t(len)) return false;
        if (!open_.load()) return false;
        std::array<uint8_t, wire::kHeaderSize> head_bytes =
            wire::encode_header(wire::make_header(type, command, uint32_t(n_head + len)));
        std::lock_guard<std::mutex> g(write_mtx_);
        sent_any_.store(true);
        struct iovec iov[2] = {{head_bytes.data(), head_bytes.size()}, {const_cast<void *>(head), n_head}};
        if (!send_iov(iov, 2, MSG_MORE)) return false;
        // sendfile has no MSG_NOSIGNAL: a client gone mid-block must not raise
        // SIGPIPE in a program that hosts the device, so the signal is held
        // back on this thread and a pending one taken before it is let through.
        sigset_t pipe_only, before;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
        off_t at = off_t(offset);
        size_t left = len;
        bool ok = true;
        while (left && ok) {
            const ssize_t r = ::sendfile(fd_, fd, &at, left);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0)
                ok = false;
            else
                left -= size_t(r);
        }
        if (!ok) {
            const struct timespec now {};
            sigtimedwait(&pipe_only, nullptr, &now);
            // The header promised bytes that never went out: the framing is lost.
            shut();
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return ok;
    }

    void send_heartbeat() {
        if (impl_.fault.load() == Fault::alive_with_size) {
            std::vector<uint8_t> trailer = impl_.cfg.alive_trailer;
            if (trailer.empty()) trailer.assign(16, 0xEE);
            send_raw(wire::kTypeAlive, 0, trailer.data(), trailer.size(), nullptr, 0, false);
            return;
        }
        send_raw(wire::kTypeAlive, 0, nullptr, 0, nullptr, 0, false);
    }

    // Wakes the connection thread; the reaper closes the socket later.  A
    // link is ended at once, except from inside its own sink, which ends it
    // by its answer as soon as the packet being handled is done.
    void shut() {
        open_.store(false);
        if (!link_)
            ::shutdown(fd_, SHUT_RDWR);
        else if (t_in_sink != this)
            link_->close();
    }

    void set_logged_in(bool v) { logged_in_.store(v); }
    bool finished() const { return finished_.load(); }
    void serve();       // a TCP client, on the connection's thread
    void serve_link();  // a relayed session, on the connection's thread

    std::thread thread;

private:
    // Every outgoing packet passes here, so the faults shape all of them.
    bool send_raw(uint16_t type, uint32_t command, const uint8_t *p1, size_t n1, const uint8_t *p2, size_t n2,
                  bool answer, uint32_t reserved = wire::kReservedSent) {
        const Fault f = impl_.fault.load();
        if (!open_.load()) return false;
        if (f == Fault::silent) return true;
        if (f == Fault::one_heartbeat && sent_any_.load()) return true;
        if (!p1) n1 = 0;
        if (!p2) n2 = 0;
        wire::Head h = wire::make_header(type, command, uint32_t(n1 + n2));
        h.reserved = reserved;
        if (f == Fault::wrong_magic) h.flag = kWrongMagic;
        if (f == Fault::oversize && answer) h.size = kOversize;
        if (f == Fault::bad_answer_number && answer) h.command = kBadAnswer;
        std::array<uint8_t, wire::kHeaderSize> head_bytes = wire::encode_header(h);
        uint8_t *head = head_bytes.data();
        constexpr size_t kHead = wire::kHeaderSize;

        std::lock_guard<std::mutex> g(write_mtx_);
        sent_any_.store(true);
        if (f == Fault::close_mid_answer && answer) {
            std::vector<uint8_t> all(head, head + kHead);
            all.insert(all.end(), p1, p1 + n1);
            if (n2) all.insert(all.end(), p2, p2 + n2);
            const size_t half = kHead + (n1 + n2) / 2;
            put(all.data(), half);
            shut();
            return false;
        }
        if (f == Fault::slow_drip) {
            std::vector<uint8_t> all(head, head + kHead);
            if (n1) all.insert(all.end(), p1, p1 + n1);
            if (n2) all.insert(all.end(), p2, p2 + n2);
            for (uint8_t b : all) {
                if (!put(&b, 1)) return false;
                // In short steps, so that a stop need not wait out a long pause.
                for (int left = impl_.cfg.drip_delay_ms; left > 0 && open_.load(); left -= 20)
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 20)));
                if (!open_.load()) return false;
            }
            return true;
        }
        // An answer or heartbeat is mostly a few bytes: one plain send of a
        // copy on the stack is cheaper for the kernel than gathering pieces.
        if (kHead + n1 + n2 <= kSmallPacket) {
            uint8_t small[kSmallPacket];
            std::memcpy(small, head, kHead);
            if (n1) std::memcpy(small + kHead, p1, n1);
            if (n2) std::memcpy(small + kHead + n1, p2, n2);
            return put(small, kHead + n1 + n2);
        }
        struct iovec iov[3] = {{head, kHead}, {const_cast<uint8_t *>(p1), n1}, {const_cast<uint8_t *>(p2), n2}};
        return send_iov(iov, 3, 0);
    }

    // The output seam: writes n bytes to the client; the caller holds
    // write_mtx_.  false when the client is gone.
    bool put(const uint8_t *p, size_t n) {
        if (!link_) return write_all(fd_, p, n);
        while (!link_->wait_write_below(0, kLinkPendingLimit + 1, kLinkPollMs))
            if (!open_.load() || link_->state() != 0) return false;
        return open_.load() && link_->write(0, p, int(n)) == int(n);
    }

    // Writes every byte the pieces hold; the caller holds write_mtx_.  A
    // link gets them in one write, so that one packet costs one send.
    bool send_iov(struct iovec *iov, int n, int flags) {
        if (link_) {
            gather_.clear();
            for (int i = 0; i < n; ++i) {
                const auto *b = static_cast<const uint8_t *>(iov[i].iov_base);
                gather_.insert(gather_.end(), b, b + iov[i].iov_len);
            }
            return put(gather_.data(), gather_.size());
        }
        size_t left = 0;
        for (int i = 0; i < n; ++i) left += iov[i].iov_len;
        int first = 0;
        while (left) {
            struct msghdr msg {};
            msg.msg_iov = iov + first;
            msg.msg_iovlen = size_t(n - first);
            const ssize_t r = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | flags);
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            left -= size_t(r);
            size_t done = size_t(r);
            while (first < n && done >= iov[first].iov_len) {
                done -= iov[first].iov_len;
                ++first;
            }
            if (first < n) {
                iov[first].iov_base = static_cast<uint8_t *>(iov[first].iov_base) + done;
                iov[first].iov_len -= done;
            }
        }
        return true;
    }

    void answer(const Request &r);

    // What serve() and serve_link() share: the start (thread name, first
    // heartbeat, connect handler) and the end of a session.
    void start_session(char kind);
    void end_session();
    // The header of a packet: shown to the tap, judged, and r made ready for
    // the payload.  false ends the session.
    bool begin_packet(const uint8_t *raw, Request &r);
    // A whole packet: recorded and handed to its handler.  false ends the session.
    bool handle(const Request &r);
    // A relayed session's sink, on the link's reader thread: assembles the
    // packets of each channel and handles each as soon as it is whole.
    bool take(int channel, const uint8_t *p, size_t n);

    // A packet being assembled from one channel of a link.
    struct Part {
        uint8_t head[wire::kHeaderSize];
        size_t have = 0;    // header bytes
        bool body = false;  // the header is whole and judged
        size_t got = 0;     // payload bytes
        Request r;          // reused: its payload keeps its capacity
    };

    // The handler of the last command this connection answered by handler,
    // and handler_changes when it was looked up: a client that repeats one
    // command finds it here without the device lock and the table look-up.
    // Only the thread that handles the connection's packets touches them.
    uint32_t last_command_ = 0;
    uint64_t last_changes_ = ~uint64_t(0);
    std::shared_ptr<const Handler> last_handler_;

    Device::Impl &impl_;
    int fd_;                                   // a TCP client, else -1
    std::shared_ptr<p2p_service::Link> link_;  // a relayed session, else null
    int id_;
    HeaderTap tap_;                      // set at the start, then only read
    Part part_[p2p_service::kChannels];  // the sink's, under the link's sink lock
    std::vector<uint8_t> gather_;        // guarded by write_mtx_
    std::atomic<bool> logged_in_{false};
    std::atomic<bool> open_{true};
    std::atomic<bool> finished_{false};
    std::atomic<bool> sent_any_{false};
    std::mutex write_mtx_;
};

void Conn::start_session(char kind) {
    char name[16];
    std::snprintf(name, sizeof name, "devsim-%c%d", kind, id_);
    pthread_setname_np(pthread_self(), name);
    send_heartbeat();
    ConnectHandler on_connect;
    {
        std::lock_guard<std::mutex> g(impl_.mtx);
        on_connect = impl_.connect_handler;
        tap_ = impl_.header_tap;
    }
    if (on_connect) on_connect(*this);
}

bool Conn::begin_packet(const uint8_t *raw, Request &r) {
    if (tap_) {
        std::array<uint8_t, wire::kHeaderSize> copy;
        std::memcpy(copy.data(), raw, wire::kHeaderSize);
        tap_(id_, copy);
    }
    const wire::Head h = *wire::decode_header({raw, wire::kHeaderSize});
    if (wire::check_header(h) != wire::HeaderCheck::ok) return false;
    if (r.payload.capacity() > kKeptPayloadBytes && h.size <= kKeptPayloadBytes) std::vector<uint8_t>().swap(r.payload);
    r.type = h.type;
    r.command = h.command;
    r.payload.resize(h.size);
    return true;
}

bool Conn::handle(const Request &r) {
    if (r.type == wire::kTypeAlive) return true;
    if (impl_.recording.load()) {
        std::lock_guard<std::mutex> g(impl_.mtx);
        impl_.received.push_back(r);
    }
    if (r.type == wire::kTypeCommand) {
        answer(r);
    } else {
        PacketHandler ph;
        {
            std::lock_guard<std::mutex> g(impl_.mtx);
            if (auto it = impl_.packet_handlers.find(r.type); it != impl_.packet_handlers.end()) ph = it->second;
        }
        if (ph) ph(*this, r);
    }
    return open_.load();
}

void Conn::end_session() {
    open_.store(false);
    logged_in_.store(false);
    // Unblocks a module thread that is still writing to this client, so that
    // the end handlers can join it; a link's reader thread has returned
    // after this, so no packet is handled any more.
    if (link_)
        link_->close();
    else
        ::shutdown(fd_, SHUT_RDWR);
    std::vector<SessionEndHandler> ends;
    {
        std::lock_guard<std::mutex> g(impl_.mtx);
        ends = impl_.end_handlers;
    }
    for (auto &e : ends) e(*this);
    finished_.store(true);
}

void Conn::serve() {
    start_session('c');
    Reader in(fd_);
    Request r;  // reused: its payload keeps its capacity from one packet to the next
    r.session = id_;
    for (;;) {
        uint8_t raw[wire::kHeaderSize];
        if (!in.read_all(raw, sizeof raw) || !begin_packet(raw, r)) break;
        if (!r.payload.empty() && !in.read_all(r.payload.data(), r.payload.size())) break;
        if (!handle(r)) break;
    }
    end_session();
}

void Conn::serve_link() {
    start_session('r');
    link_->set_sink([this](int ch, const uint8_t *p, size_t n) { return take(ch, p, n); });
    // The sink answers false, or the link ends by itself, or shut() closes it:
    // each wakes this wait.
    while (open_.load() && link_->state() == 0) link_->wait_readable(kLinkPollMs);
    end_session();
}

bool Conn::take(int channel, const uint8_t *p, size_t n) {
    struct Mark {
        explicit Mark(const Conn *c) { t_in_sink = c; }
        ~Mark() { t_in_sink = nullptr; }
    } mark(this);
    if (!open_.load()) return false;  // shut before these bytes came: a closed socket reads nothing more
    Part &s = part_[channel];
    while (n) {
        if (!s.body) {
            const size_t step = std::min(wire::kHeaderSize - s.have, n);
            std::memcpy(s.head + s.have, p, step);
            s.have += step;
            p += step;
            n -= step;
            if (s.have < wire::kHeaderSize) break;
            if (!begin_packet(s.head, s.r)) return false;
            s.body = true;
            s.got = 0;
        }
        const size_t step = std::min(s.r.payload.size() - s.got, n);
        if (step) std::memcpy(s.r.payload.data() + s.got, p, step);
        s.got += step;
        p += step;
        n -= step;
        if (s.got < s.r.payload.size()) break;
        s.body = false;
        s.have = 0;
        if (!handle(s.r)) return false;
    }
    return open_.load();
}

void Conn::answer(const Request &r) {
    Answer a;
    bool scripted = false;
    const bool same =
        impl_.scripted_left.load() == 0 && last_changes_ == impl_.handler_changes.load() && last_command_ == r.command;
    if (!same) {
        std::lock_guard<std::mutex> g(impl_.mtx);
        auto it = impl_.scripted_left.load() ? impl_.scripted.find(r.command) : impl_.scripted.end();
        if (it != impl_.scripted.end() && !it->second.empty()) {
            a = std::move(it->second.front());
            it->second.pop_front();
            --impl_.scripted_left;
            scripted = true;
        } else {
            const auto hit = impl_.handlers.find(r.command);
            last_handler_ = hit != impl_.handlers.end() ? hit->second : nullptr;
            last_command_ = r.command;
            last_changes_ = impl_.handler_changes.load();
        }
    }
    // The copy keeps a handler replaced meanwhile alive until its request is done.
    const Handler *h = last_handler_.get();
    if (!scripted) a = h && *h ? (*h)(*this, r) : Answer(answer_code(0));
    if (!a) return;
    const Fault f = impl_.fault.load();
    if (f == Fault::never_answer) return;
    send_raw(wire::kTypeCommand, wire::answer_number(r.command), a->data(), a->size(), nullptr, 0, true);
}

// ---------------------------------------------------------------------------

int Device::Impl::logged_in_count() {
    std::lock_guard<std::mutex> g(mtx);
    int n = 0;
    for (auto &c : conns)
        if (c->open() && c->logged_in()) ++n;
    return n;
}

Answer Device::Impl::login(Session &s, const Request &r) {
    const auto req = wire::decode_login(r.payload);
    const bool ok = req && login_matches(*req, key_prefix, cfg.user, cfg.password);
    if (!ok) return answer_code(-3);

    auto &c = static_cast<Conn &>(s);
    if (!c.logged_in() && logged_in_count() >= cfg.max_users) return answer_code(-2);
    c.set_logged_in(true);
    return answer_code(0);
}

void Device::Impl::reap(bool all) {
    std::vector<std::shared_ptr<Conn>> done;
    {
        std::lock_guard<std::mutex> g(mtx);
        for (auto it = conns.begin(); it != conns.end();) {
            if (all || (*it)->finished()) {
                done.push_back(*it);
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : done) c->shut();
    done.clear();  // joins the threads and closes the sockets
}

void Device::Impl::accept_loop() {
    pthread_setname_np(pthread_self(), "devsim-accept");
    while (run.load()) {
        struct pollfd p {
            listen_fd, POLLIN, 0
        };
        const int r = poll(&p, 1, kAcceptPollMs);
        reap(false);
        if (r <= 0) continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> g(mtx);
        add_conn(std::make_shared<Conn>(*this, fd, int(++total)), &Conn::serve);
    }
}

// mtx held, so that the thread is set before a reaper can see the connection.
void Device::Impl::add_conn(std::shared_ptr<Conn> c, void (Conn::*serve)()) {
    conns.push_back(c);
    try {
        // The list owns the connection; the thread must not, or the last
        // reference could end on the thread that the destructor joins.
        Conn *raw = c.get();
        c->thread = std::thread([raw, serve] { (raw->*serve)(); });
    } catch (const std::system_error &) { c->shut(); }
}

bool serve_link(Device &d, const std::shared_ptr<p2p_service::Link> &link) {
    Device::Impl &m = *d.impl_;
    std::lock_guard<std::mutex> g(m.mtx);
    if (!m.run.load()) return false;
    m.add_conn(std::make_shared<Conn>(m, link, int(++m.total)), &Conn::serve_link);
    return true;
}

void Device::Impl::heartbeat_loop() {
    pthread_setname_np(pthread_self(), "devsim-alive");
    std::unique_lock<std::mutex> lk(hb_mtx);
    while (hb_run) {
        if (hb_cv.wait_for(lk, std::chrono::milliseconds(cfg.heartbeat_ms), [&] { return !hb_run; })) break;
        lk.unlock();
        std::vector<std::shared_ptr<Conn>> now;
        {
            std::lock_guard<std::mutex> g(mtx);
            now = conns;
        }
        for (auto &c : now)
            if (c->open()) c->send_heartbeat();
        lk.lock();
    }
}

// ---------------------------------------------------------------------------

Device::Device(Config cfg) : impl_(std::make_unique<Impl>()) {
    Impl &m = *impl_;
    m.self = this;
    m.cfg = std::move(cfg);
    m.fault.store(m.cfg.fault);
    if (m.cfg.heartbeat_ms <= 0) m.cfg.heartbeat_ms = 1000;
    if (m.cfg.state_dir.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "devsim-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) {
            m.state_dir = tmpl;
            m.own_state_dir = true;
        }
    } else {
        m.state_dir = m.cfg.state_dir;
        std::error_code ec;
        std::filesystem::create_directories(m.state_dir, ec);
    }
    m.file_root = m.state_dir / "fs";
    std::error_code ec;
    std::filesystem::create_directories(m.file_root, ec);
    m.cfg.state_dir = m.state_dir;

    on_command(wire::kLoginCommand, [&m](Session &s, const Request &r) { return m.login(s, r); });
    m.modules.params = install_params(*this);
    m.modules.captures = install_captures(*this);
    m.modules.files = install_files(*this);
    m.modules.streams = install_streams(*this);
}

const ModuleStates &module_states(const Device &d) { return d.impl_->modules; }

Device::~Device() {
    stop();
    if (impl_->own_state_dir) {
        std::error_code ec;
        std::filesystem::remove_all(impl_->state_dir, ec);
    }
}

int Device::start() {
    Impl &m = *impl_;
    if (m.run.load()) return 0;
    m.key_prefix = resolve_key_prefix(m.cfg.key_prefix);
    // The same rule the library applies: exactly 10 printable ASCII characters.
    if (m.key_prefix.size() != 10 ||
        !std::all_of(m.key_prefix.begin(), m.key_prefix.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7e; }))
        return -EINVAL;
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m.cfg.port);
    if (inet_pton(AF_INET, m.cfg.address.c_str(), &addr.sin_addr) != 1) return -EINVAL;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    m.listen_fd = fd;
    m.run.store(true);
    {
        std::lock_guard<std::mutex> g(m.hb_mtx);
        m.hb_run = true;
    }
    m.accept_thread = std::thread([&m] { m.accept_loop(); });
    m.hb_thread = std::thread([&m] { m.heartbeat_loop(); });
    return 0;
}

void Device::stop() {
    Impl &m = *impl_;
    if (!m.run.exchange(false)) return;
    if (m.accept_thread.joinable()) m.accept_thread.join();
    // Connections first: a heartbeat in the middle of a slow drip ends as soon
    // as its connection is shut.
    drop_connections();
    {
        std::lock_guard<std::mutex> g(m.hb_mtx);
        m.hb_run = false;
    }
    m.hb_cv.notify_all();
    if (m.hb_thread.joinable()) m.hb_thread.join();
    ::close(m.listen_fd);
    m.listen_fd = -1;
    m.reap(true);
}

bool Session::send_file_packet(uint16_t type, uint32_t command, const void *head, size_t n_head, int fd, int64_t offset,
                               size_t len, std::vector<uint8_t> &scratch) {
    scratch.resize(len);
    for (size_t got = 0; got < len;) {
        const ssize_t r = ::pread(fd, scratch.data() + got, len - got, off_t(offset + int64_t(got)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return send_packet(type, command, head, n_head, scratch.data(), len);
}

bool Device::running() const { return impl_->run.load(); }
const Config &Device::config() const { return impl_->cfg; }
const std::string &Device::address() const { return impl_->cfg.address; }
const std::filesystem::path &Device::file_root() const { return impl_->file_root; }

void Device::on_command(uint32_t command, Handler h) {
    std::lock_guard<std::mutex> g(impl_->mtx);
    impl_->handlers[command] = std::make_shared<const Handler>(std::move(h));
    ++impl_->handler_changes;
}

void Device::on_packet(uint16_t type, PacketHandler h) {
    std::lock_guard<std::mutex> g(impl_->mtx);
    impl_->packet_handlers[type] = std::move(h);
}

void Device::on_header(HeaderTap t) {
    std::lock_guard<std::mutex> g(impl_->mtx);
    impl_->header_tap = std::move(t);
}

void Device::on_connect(ConnectHandler h) {
    std::lock_guard<std::mutex> g(impl_->mtx);
    impl_->connect_handler = std::move(h);
}

void Device::on_session_end(SessionEndHandler h) {
    std::lock_guard<std::mutex> g(impl_->mtx);
    impl_->end_handlers.push_back(std::move(h));
}

void Device::script_answer(uint32_t command, std::vector<uint8_t> answer) {
    std::lock_guard<std::mutex> g(impl_->mtx);
    impl_->scripted[command].push_back(std::move(answer));
    ++impl_->scripted_left;
}

std::optional<Handler> Device::handler(uint32_t command) const {
    std::lock_guard<std::mutex> g(impl_->mtx);
    auto it = impl_->handlers.find(command);
    if (it == impl_->handlers.end()) return std::nullopt;
    return *it->second;
}

void Device::set_fault(Fault f) { impl_->fault.store(f); }
Fault Device::fault() const { return impl_->fault.load(); }

std::vector<Request> Device::received() const {
    std::lock_guard<std::mutex> g(impl_->mtx);
    return impl_->received;
}

void Device::set_recording(bool on) { impl_->recording.store(on); }

void Device::clear_received() {
    std::lock_guard<std::mutex> g(impl_->mtx);
    impl_->received.clear();
}

size_t Device::connections() const {
    std::lock_guard<std::mutex> g(impl_->mtx);
    size_t n = 0;
    for (auto &c : impl_->conns)
        if (c->open()) ++n;
    return n;
}

size_t Device::total_connections() const {
    std::lock_guard<std::mutex> g(impl_->mtx);
    return impl_->total;
}

void Device::drop_connections() {
    std::vector<std::shared_ptr<Conn>> now;
    {
        std::lock_guard<std::mutex> g(impl_->mtx);
        now = impl_->conns;
    }
    for (auto &c : now) c->shut();
}

// ---------------------------------------------------------------------------

std::string free_loopback_address() {
    static std::atomic<unsigned> counter{0};
    const unsigned pid = unsigned(::getpid());
    for (int attempt = 0; attempt < 4096; ++attempt) {
        const unsigned n = counter.fetch_add(1);
        // Octets 2 and 3 come from the pid, so concurrent test processes use
        // disjoint addresses; octet 4 counts within the process.
        const unsigned hi = (pid ^ ((n / 250) * 0x9E37u)) & 0xFFFFu;
        const unsigned lo = 2 + n % 250;
        char buf[32];
        std::snprintf(buf, sizeof buf, "127.%u.%u.%u", hi >> 8, hi & 0xFF, lo);
        struct sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kDevicePort);
        inet_pton(AF_INET, buf, &addr.sin_addr);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        // No SO_REUSEADDR: an address with a lingering connection of an
        // earlier run is skipped too.
        const int r = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::close(fd);
        if (r == 0) return buf;
    }
    return "127.0.0.2";
}

}  // namespace devsim
