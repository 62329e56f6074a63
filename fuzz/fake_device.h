// The device end of a real loopback connection, for the fuzz targets: the
// target writes device bytes into the socket and devlink's own receive thread
// reads, checks and dispatches them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "devlink.h"
#include "wire.h"

namespace fuzzdev {

// Session end as devlink reports it.
struct Ended {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    static int cb(int, void *self) {
        auto *e = static_cast<Ended *>(self);
        // Notified under the lock: the waiter may destroy this object as soon
        // as it sees the count.
        std::lock_guard<std::mutex> g(e->m);
        ++e->count;
        e->cv.notify_all();
        return 0;
    }
    void wait() {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return count > 0; });
    }
};

// Starts devlink once and listens on a loopback address of this process.
class Listener {
public:
    Listener() {
        setenv("DEVLINK_LOG", "off", 0);
        p2p_init_param p{};
        p.type = DS_P2P_SELF;
        if (ai_p2p_client_init(&p) != 0) std::abort();
        // 127.<pid>.<n>: distinct across parallel fuzzer processes.
        const unsigned pid = unsigned(::getpid());
        for (unsigned n = 2; n < 250 && fd_ < 0; ++n) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "127.%u.%u.%u", 100 + (pid >> 16) % 100, (pid >> 8) & 0xFF, n);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(DEVLINK_DEVICE_PORT);
            inet_pton(AF_INET, buf, &a.sin_addr);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0) {
                fd_ = fd;
                address_ = buf;
            } else {
                ::close(fd);
            }
        }
        if (fd_ < 0) std::abort();
    }
    const std::string &address() const { return address_; }

    // The device's socket of the connection devlink just made (it waits
    // complete in the listen queue).
    int accept_one() {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // answers go out at once
        return fd;
    }

private:
    int fd_ = -1;
    std::string address_;
};

inline Listener &listener() {
    static Listener l;
    return l;
}

inline bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;  // devlink dropped the link: the rest does not matter
        p += r;
        n -= size_t(r);
    }
    return true;
}

inline bool read_all(int fd, uint8_t *p, size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

inline void send_heartbeat(int fd) {
    uint8_t h[16];
    devlink::wire::encode_header(devlink::wire::make_header(PACKET_TYPE_ALIVE, 0, 0), h);
    write_all(fd, h, sizeof h);
}

// One session kept open for the life of the process, for targets that call
// the session core's entry points directly (their results never end the
// link).  A device thread keeps it alive with heartbeats, reads what devlink
// sends and answers every request N with N+1 carrying the words 0 and 0, or
// with the bytes given to answer_next.
class LiveSession {
public:
    // The payload of the answer to the next request.
    void answer_next(const uint8_t *p, size_t n) {
        std::lock_guard<std::mutex> g(answer_mtx_);
        next_.assign(p, p + n);
        have_next_ = true;
    }

    LiveSession() {
        Listener &l = listener();
        handle_ = ai_p2p_client_connect(l.address().c_str(), nullptr, nullptr, nullptr);
        if (handle_ < 0) std::abort();
        fd_ = l.accept_one();
        if (fd_ < 0) std::abort();
        send(PACKET_TYPE_ALIVE, 0, 0);
        std::thread([this] { serve(); }).detach();
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                send(PACKET_TYPE_ALIVE, 0, 0);
            }
        }).detach();
    }
    int handle() const { return handle_; }
    // The payload of the last request with this number (empty: none yet).
    std::string last_request(uint32_t command) {
        std::lock_guard<std::mutex> g(answer_mtx_);
        return command == last_command_ ? last_payload_ : std::string();
    }

private:
    void send(uint16_t type, uint32_t command, uint32_t words) {
        uint8_t out[16 + 8] = {};
        devlink::wire::encode_header(devlink::wire::make_header(type, command, words * 4), out);
        std::lock_guard<std::mutex> g(write_mtx_);
        write_all(fd_, out, 16 + words * 4);
    }
    void serve() {
        uint8_t raw[16];
        std::string payload;
        while (read_all(fd_, raw, 16)) {
            const PACKET_HEAD_ST h = devlink::wire::decode_header(raw);
            payload.resize(h.size);
            if (h.size && !read_all(fd_, reinterpret_cast<uint8_t *>(payload.data()), h.size)) break;
            if (h.type != PACKET_TYPE_COMMAND) continue;
            std::string answer;
            {
                std::lock_guard<std::mutex> g(answer_mtx_);
                last_command_ = h.command;
                last_payload_ = payload;
                if (!have_next_) {
                    send(PACKET_TYPE_COMMAND, h.command + 1, 2);
                    continue;
                }
                answer.swap(next_);
                have_next_ = false;
            }
            uint8_t head[16];
            devlink::wire::encode_header(
                devlink::wire::make_header(PACKET_TYPE_COMMAND, h.command + 1, uint32_t(answer.size())), head);
            std::lock_guard<std::mutex> g(write_mtx_);
            write_all(fd_, head, sizeof head);
            write_all(fd_, reinterpret_cast<const uint8_t *>(answer.data()), answer.size());
        }
    }
    int handle_ = -1;
    int fd_ = -1;
    std::mutex write_mtx_;
    std::mutex answer_mtx_;
    std::string next_;  // guarded by answer_mtx_
    bool have_next_ = false;
    uint32_t last_command_ = 0;  // guarded by answer_mtx_, as is last_payload_
    std::string last_payload_;
};

// Never destroyed: its threads run until the process ends.
inline LiveSession &live_session() {
    static LiveSession *s = new LiveSession;
    return *s;
}

}  // namespace fuzzdev
