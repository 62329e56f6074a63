/*
 * Opens IPv4 TCP connections within a time limit and moves whole buffers over them. connect_to()
 * hands out a blocking socket that the caller owns, and the read and write loops count on that:
 * they treat a would-block error as failure. After either loop returns false, part of the buffer
 * may already have passed, so the stream has lost its place.
 */
#include "p2p_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace p2p_service::io {

int connect_to(const char *address, uint16_t port, int timeout_ms) {
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int r = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (r != 0 && errno == EINPROGRESS) {
        struct pollfd p {
            fd, POLLOUT, 0
        };
        if (poll(&p, 1, timeout_ms) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            // POLLOUT is also raised when the connect fails, so SO_ERROR decides. On a timeout r
            // stays -1.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
        }
    }
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool read_exact(int fd, void *buf, size_t n, int timeout_ms) {
    auto *p = static_cast<uint8_t *>(buf);
    // One deadline covers the whole buffer: with 100 ms, a first byte after 60 ms leaves 40 ms for
    // the rest. A negative timeout skips the poll and waits in recv; 0 fails at once unless n is
    // 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (n) {
        if (timeout_ms >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            struct pollfd pf {
                fd, POLLIN, 0
            };
            const int r = poll(&pf, 1, int(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
        }
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool write_all(int fd, const void *buf, size_t n) {
    auto *p = static_cast<const uint8_t *>(buf);
    while (n) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which ends the process by default.
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace p2p_service::io
