// The stand-in relay: matches a client's connect with the device registered
// under the same device ID and service string, then splices the two sockets.
//
// Threads: the accept thread; one thread per accepted connection (reads its
// hello; a register thread then watches its control connection, a connect
// thread moves its session's client-to-device bytes and a thread of its own
// the other way, until one side ends).  Finished threads are
// reaped by the accept thread; stop() shuts every socket and joins them all.
// Locks: Impl::mtx guards the tables (registrations, pending attaches, open
// sockets, threads); a registration's wmtx keeps notices on its control
// connection whole.  mtx is never held during socket I/O except wmtx's sends,
// which are taken without mtx.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <list>
#include <map>
#include <set>

#include "p2p_io.h"
#include "p2p_service.h"
#include "ppcs_api.h"

namespace p2p_service {

namespace {
constexpr int kHelloWaitMs = 5000;
// Bytes one splice moves at most: a pipe's default capacity.  Pipes stay at
// that size, since larger ones count against a per-user limit.
constexpr size_t kPipeBytes = 64 * 1024;

void put_i32(uint8_t *p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}
bool send_result(int fd, int32_t r) {
    uint8_t b[4];
    put_i32(b, r);
    return io::write_all(fd, b, 4);
}
}  // namespace

struct Relay::Impl : std::enable_shared_from_this<Relay::Impl> {
    struct Registration {
        int fd = -1;
        std::mutex wmtx;  // one notice at a time on the control connection
    };
    struct Pending {
        int fd = -1;  // the device's attach socket once it arrived
    };
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    Endpoint ep;
    int listen_fd = -1;
    std::atomic<bool> run{false};
    std::thread accept_thread;

    mutable std::mutex mtx;
    std::condition_variable cv;                                 // an attach arrived
    std::map<std::string, std::shared_ptr<Registration>> regs;  // realm '\n' id
    std::map<uint32_t, Pending> pending;
    uint32_t next_token = 1;
    std::set<int> open_fds;
    std::list<Worker> workers;
    size_t spliced = 0;

    void accept_loop();
    void serve(int fd);
    void serve_register(int fd, const std::string &key);
    void serve_connect(int fd, const std::string &key);
    void serve_attach(int fd, const std::string &token);
    void splice(int a, int b);
    void track(int fd) {
        std::lock_guard<std::mutex> g(mtx);
        open_fds.insert(fd);
    }
    void untrack_close(int fd) {
        {
            std::lock_guard<std::mutex> g(mtx);
            open_fds.erase(fd);
        }
        ::close(fd);
    }
    void reap(bool all) {
        std::list<Worker> done;
        {
            std::lock_guard<std::mutex> g(mtx);
            for (auto it = workers.begin(); it != workers.end();) {
                auto next = std::next(it);
                if (all || it->done.load()) done.splice(done.end(), workers, it);
                it = next;
            }
        }
        for (Worker &w : done)
            if (w.thread.joinable()) w.thread.join();
    }
};

void Relay::Impl::accept_loop() {
    pthread_setname_np(pthread_self(), "p2p-relay");
    while (run.load()) {
        struct pollfd p {
            listen_fd, POLLIN, 0
        };
        const int r = poll(&p, 1, 100);
        reap(false);
        if (r <= 0) continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Packets go out as a head and a payload write: without this Nagle
        // holds the second until the first is acknowledged.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        track(fd);
        std::lock_guard<std::mutex> g(mtx);
        workers.emplace_back();
        Worker &w = workers.back();
        try {
            w.thread = std::thread([this, fd, &w] {
                serve(fd);
                w.done.store(true);
            });
        } catch (const std::system_error &) {
            workers.pop_back();
            open_fds.erase(fd);
            ::close(fd);
        }
    }
}

void Relay::Impl::serve(int fd) {
    uint8_t head[kHelloHead];
    if (!io::read_exact(fd, head, sizeof head, kHelloWaitMs)) return untrack_close(fd);
    const auto sizes = decode_hello_head(head);
    if (!sizes) return untrack_close(fd);
    std::string realm(sizes->realm_len, '\0'), id(sizes->id_len, '\0');
    if ((sizes->realm_len && !io::read_exact(fd, realm.data(), realm.size(), kHelloWaitMs)) ||
        (sizes->id_len && !io::read_exact(fd, id.data(), id.size(), kHelloWaitMs)))
        return untrack_close(fd);
    if (sizes->kind == HelloKind::attach) return serve_attach(fd, id);
    if (realm.empty()) {
        send_result(fd, ERROR_PPCS_INVALID_PARAMETER);
        return untrack_close(fd);
    }
    if (!valid_device_id(id)) {
        send_result(fd, ERROR_PPCS_INVALID_ID);
        return untrack_close(fd);
    }
    const std::string key = realm + '\n' + id;
    if (sizes->kind == HelloKind::reg) return serve_register(fd, key);
    return serve_connect(fd, key);
}

void Relay::Impl::serve_register(int fd, const std::string &key) {
    auto reg = std::make_shared<Registration>();
    reg->fd = fd;
    std::shared_ptr<Registration> old;
    {
        std::lock_guard<std::mutex> g(mtx);
        auto &slot = regs[key];
        old = slot;  // the newest registration of an ID wins (a device that came back)
        slot = reg;
    }
    if (old) ::shutdown(old->fd, SHUT_RDWR);
    send_result(fd, 0);
    // The control connection carries nothing towards the relay: it is only
    // watched for its end.
    uint8_t sink[64];
    while (run.load()) {
        const ssize_t r = ::recv(fd, sink, sizeof sink, 0);
        if (r == 0 || (r < 0 && errno != EINTR)) break;
    }
    {
        std::lock_guard<std::mutex> g(mtx);
        auto it = regs.find(key);
        if (it != regs.end() && it->second == reg) regs.erase(it);
    }
    std::lock_guard<std::mutex> g(reg->wmtx);
    untrack_close(fd);
    reg->fd = -1;
}

void Relay::Impl::serve_connect(int fd, const std::string &key) {
    std::shared_ptr<Registration> reg;
    uint32_t token = 0;
    {
        std::lock_guard<std::mutex> g(mtx);
        auto it = regs.find(key);
        if (it != regs.end()) {
            reg = it->second;
            token = next_token++;
            pending[token] = Pending{};
        }
    }
    bool told = false;
    if (reg) {
        std::lock_guard<std::mutex> g(reg->wmtx);
        uint8_t b[4];
        put_i32(b, int32_t(token));
        told = reg->fd >= 0 && io::write_all(reg->fd, b, 4);
    }
    int dev = -1;
    if (told) {
        std::unique_lock<std::mutex> lk(mtx);
        cv.wait_for(lk, std::chrono::milliseconds(kAttachWaitMs),
                    [&] { return !run.load() || pending[token].fd >= 0; });
        dev = pending[token].fd;
    }
    if (token) {
        std::lock_guard<std::mutex> g(mtx);
        pending.erase(token);
    }
    if (dev < 0 || !run.load()) {
        send_result(fd, ERROR_PPCS_DEVICE_NOT_ONLINE);
        if (dev >= 0) untrack_close(dev);
        return untrack_close(fd);
    }
    if (!send_result(dev, 0) || !send_result(fd, 0)) {
        untrack_close(dev);
        return untrack_close(fd);
    }
    {
        std::lock_guard<std::mutex> g(mtx);
        ++spliced;
    }
    splice(fd, dev);
    {
        std::lock_guard<std::mutex> g(mtx);
        --spliced;
    }
    untrack_close(dev);
    untrack_close(fd);
}

void Relay::Impl::serve_attach(int fd, const std::string &token_text) {
    const unsigned long token = std::strtoul(token_text.c_str(), nullptr, 10);
    {
        std::lock_guard<std::mutex> g(mtx);
        auto it = pending.find(uint32_t(token));
        if (it != pending.end() && it->second.fd < 0) {
            it->second.fd = fd;  // the connect thread owns it from here
            cv.notify_all();
            return;
        }
    }
    send_result(fd, ERROR_PPCS_INVALID_SESSION_HANDLE);
    untrack_close(fd);
}

// Moves bytes from in to out until either side ends, through a pipe so that
// the kernel hands the pages on without copying them through the relay.  The
// end of one direction ends the other.
void forward(int in, int out) {
    // splice(2) has no MSG_NOSIGNAL: a peer gone mid-write would raise
    // SIGPIPE in a program that did not ignore it.  Blocked here, it stays
    // pending on this thread, which ends soon after.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
        for (bool open = true; open;) {
            ssize_t n = ::splice(in, nullptr, pipe_fds[1], nullptr, kPipeBytes, SPLICE_F_MOVE);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            while (n > 0) {
                const ssize_t m = ::splice(pipe_fds[0], nullptr, out, nullptr, size_t(n), SPLICE_F_MOVE);
                if (m < 0 && errno == EINTR) continue;
                if (m <= 0) {
                    open = false;
                    break;
                }
                n -= m;
            }
        }
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
    }
    ::shutdown(in, SHUT_RDWR);
    ::shutdown(out, SHUT_RDWR);
}

// One thread per direction, each blocked in its own call: nothing waits on a
// poll between a byte's arrival and its passing on.  stop() ends both by
// shutting the sockets down.
void Relay::Impl::splice(int a, int b) {
    std::thread back;
    try {
        back = std::thread([a, b] {
            pthread_setname_np(pthread_self(), "p2p-relay-back");
            forward(b, a);
        });
    } catch (const std::system_error &) {
        ::shutdown(a, SHUT_RDWR);
        ::shutdown(b, SHUT_RDWR);
        return;
    }
    forward(a, b);
    back.join();
}

Relay::Relay() : impl_(std::make_shared<Impl>()) {}
Relay::~Relay() { stop(); }

int Relay::start(const std::string &address, uint16_t port) {
    Impl &m = *impl_;
    if (m.run.load()) return 0;
    if (!parse_endpoint(address + ":1")) return -EINVAL;
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    m.ep = Endpoint{address, ntohs(a.sin_port)};
    m.listen_fd = fd;
    m.run.store(true);
    m.accept_thread = std::thread([&m] { m.accept_loop(); });
    return 0;
}

void Relay::stop() {
    Impl &m = *impl_;
    if (!m.run.exchange(false)) return;
    if (m.accept_thread.joinable()) m.accept_thread.join();
    ::close(m.listen_fd);
    m.listen_fd = -1;
    {
        std::lock_guard<std::mutex> g(m.mtx);
        for (int fd : m.open_fds) ::shutdown(fd, SHUT_RDWR);
        m.cv.notify_all();
    }
    m.reap(true);
    std::lock_guard<std::mutex> g(m.mtx);
    for (auto &p : m.pending)
        if (p.second.fd >= 0) ::close(p.second.fd);
    m.pending.clear();
    m.regs.clear();
}

Endpoint Relay::endpoint() const { return impl_->ep; }
size_t Relay::registered() const {
    std::lock_guard<std::mutex> g(impl_->mtx);
    return impl_->regs.size();
}
size_t Relay::sessions() const {
    std::lock_guard<std::mutex> g(impl_->mtx);
    return impl_->spliced;
}

}  // namespace p2p_service
