// The packet codec: header byte image, header checks and the table of answer
// numbers a receiver accepts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "wire.h"

namespace {

using namespace devlink::wire;

std::array<uint8_t, 16> encode(const PACKET_HEAD_ST &h) {
    std::array<uint8_t, 16> b{};
    encode_header(h, b.data());
    return b;
}

TEST(Wire, HeartbeatByteImage) {
    const std::array<uint8_t, 16> expected = {0x66, 0x88, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(encode(make_header(PACKET_TYPE_ALIVE, 0, 0)), expected);
}

TEST(Wire, HeaderFieldsAreLittleEndian) {
    const PACKET_HEAD_ST h{0x8866, 0x0102, 0x03040506, 0x0708090a, 0x0b0c0d0e};
    const std::array<uint8_t, 16> expected = {0x66, 0x88, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03,
                                              0x0a, 0x09, 0x08, 0x07, 0x0e, 0x0d, 0x0c, 0x0b};
    EXPECT_EQ(encode(h), expected);
}

TEST(Wire, HeaderRoundTrip) {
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

TEST(Wire, MakeHeaderMarksEveryPacketSent) {
    const PACKET_HEAD_ST h = make_header(PACKET_TYPE_COMMAND, 75, 12);
    EXPECT_EQ(h.flag, 0x8866);
    EXPECT_EQ(h.type, PACKET_TYPE_COMMAND);
    EXPECT_EQ(h.command, 75u);
    EXPECT_EQ(h.size, 12u);
    EXPECT_EQ(h.reserved, 0xFFFFFFFFu);
}

TEST(Wire, CheckHeader) {
    struct Case {
        uint16_t flag;
        uint32_t size;
        HeaderCheck want;
    };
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
        EXPECT_EQ(check_header(PACKET_HEAD_ST{c.flag, 2, 2, c.size, 0}), c.want);
    }
}

TEST(Wire, Accepts146AnswerNumbers) {
    int accepted = 0;
    for (uint32_t n = 0; n <= 100000; ++n) accepted += is_accepted_answer(n);
    EXPECT_EQ(accepted, 146);
    EXPECT_FALSE(is_accepted_answer(0xFFFFFFFFu));
    EXPECT_FALSE(is_accepted_answer(0x80000002u));
}

TEST(Wire, AnswerTableEdges) {
    const uint32_t yes[] = {2, 4, 76, 86, 201, 301, 303, 401, 403, 509, 511, 601, 701, 713, 717, 747, 801, 821, 901, 917};
    const uint32_t no[] = {0,   1,   3,   85,  87,  88,  200, 202, 203, 300, 302, 304, 305, 399, 400, 402,
                           510, 512, 513, 600, 602, 603, 700, 702, 715, 748, 749, 800, 802, 823, 900, 902, 919, 1001};
    for (uint32_t n : yes) EXPECT_TRUE(is_accepted_answer(n)) << n;
    for (uint32_t n : no) EXPECT_FALSE(is_accepted_answer(n)) << n;
}

}  // namespace
