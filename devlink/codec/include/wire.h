// Wire codec: every record devlink reads from or writes to a device, packed
// and unpacked by pure functions on byte spans.  No I/O and no state, so each
// record is tested by feeding it bytes.  The session core, the transports, the
// command set and the file transfers only move bytes and call these; devsim
// frames its side with a codec of its own, so a test reads the protocol from
// both ends apart.
//
// A decoder never reads outside the span it is given.  A field past the end of
// a short answer reads as 0, the way the missing tail of a record copied out
// of an answer is zero-filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "devlink.h"

namespace devlink::wire {

using Bytes = std::span<const uint8_t>;

constexpr size_t kHeaderSize = 16;
constexpr uint16_t kMagic = PACKET_FLAG;
constexpr uint32_t kReservedSent = 0xFFFFFFFFu;
constexpr uint32_t kMaxPayload = PACKET_MAX_SIZE;
constexpr uint32_t kMaxAnswer = PACKET_MAX_RESP_SIZE;

inline void put_u16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_u32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t get_i32(const uint8_t *p) { return int32_t(get_u32(p)); }

// The little-endian word at offset, or 0 when it does not lie wholly inside in.
inline int32_t word_at(Bytes in, size_t offset) {
    return offset <= in.size() && in.size() - offset >= 4 ? get_i32(in.data() + offset) : 0;
}

// ---------------------------------------------------------------------------
// Packet head (16 bytes before every payload)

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

// The head at the start of in; false when fewer than 16 bytes are there.
[[nodiscard]] inline bool decode_header(Bytes in, PACKET_HEAD_ST &out) {
    if (in.size() < kHeaderSize) return false;
    out = decode_header(in.data());
    return true;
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

// ---------------------------------------------------------------------------
// File blocks (payload of a type 3 packet: a head, then data_len data bytes)

constexpr size_t kFileBlockHeadSize = sizeof(FILE_BLOCK_HEAD_ST);
constexpr size_t kMultFileBlockHeadSize = sizeof(MULT_FILE_BLOCK_HEAD_ST);
constexpr int32_t kMaxBlockData = FILE_BLOCK_SIZE;

enum class BlockCheck {
    ok,
    truncated,  // shorter than the head, no data announced, or fewer data bytes than announced
    oversized,  // framed, but more data than a block may carry: the transfer cannot take it
};

struct FileBlock {
    FILE_BLOCK_HEAD_ST head;
    Bytes data;  // the head's data_len bytes after it; bytes beyond them are not the block's
};
struct MultFileBlock {
    MULT_FILE_BLOCK_HEAD_ST head;
    Bytes data;
};

// Unpacks a single-file (command 2) or multi-file (command 3) block.  out is
// filled for ok and oversized, left as it was for truncated.
[[nodiscard]] BlockCheck decode_file_block(Bytes in, FileBlock &out);
[[nodiscard]] BlockCheck decode_mult_file_block(Bytes in, MultFileBlock &out);

void encode_file_block_head(const FILE_BLOCK_HEAD_ST &h, uint8_t out[kFileBlockHeadSize]);
void encode_mult_file_block_head(const MULT_FILE_BLOCK_HEAD_ST &h, uint8_t out[kMultFileBlockHeadSize]);

// ---------------------------------------------------------------------------
// Answers with a variable part.  Every count and size a device announces is
// cut to what its answer really carries.

// Where a list answer keeps its parts: ret_code at 0, the announced entry
// count at count_at, entries of entry bytes from header on.
struct ListLayout {
    size_t header;
    size_t count_at;
    size_t entry;
};
// LIST_HEAD_ST before the entries (face, recording, portrait query and compare lists).
constexpr size_t kListCountAt = offsetof(LIST_HEAD_ST, count);
// The by-page face search: its 32-byte head carries the count in word 6.
constexpr size_t kPageCountAt = offsetof(FACE_PAGE_RESULT_ST, count);

struct ListAnswer {
    int32_t ret_code;
    size_t count;   // whole entries received, never more than announced (none for a negative count)
    Bytes entries;  // count * entry bytes
};
ListAnswer decode_list_answer(Bytes answer, const ListLayout &layout);

// A picture after a fixed head: ret_code at 0, its announced size at size_at.
struct PictureAnswer {
    int32_t ret_code;
    Bytes picture;  // the picture bytes received, never more than announced
};
// The snapshot answer (CAPTURE_JPEG_ST's head) and the portrait pick-up answer.
constexpr size_t kJpegSizeAt = offsetof(CAPTURE_JPEG_ST, size);
constexpr size_t kPickSizeAt = offsetof(PORTRAIT_PICK_RESULT_ST, picture_len);
PictureAnswer decode_picture_answer(Bytes answer, size_t header, size_t size_at);

// The answer of a start (streams, playback, file transfers): ret_code, then
// the handle the device gives the new stream or transfer.
struct StartAnswer {
    int32_t ret_code;
    int32_t handle;
};
inline StartAnswer decode_start_answer(Bytes answer) { return {word_at(answer, 0), word_at(answer, 4)}; }

}  // namespace devlink::wire
