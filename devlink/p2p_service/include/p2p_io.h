// p2p_io.h -- blocking socket helpers of the stand-in service, shared with
// devsim's device, which frames its packets itself but moves bytes the same
// way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace p2p_service::io {

// A blocking TCP socket (TCP_NODELAY) connected to address:port within
// timeout_ms, or -1.
int connect_to(const char *address, uint16_t port, int timeout_ms);
// Exactly n bytes within timeout_ms (-1: no limit); false on close, error or time-out.
bool read_exact(int fd, void *buf, size_t n, int timeout_ms);
// All n bytes, sent again after a short send or a signal (never SIGPIPE);
// false when the peer is gone.
bool write_all(int fd, const void *buf, size_t n);
void close_fd(int fd);

}  // namespace p2p_service::io
