// Packet codec: pure functions over byte buffers, no I/O.  The session core,
// the transports and devsim all frame and check packets through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devlink.h"

namespace devlink::wire {

constexpr size_t kHeaderSize = 16;
constexpr uint16_t kMagic = PACKET_FLAG;
constexpr uint32_t kReservedSent = 0xFFFFFFFFu;
constexpr uint32_t kMaxPayload = PACKET_MAX_SIZE;
constexpr uint32_t kMaxAnswer = PACKET_MAX_RESP_SIZE;

inline void put_u16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put_u32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t get_i32(const uint8_t *p) { return int32_t(get_u32(p)); }

// Header of a packet devlink sends: magic, reserved 0xFFFFFFFF.
inline PACKET_HEAD_ST make_header(uint16_t type, uint32_t command, uint32_t size) {
    return PACKET_HEAD_ST{kMagic, type, command, size, kReservedSent};
}

inline void encode_header(const PACKET_HEAD_ST &h, uint8_t out[kHeaderSize]) {
    put_u16(out, h.flag);
    put_u16(out + 2, h.type);
    put_u32(out + 4, h.command);
    put_u32(out + 8, h.size);
    put_u32(out + 12, h.reserved);
}

inline PACKET_HEAD_ST decode_header(const uint8_t in[kHeaderSize]) {
    return PACKET_HEAD_ST{get_u16(in), get_u16(in + 2), get_u32(in + 4), get_u32(in + 8), get_u32(in + 12)};
}

enum class HeaderCheck { ok, bad_magic, too_large };

// What a receiver checks before it reads the payload.  The size is compared
// unsigned, so every value above the limit is refused.
inline HeaderCheck check_header(const PACKET_HEAD_ST &h) {
    if (h.flag != kMagic) return HeaderCheck::bad_magic;
    if (h.size > kMaxPayload) return HeaderCheck::too_large;
    return HeaderCheck::ok;
}

// The 146 answer numbers a receiver accepts in a type 2 packet.
constexpr bool is_accepted_answer(uint32_t n) {
    if (n >= 2 && n <= 86) return n % 2 == 0;
    if (n == 201 || n == 301 || n == 303 || n == 601) return true;
    if (n >= 401 && n <= 511) return n % 2 == 1;
    if (n >= 701 && n <= 747) return n % 2 == 1 && n != 715;
    if (n >= 801 && n <= 821) return n % 2 == 1;
    if (n >= 901 && n <= 917) return n % 2 == 1;
    return false;
}

}  // namespace devlink::wire
