// What the relay service's peer sends: the input is a hello head followed by
// the session's frame stream, pushed through a real socket pair into a Link,
// whose channels are then drained until the link ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "p2p_service.h"
#include "ppcs_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace p2p_service;
    if (size >= kHelloHead) {
        if (auto s = decode_hello_head(data); s && (s->realm_len > kMaxRealmLen || s->id_len > kMaxIdLen)) std::abort();
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    Link link(sv[1]);
    if (!link.start()) {
        ::close(sv[0]);
        return 0;
    }
    // Larger inputs than the socket buffer would block: only the head is sent.
    const size_t n = size < 100000 ? size : 100000;
    size_t sent = 0;
    while (sent < n) {
        const ssize_t r = ::send(sv[0], data + sent, n - sent, MSG_NOSIGNAL);
        if (r <= 0) break;
        sent += size_t(r);
    }
    ::close(sv[0]);
    std::vector<uint8_t> buf(kMaxFrame);
    size_t got = 0;
    for (;;) {
        bool any = false;
        for (int ch = 0; ch < kChannels; ++ch) {
            int want = int(buf.size());
            (void)link.read(ch, buf.data(), &want, 1);
            got += size_t(want);
            any = any || want > 0;
        }
        if (!any && link.state() != 0) break;
    }
    if (got > sent) std::abort();  // never more bytes out than came in
    return 0;
}
