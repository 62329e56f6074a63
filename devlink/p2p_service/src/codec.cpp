// Settings, addresses and the pure codec of the stand-in service's wire.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "p2p_service.h"

#ifndef P2P_SERVICE_DEFAULT_RELAY
#error "the build must define P2P_SERVICE_DEFAULT_RELAY"
#endif

namespace p2p_service {
namespace {

// Leads every hello, and decode_hello_head checks it before it looks at the kind or the lengths;
// frame heads carry no such mark.
constexpr uint8_t kMagic[4] = {'P', '2', 'P', 'S'};

// Shifting fixes the byte order whatever the host's, and p needs no alignment: kMaxFrame
// (0x00010000) goes out as 00 00 01 00.
void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get_u32(const uint8_t *p) {
    // Each byte is widened before its shift, since a promoted int would overflow for a top byte of
    // 0x80 or more.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::optional<Endpoint> parse_endpoint(const std::string &text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    struct in_addr a {};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return std::nullopt;
    if ((ntohl(a.s_addr) >> 24) != 127) return std::nullopt;  // loopback only
    // Digits only, because strtol would also take a sign or leading blanks; five at most keeps the
    // value within long. 99999 passes here and fails the range check below.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long p = std::strtol(port.c_str(), nullptr, 10);
    if (p < 1 || p > 65535) return std::nullopt;
    return Endpoint{host, uint16_t(p)};
}

std::string to_string(const Endpoint &e) { return e.address + ":" + std::to_string(e.port); }

std::optional<Endpoint> relay_from_settings() {
    const char *env = std::getenv("DEVLINK_P2P_RELAY");
    // An empty variable counts as unset, but a malformed one gives nothing rather than the
    // default.
    return parse_endpoint(env && *env ? env : P2P_SERVICE_DEFAULT_RELAY);
}

bool valid_device_id(const std::string &id) {
    if (id.empty() || id.size() > kMaxIdLen) return false;
    for (unsigned char c : id)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

std::string show_id(const std::string &id) { return id.substr(0, 2) + "****"; }

std::vector<uint8_t> encode_hello(const Hello &h) {
    // The vector starts zeroed, which fills the reserved bytes 5 to 7. A realm of 4 bytes and an
    // id of 6 make 26, with the id at offset 20.
    std::vector<uint8_t> out(kHelloHead + h.realm.size() + h.id.size());
    std::memcpy(out.data(), kMagic, 4);
    out[4] = uint8_t(h.kind);
    put_u32(out.data() + 8, uint32_t(h.realm.size()));
    put_u32(out.data() + 12, uint32_t(h.id.size()));
    std::memcpy(out.data() + kHelloHead, h.realm.data(), h.realm.size());
    std::memcpy(out.data() + kHelloHead + h.realm.size(), h.id.data(), h.id.size());
    return out;
}

std::optional<HelloSizes> decode_hello_head(const uint8_t head[kHelloHead]) {
    if (std::memcmp(head, kMagic, 4) != 0) return std::nullopt;
    const uint8_t kind = head[4];
    if (kind < 1 || kind > 3) return std::nullopt;
    const uint32_t realm = get_u32(head + 8), id = get_u32(head + 12);
    // Bounds what follows the head to 511 + 63 = 574 bytes; zero lengths pass.
    if (realm > kMaxRealmLen || id > kMaxIdLen) return std::nullopt;
    return HelloSizes{HelloKind(kind), realm, id};
}

void encode_frame_head(uint8_t channel, uint32_t len, uint8_t out[kFrameHead]) {
    out[0] = channel;
    out[1] = out[2] = out[3] = 0;
    put_u32(out + 4, len);
}

std::optional<std::pair<uint8_t, uint32_t>> decode_frame_head(const uint8_t head[kFrameHead]) {
    const uint32_t len = get_u32(head + 4);
    // A length of 0 or exactly kMaxFrame is accepted, and bytes 1 to 3 are not examined.
    if (head[0] >= kChannels || len > kMaxFrame) return std::nullopt;
    return std::make_pair(head[0], len);
}

}  // namespace p2p_service
