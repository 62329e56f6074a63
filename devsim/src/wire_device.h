// The device's side of the packet framing and of the login record: pure
// functions over byte spans, no I/O.
//
// Written from the device's point of view and kept apart from devlink's own
// codec on purpose: devsim is what devlink is tested against, so a misreading
// of the framing in one must show up as a failing exchange, not be shared by
// both.  Record layouts of the commands come from the public devlink.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace devsim::wire {

// Every packet: a 16-byte little-endian header, then exactly `size` bytes.
constexpr size_t kHeaderSize = 16;
constexpr uint16_t kMagic = 0x8866;              // bytes 66 88 on the wire
constexpr uint32_t kReservedSent = 0xFFFFFFFFu;  // what the last header word carries
constexpr uint32_t kMaxPayload = 6000000;        // largest size either side accepts, bytes

constexpr uint16_t kTypeStream = 1;
constexpr uint16_t kTypeCommand = 2;
constexpr uint16_t kTypeFile = 3;
constexpr uint16_t kTypeAlive = 4;
constexpr uint16_t kTypeTransparent = 5;

struct Head {
    uint16_t flag = kMagic;
    uint16_t type = 0;
    uint32_t command = 0;  // request N; the device's answer carries N + 1
    uint32_t size = 0;     // payload bytes after the header
    uint32_t reserved = kReservedSent;
};

inline void put_u16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t get_i32(const uint8_t *p) { return int32_t(get_u32(p)); }

// The header of a packet the device sends.
inline Head make_header(uint16_t type, uint32_t command, uint32_t size) {
    return Head{kMagic, type, command, size, kReservedSent};
}

inline std::array<uint8_t, kHeaderSize> encode_header(const Head &h) {
    std::array<uint8_t, kHeaderSize> out{};
    put_u16(out.data(), h.flag);
    put_u16(out.data() + 2, h.type);
    put_u32(out.data() + 4, h.command);
    put_u32(out.data() + 8, h.size);
    put_u32(out.data() + 12, h.reserved);
    return out;
}

// The first 16 bytes as a header; nothing when fewer arrived.  Extra bytes
// (the payload) are not looked at.
inline std::optional<Head> decode_header(std::span<const uint8_t> in) {
    if (in.size() < kHeaderSize) return std::nullopt;
    const uint8_t *p = in.data();
    return Head{get_u16(p), get_u16(p + 2), get_u32(p + 4), get_u32(p + 8), get_u32(p + 12)};
}

enum class HeaderCheck { ok, bad_magic, too_large };

// What the device checks before it reads a payload; the reserved word is
// never looked at.  A failed check ends the connection.
inline HeaderCheck check_header(const Head &h) {
    if (h.flag != kMagic) return HeaderCheck::bad_magic;
    if (h.size > kMaxPayload) return HeaderCheck::too_large;
    return HeaderCheck::ok;
}

constexpr uint32_t answer_number(uint32_t request) { return request + 1; }

// Login request (command 1), 60 bytes: user name (24, NUL-terminated), the
// 16-byte AES-128 ciphertext of the password at 24, the five key letters in
// clear at 48.  The device rebuilds the key from its own prefix and the
// letters, so the password never crosses in clear.
constexpr uint32_t kLoginCommand = 1;
constexpr size_t kLoginRecordSize = 60;
constexpr size_t kLoginUserSize = 24;
constexpr size_t kLoginCipherOffset = 24;
constexpr size_t kLoginLettersOffset = 48;
constexpr size_t kLoginLetters = 5;
constexpr size_t kLoginKeyPrefixSize = 10;
constexpr size_t kAesBlockSize = 16;

using Block = std::array<uint8_t, kAesBlockSize>;

struct LoginRequest {
    std::string user;  // up to its NUL, at most 24 bytes
    Block cipher{};
    std::array<uint8_t, kLoginLetters> letters{};
};

// Nothing when the record is shorter than 60 bytes; longer ones are read by
// their first 60.
inline std::optional<LoginRequest> decode_login(std::span<const uint8_t> in) {
    if (in.size() < kLoginRecordSize) return std::nullopt;
    LoginRequest r;
    const char *user = reinterpret_cast<const char *>(in.data());
    r.user.assign(user, strnlen(user, kLoginUserSize));
    std::memcpy(r.cipher.data(), in.data() + kLoginCipherOffset, kAesBlockSize);
    std::memcpy(r.letters.data(), in.data() + kLoginLettersOffset, kLoginLetters);
    return r;
}

// The AES-128 key: the first 10 characters of the prefix, the five letters,
// zero bytes after them (15 characters and a zero).
inline Block login_key(std::string_view prefix, const std::array<uint8_t, kLoginLetters> &letters) {
    Block key{};
    const size_t n = std::min(prefix.size(), kLoginKeyPrefixSize);
    std::memcpy(key.data(), prefix.data(), n);
    std::memcpy(key.data() + n, letters.data(), kLoginLetters);
    return key;
}

// The plaintext block a password encrypts to: its first 16 bytes, zero-filled.
inline Block password_block(std::string_view password) {
    Block b{};
    std::memcpy(b.data(), password.data(), std::min(password.size(), kAesBlockSize));
    return b;
}

}  // namespace devsim::wire
