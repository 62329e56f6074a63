// The wire codec, one table per record: the packet head (byte image, checks,
// the answer numbers a receiver accepts), the file blocks of both kinds, the
// list and picture answers and the start answer, each fed empty, truncated,
// boundary and oversized byte strings.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "wire.h"

namespace {

using namespace devlink::wire;

// Returns the image as an array, so whole packets can be compared with == and a failure prints the
// bytes.
std::array<uint8_t, 16> encode(const PACKET_HEAD_ST &h) {
    std::array<uint8_t, 16> b{};
    encode_header(h, b.data());
    return b;
}

TEST(Wire, HeartbeatByteImage) {
    // The flag 0x8866 goes out low byte first as 66 88 and the type as 04 00. Command and size are
    // zero, and the reserved word is all ones.
    const std::array<uint8_t, 16> expected = {0x66, 0x88, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(encode(make_header(PACKET_TYPE_ALIVE, 0, 0)), expected);
}

TEST(Wire, HeaderFieldsAreLittleEndian) {
    // The command, size and reserved words hold different bytes throughout, so a swapped field or
    // byte order shows up: the command 0x03040506 must appear as 06 05 04 03.
    const PACKET_HEAD_ST h{0x8866, 0x0102, 0x03040506, 0x0708090a, 0x0b0c0d0e};
    const std::array<uint8_t, 16> expected = {0x66, 0x88, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03,
                                              0x0a, 0x09, 0x08, 0x07, 0x0e, 0x0d, 0x0c, 0x0b};
    EXPECT_EQ(encode(h), expected);
}

TEST(Wire, HeaderRoundTrip) {
    // The cases include a wrong flag and sizes over the limit: decoding only unpacks, and judging
    // the values is left to check_header.
    const PACKET_HEAD_ST cases[] = {
        {0x8866, 2, 75, 12, 0xFFFFFFFF},
        {0x8866, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0},
        {0, 0, 0, 0, 0},
        {0x6688, 3, 2, 65556, 0x12345678},
    };
    for (const auto &h : cases) {
        const auto bytes = encode(h);
        const PACKET_HEAD_ST back = decode_header(bytes.data());
        EXPECT_EQ(back.flag, h.flag);
        EXPECT_EQ(back.type, h.type);
        EXPECT_EQ(back.command, h.command);
        EXPECT_EQ(back.size, h.size);
        EXPECT_EQ(back.reserved, h.reserved);
    }
}

TEST(Wire, HeaderFromBytesNeedsAllSixteen) {
    const auto whole = encode(PACKET_HEAD_ST{0x8866, 2, 75, 12, 0xFFFFFFFF});
    for (size_t len : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(64)}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> in(whole.begin(), whole.end());
        // Lengths under 16 cut the header; longer ones add filler, which must not change the
        // decoded fields.
        in.resize(len, 0xAB);  // a longer input: the next packet's bytes follow
        // Every field starts at 1, a value the encoded header has nowhere, so a partial write
        // after a refused decode would be seen.
        PACKET_HEAD_ST h{1, 1, 1, 1, 1};
        // This overload knows the input's length and can refuse it; the pointer overload used in
        // the round trip takes 16 readable bytes for granted.
        const bool ok = decode_header(Bytes(in), h);
        EXPECT_EQ(ok, len >= 16);
        EXPECT_EQ(h.command, ok ? 75u : 1u);  // untouched unless decoded
        EXPECT_EQ(h.size, ok ? 12u : 1u);
    }
}

TEST(Wire, MakeHeaderMarksEveryPacketSent) {
    const PACKET_HEAD_ST h = make_header(PACKET_TYPE_COMMAND, 75, 12);
    EXPECT_EQ(h.flag, 0x8866);
    EXPECT_EQ(h.type, PACKET_TYPE_COMMAND);
    EXPECT_EQ(h.command, 75u);
    EXPECT_EQ(h.size, 12u);
    // All ones is the value make_header sets on its own; the caller passes only type, command and
    // size.
    EXPECT_EQ(h.reserved, 0xFFFFFFFFu);
}

TEST(Wire, CheckHeader) {
    struct Case {
        uint16_t flag;
        uint32_t size;
        HeaderCheck want;
    };
    // The limit is inclusive: 6000000 passes and 6000001 is refused. The size is compared
    // unsigned, since a signed reading of 0x80000000 would be negative and slip under the limit.
    const Case cases[] = {
        {0x8866, 0, HeaderCheck::ok},
        {0x8866, 5000001, HeaderCheck::ok},
        {0x8866, 6000000, HeaderCheck::ok},
        {0x8866, 6000001, HeaderCheck::too_large},
        {0x8866, 0x80000000u, HeaderCheck::too_large},  // negative as int32: still refused
        {0x8866, 0xFFFFFFFFu, HeaderCheck::too_large},
        {0x6688, 0, HeaderCheck::bad_magic},  // byte-swapped magic
        {0x0000, 0, HeaderCheck::bad_magic},
        {0x8867, 16, HeaderCheck::bad_magic},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flag << " size " << std::dec << c.size);
        // Type and command are the same in every case, so flag and size alone decide the result.
        EXPECT_EQ(check_header(PACKET_HEAD_ST{c.flag, 2, 2, c.size, 0}), c.want);
    }
}

TEST(Wire, Accepts146AnswerNumbers) {
    int accepted = 0;
    // Each accepted number adds 1. The exact total catches a number gained or lost anywhere in the
    // range, including those the edge lists below do not name.
    for (uint32_t n = 0; n <= 100000; ++n) accepted += is_accepted_answer(n);
    EXPECT_EQ(accepted, 146);
    EXPECT_FALSE(is_accepted_answer(0xFFFFFFFFu));
    // The low bits equal 2, an accepted number, so a lookup that dropped the high bit would
    // wrongly say yes.
    EXPECT_FALSE(is_accepted_answer(0x80000002u));
}

TEST(Wire, AnswerTableEdges) {
    const uint32_t yes[] = {2,   4,   76,  86,  201, 301, 303, 401, 403, 509,
                            511, 601, 701, 713, 717, 747, 801, 821, 901, 917};
    // Mostly close neighbours of accepted numbers: 401 and 403 are accepted while 400 and 402 are
    // not, so the table cannot be replaced by plain ranges.
    const uint32_t no[] = {0,   1,   3,   85,  87,  88,  200, 202, 203, 300, 302, 304, 305, 399, 400, 402, 510,
                           512, 513, 600, 602, 603, 700, 702, 715, 748, 749, 800, 802, 823, 900, 902, 919, 1001};
    for (uint32_t n : yes) EXPECT_TRUE(is_accepted_answer(n)) << n;
    for (uint32_t n : no) EXPECT_FALSE(is_accepted_answer(n)) << n;
}

// A block's bytes: head words (file_handle, block_count, block_no, data_len,
// last[, file_no, request_id]) packed by the encoder, then `carried` data
// bytes counting up from 1, then `trailing` bytes of the next packet.
std::vector<uint8_t> block_bytes(bool mult, int32_t data_len, size_t carried, size_t trailing = 0) {
    // data_len is only what the head claims, while carried is what really follows. Keeping them
    // apart lets a case build a head that lies about its data.
    std::vector<uint8_t> b(mult ? kMultFileBlockHeadSize : kFileBlockHeadSize);
    if (mult)
        encode_mult_file_block_head({7, 3, 2, data_len, 1, 5, 999999}, b.data());
    else
        encode_file_block_head({7, 3, 2, data_len, 1}, b.data());
    // Counting from 1 makes the first data byte differ from zero, so a decoder that starts at the
    // wrong offset is noticed. The cast wraps, so a full block is simply a repeating pattern.
    for (size_t i = 0; i < carried; ++i) b.push_back(uint8_t(i + 1));
    b.insert(b.end(), trailing, 0xEE);
    return b;
}

// Both block kinds through one table: they share the framing rules and
// differ in the head's length and its last two words.
TEST(Wire, FileBlocksAreFramedByTheirHead) {
    struct Case {
        const char *what;
        int32_t data_len;
        size_t carried, trailing;
        BlockCheck want;
    };
    // A length of zero or less counts as truncated, not as an empty block. The absurd length is
    // truncated as well, although it also exceeds a block: oversized is reported only when all the
    // announced data is there.
    const Case cases[] = {
        {"one data byte", 1, 1, 0, BlockCheck::ok},
        {"a full block", FILE_BLOCK_SIZE, FILE_BLOCK_SIZE, 0, BlockCheck::ok},
        {"next packet's bytes behind it", 10, 10, 7, BlockCheck::ok},
        {"a byte more than a block", FILE_BLOCK_SIZE + 1, FILE_BLOCK_SIZE + 1, 0, BlockCheck::oversized},
        {"data one byte short", 10, 9, 0, BlockCheck::truncated},
        {"head alone announcing data", 10, 0, 0, BlockCheck::truncated},
        {"no data announced", 0, 0, 0, BlockCheck::truncated},
        {"no data announced, bytes behind", 0, 5, 0, BlockCheck::truncated},
        {"negative length", -1, 5, 0, BlockCheck::truncated},
        {"most negative length", INT32_MIN, 5, 0, BlockCheck::truncated},
        {"absurd length", INT32_MAX, 100, 0, BlockCheck::truncated},
    };
    for (bool mult : {false, true}) {
        const size_t head = mult ? kMultFileBlockHeadSize : kFileBlockHeadSize;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << (mult ? "multi-file: " : "single file: ") << c.what);
            const std::vector<uint8_t> in = block_bytes(mult, c.data_len, c.carried, c.trailing);
            // The -9 marks let the test see whether a refused block touched the output.
            FileBlock single{{-9, -9, -9, -9, -9}, {}};
            MultFileBlock multi{{-9, -9, -9, -9, -9, -9, -9}, {}};
            // Only the decoder of the kind under test runs; the other record keeps its marks and
            // is not looked at.
            const BlockCheck got = mult ? decode_mult_file_block(in, multi) : decode_file_block(in, single);
            ASSERT_EQ(got, c.want);
            const Bytes data = mult ? multi.data : single.data;
            const int32_t handle = mult ? multi.head.file_handle : single.head.file_handle;
            // Only truncated stops here. An oversized block goes on to the checks below, because
            // its head and data are filled in although the result is not ok.
            if (got == BlockCheck::truncated) {
                EXPECT_EQ(handle, -9);  // out untouched
                continue;
            }
            EXPECT_EQ(handle, 7);
            EXPECT_EQ(mult ? multi.head.block_no : single.head.block_no, 2);
            EXPECT_EQ(mult ? multi.head.last : single.head.last, 1);
            if (mult) {
                EXPECT_EQ(multi.head.file_no, 5);
                EXPECT_EQ(multi.head.request_id, 999999);
            }
            // Exactly the announced bytes, in place right after the head.
            EXPECT_EQ(data.data(), in.data() + head);
            // With 10 bytes announced and 7 more behind them the view holds 10, leaving the next
            // packet's bytes to the caller.
            EXPECT_EQ(data.size(), size_t(c.data_len));
            EXPECT_EQ(data.front(), 1);
        }
        // Shorter than the head: nothing to read, whatever it would announce.
        for (size_t len : {size_t(0), size_t(1), head - 1}) {
            SCOPED_TRACE(len);
            // Starts from a valid block and cuts it, so the missing head bytes are the only reason
            // for the refusal.
            std::vector<uint8_t> in = block_bytes(mult, 1, 1);
            in.resize(len);
            FileBlock single{};
            MultFileBlock multi{};
            EXPECT_EQ(mult ? decode_mult_file_block(in, multi) : decode_file_block(in, single), BlockCheck::truncated);
        }
    }
}

TEST(Wire, BlockHeadByteImage) {
    uint8_t single[kFileBlockHeadSize];
    // The block number -1 becomes four ff bytes, and 65536 becomes 00 00 01 00.
    encode_file_block_head({1, 0x0203, -1, 65536, 1}, single);
    const std::array<uint8_t, 20> want_single = {1,    0,    0, 0, 3, 2, 0, 0, 0xff, 0xff,
                                                 0xff, 0xff, 0, 0, 1, 0, 1, 0, 0,    0};
    EXPECT_TRUE(std::equal(want_single.begin(), want_single.end(), single));
    uint8_t mult[kMultFileBlockHeadSize];
    encode_mult_file_block_head({1, 0x0203, -1, 65536, 1, 0x0a0b0c0d, 999999}, mult);
    EXPECT_TRUE(std::equal(want_single.begin(), want_single.end(), mult));  // the same five words first
    // 999999 is 0x0f423f, so its bytes run 3f 42 0f 00, after the file number in the same
    // low-first order.
    const std::array<uint8_t, 8> want_tail = {0x0d, 0x0c, 0x0b, 0x0a, 0x3f, 0x42, 0x0f, 0x00};
    EXPECT_TRUE(std::equal(want_tail.begin(), want_tail.end(), mult + 20));
}

// An answer of len bytes: word 0 the ret_code, the count word at count_at
// (each only where it fits), zeros elsewhere.
std::vector<uint8_t> answer_bytes(size_t len, int32_t ret_code, size_t count_at, int32_t count) {
    std::vector<uint8_t> a(len, 0);
    // A word is written only when all four bytes fit, so the short cases neither write past the
    // vector nor hold half a word.
    if (len >= 4) put_u32(a.data(), uint32_t(ret_code));
    if (len >= count_at + 4) put_u32(a.data() + count_at, uint32_t(count));
    return a;
}

TEST(Wire, ListAnswersAreCutToWholeEntriesReceived) {
    // A layout names the header's length, the offset of the count word and the size of one entry.
    // One decoder can then serve lists that differ only in these three.
    const ListLayout list{sizeof(LIST_HEAD_ST), kListCountAt, 856};
    const ListLayout page{FACE_PAGE_HEAD_WIRE_SIZE, kPageCountAt, 856};
    const ListLayout rec{sizeof(LIST_HEAD_ST), kListCountAt, 16};
    const struct {
        const char *what;
        size_t len;
        ListLayout layout;
        int32_t count;
        // The result is the smaller of the announced count and the whole entries received, never
        // below zero. One byte short of three entries leaves 2567 bytes after the header, and 2567
        // / 856 gives 2. An entry size of 0 gives no entries, as there is nothing to divide by.
        size_t want;
    } cases[] = {
        {"nothing at all", 0, list, 3, 0},
        {"no room for the count", 6, list, 3, 0},
        {"shorter than the header", 8, list, 3, 0},
        {"empty list", 12, list, 0, 0},
        {"count with no entries", 12, list, 3, 0},
        {"exact", 12 + 856 * 3, list, 3, 3},
        {"last entry one byte short", 12 + 856 * 3 - 1, list, 3, 2},
        {"trailing partial bytes ignored", 12 + 856 * 3 + 855, list, 3, 3},
        {"fewer announced than carried", 12 + 856 * 3, list, 2, 2},
        {"negative count", 12 + 856 * 3, list, -1, 0},
        {"most negative count", 12 + 856 * 3, list, INT32_MIN, 0},
        {"absurd count", 12 + 856 * 3, list, INT32_MAX, 3},
        {"by-page header", 32 + 856, page, 1, 1},
        {"by-page count word cut off", 20, page, 1, 0},
        {"largest answer stored", PACKET_MAX_RESP_SIZE, rec, INT32_MAX, (PACKET_MAX_RESP_SIZE - 12) / 16},
        {"no entry size", 100, ListLayout{12, 4, 0}, 5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> in = answer_bytes(c.len, -4, c.layout.count_at, c.count);
        const ListAnswer a = decode_list_answer(in, c.layout);
        // The code is passed on whatever the count says; an answer too short to hold it reads as
        // 0.
        EXPECT_EQ(a.ret_code, c.len >= 4 ? -4 : 0);
        EXPECT_EQ(a.count, c.want);
        // The view covers whole entries only, so a caller can step through it by entry size
        // without meeting a partial one.
        EXPECT_EQ(a.entries.size(), c.want * c.layout.entry);
        // Checked only when there are entries, because an empty view makes no promise about its
        // pointer.
        if (c.want) { EXPECT_EQ(a.entries.data(), in.data() + c.layout.header); }
    }
}

TEST(Wire, PicturesAreCutToBytesReceived) {
    const struct {
        size_t len, header, size_at;
        int32_t size;
        // The smaller of the announced size and the bytes after the header, and 0 for a size that
        // is zero, negative or cut off. With 4000 bytes there, an announced 5000 gives 4000 and an
        // announced 10 gives 10.
        size_t want;
    } cases[] = {
        {12 + 4000, 12, kJpegSizeAt, 5000, 4000},
        {12 + 4000, 12, kJpegSizeAt, 4000, 4000},
        {12 + 4000, 12, kJpegSizeAt, 10, 10},
        {12, 12, kJpegSizeAt, 100, 0},
        {4, 12, kJpegSizeAt, 100, 0},
        {0, 12, kJpegSizeAt, 100, 0},
        {12 + 50, 12, kJpegSizeAt, 0, 0},
        {12 + 50, 12, kJpegSizeAt, -1, 0},
        {552 + 30, 552, kPickSizeAt, 100, 30},
        {552 + 30, 552, kPickSizeAt, INT32_MIN, 0},
        {552 + 30, 552, kPickSizeAt, INT32_MAX, 30},
        {540, 552, kPickSizeAt, 100, 0},  // the size word itself cut off
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.len << "/" << c.header << "/" << c.size);
        // The size word is written only where it fits, so in the 540-byte case the decoder has to
        // notice that it is missing.
        const std::vector<uint8_t> in = answer_bytes(c.len, 1, c.size_at, c.size);
        const PictureAnswer a = decode_picture_answer(in, c.header, c.size_at);
        EXPECT_EQ(a.ret_code, c.len >= 4 ? 1 : 0);
        EXPECT_EQ(a.picture.size(), c.want);
        if (c.want) { EXPECT_EQ(a.picture.data(), in.data() + c.header); }
    }
}

TEST(Wire, StartAnswerWordsReadZeroPastTheAnswer) {
    const struct {
        // A word counts only when all of its four bytes arrived: 3 bytes give no code, and 7 give
        // the code but no handle.
        size_t len;
        int32_t ret_code, handle;
    } cases[] = {{0, 0, 0}, {3, 0, 0}, {4, -3, 0}, {7, -3, 0}, {8, -3, 9}, {64, -3, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        // Built whole and then cut, so a partial word keeps real bytes: at length 7 the handle's
        // low byte 9 is still there, and a decoder that pieced it together would answer 9 instead
        // of 0. Building at the short length would leave zeros and hide that.
        std::vector<uint8_t> in = answer_bytes(64, -3, 4, 9);
        in.resize(c.len);
        const StartAnswer a = decode_start_answer(in);
        EXPECT_EQ(a.ret_code, c.ret_code);
        EXPECT_EQ(a.handle, c.handle);
    }
}

}  // namespace
