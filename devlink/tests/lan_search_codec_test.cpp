// The LAN messages as bytes, and the merge and order of search answers: pure
// functions, no sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lan_search.h"
#include "wire.h"

using namespace devlink;
using devlink::wire::get_u32;

namespace {

// The text goes into the sub-record that index names, and an index above 2 falls back to
// sub-record 0, while net_index keeps the raw value: index 7 stores the text in net[0] but leaves
// net_index at 7. The hash goes into net[0] because merging compares that sub-record alone;
// without it, devices whose text sits in net[1] or net[2] would merge into one.
DowseDevice device_with_address(const std::string &address, uint32_t index = 0) {
    DowseDevice d{};
    std::strncpy(d.net[index <= 2 ? index : 0].address, address.c_str(), sizeof d.net[0].address);
    d.net_index = index;
    d.net[0].word0 = uint32_t(std::hash<std::string>{}(address));  // distinct devices, whichever sub-record
    return d;
}

// The mark lets a test see which answer's header ended up in a result slot.
mbMsgT head_with_block(uint8_t mark) {
    mbMsgT h{};
    h.block[0] = mark;
    return h;
}

// A result with the arrays a search allocates, freed by the release function.
struct Result {
    SEARCH_DEVICE_RESULT_ST r{};
    // Both arrays must come from the C allocator and hold the full maximum, since inserting writes
    // into them without allocating. Zeroed memory and r{} give an empty list with device_num 0.
    Result() {
        r.msg = static_cast<mbMsgT *>(std::calloc(MAX_ONCE_SERCH_DEVICE_NUM, sizeof(mbMsgT)));
        r.device = static_cast<DowseDevice *>(std::calloc(MAX_ONCE_SERCH_DEVICE_NUM, sizeof(DowseDevice)));
    }
    // This also runs after a test has released r itself, so it relies on a repeated release being
    // harmless.
    ~Result() { client_release_search_result(&r); }
    // The key may fill its 64 bytes without a NUL, so the length is bounded before the string is
    // built.
    std::string key(int i) const {
        const char *k = lan::ordering_key(r.device[i]);
        return std::string(k, strnlen(k, 64));
    }
};

// The callback is a plain function pointer, so the object passes its own address as the user value
// and must stay in place until the destructor unregisters it. Nothing locks lines: use it only
// where logging happens on the test's own thread.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        devlink_set_log_callback([](const char *line, void *u) { static_cast<LogCapture *>(u)->lines.push_back(line); },
                                 this);
    }
    ~LogCapture() { devlink_set_log_callback(nullptr, nullptr); }
    bool has(const char *text) const {
        for (const auto &l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST(LanCodec, SearchRequestBytes) {
    uint8_t m[LAN_MSG_HEAD_SIZE];
    // The filler makes any byte the builder leaves unwritten show up as 0xCC in the zero checks
    // below.
    std::memset(m, 0xCC, sizeof m);
    lan::build_search_request("4711", LAN_REPLY_PORT, m);
    // A length of 5 takes the terminating NUL into the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m), 5), std::string("4711\0", 5));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m + 32), 12), std::string("general_dst\0", 12));
    // The fourth word, at 64 + 4 * 3 = 76, is the port the device must answer to.
    const uint32_t want[] = {1, 0, 2, 40082, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get_u32(m + 64 + 4 * i), want[i]) << "word at " << 64 + 4 * i;
    // These are the edges of the gaps: 5 and 31 bound the rest of the token field, 44 follows the
    // 12 bytes of "general_dst" and its NUL at 32, 84 follows the five words, and 148 to 151 are
    // the last word.
    for (size_t i : {size_t(5), size_t(31), size_t(44), size_t(84), size_t(147), size_t(148), size_t(151)})
        EXPECT_EQ(m[i], 0) << "byte " << i;
}

// The token is drawn anew on each call, hence the many rounds. Four characters together with a
// value of at least 1000 prove four digits with no leading zero: "0999" or "12x4" would parse to
// less.
TEST(LanCodec, SearchTokenIsFourDigits) {
    for (int i = 0; i < 200; ++i) {
        const std::string t = lan::draw_search_token();
        ASSERT_EQ(t.size(), 4u) << t;
        const int n = std::stoi(t);
        EXPECT_GE(n, 1000);
        EXPECT_LE(n, 9999);
    }
}

TEST(LanCodec, NetChangeWithFixedSettings) {
    DowseDevice dev{};
    // Two different ramps over the 168-byte sub-records make a swap or a shifted copy visible. The
    // second starts at 0x80 and wraps past 0xFF.
    for (size_t i = 0; i < sizeof dev.net[1]; ++i) reinterpret_cast<uint8_t *>(&dev.net[1])[i] = uint8_t(i);
    for (size_t i = 0; i < sizeof dev.net[2]; ++i) reinterpret_cast<uint8_t *>(&dev.net[2])[i] = uint8_t(0x80 + i);
    std::strcpy(dev.net[0].address, "10.0.0.5");  // the old sub-record 0 is not sent
    dev.net[0].word0 = 0x55;
    dev.words[0] = 11, dev.words[1] = 12, dev.words[2] = 13, dev.words[3] = 14;
    // mode_flag stays 0 here, which is what makes the builder send the three texts.
    NET_CHANGE_PARAM_ST p{};
    std::strcpy(p.text_a, "192.168.7.20");
    std::strcpy(p.text_b, "192.168.7.1");
    std::strcpy(p.text_c, "255.255.255.0");
    std::memset(p.block_d, 0xD1, sizeof p.block_d);
    std::memset(p.unused_192, 0xEE, sizeof p.unused_192);
    std::strcpy(p.receiver_id, "DEVICE-7");
    std::memset(p.sender_id, 'S', sizeof p.sender_id);  // fills its field: taken whole, nothing more
    std::memset(p.head_block, 0xB7, sizeof p.head_block);
    p.mode_value = 1;  // ignored without the flag

    uint8_t m[LAN_NET_CHANGE_SIZE];
    lan::build_net_change(dev, p, LAN_REPLY_PORT, m);
    EXPECT_EQ(std::memcmp(m, p.sender_id, 32), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m + 32)), "DEVICE-7");
    const uint32_t want[] = {3, 4, 1, 40082, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get_u32(m + 64 + 4 * i), want[i]);
    EXPECT_EQ(std::memcmp(m + 84, p.head_block, 64), 0);
    // The payload length: three sub-records of 168 make 504, then 64 for block_d, two words and
    // four words: 504 + 64 + 8 + 16 = 592.
    EXPECT_EQ(get_u32(m + 148), 592u);
    const uint8_t *pl = m + 152;
    EXPECT_EQ(get_u32(pl + 0), 0u);
    EXPECT_EQ(get_u32(pl + 4), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pl + 40)), "192.168.7.20");
    // The texts do not travel in the order of their names: text_c goes to 104 and text_b to 136.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pl + 104)), "255.255.255.0");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pl + 136)), "192.168.7.1");
    EXPECT_EQ(std::memcmp(pl + 168, &dev.net[1], 168), 0);
    EXPECT_EQ(std::memcmp(pl + 336, &dev.net[2], 168), 0);
    EXPECT_EQ(std::memcmp(pl + 504, p.block_d, 64), 0);
    EXPECT_EQ(get_u32(pl + 568), 0u);
    EXPECT_EQ(get_u32(pl + 572), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(get_u32(pl + 576 + 4 * i), uint32_t(11 + i));
    for (size_t i = 8; i < 40; ++i) EXPECT_EQ(pl[i], 0) << "sub-record byte " << i;
}

// The texts go into fields of their own widths: a text that fills its field
// goes whole (no byte lost), a shorter one up to its NUL and nothing after it.
TEST(LanCodec, NetChangeTextsTakenWithinTheirFields) {
    // Full fields have no NUL and lie back to back: 40 + 64 = 104, 104 + 32 = 136, 136 + 32 = 168.
    // A copy that ran on, or one that kept room for a terminator, would spoil a neighbour or lose
    // the last letter.
    DowseDevice dev{};
    NET_CHANGE_PARAM_ST p{};
    std::memset(p.text_a, 'A', sizeof p.text_a);
    std::memset(p.text_b, 'B', sizeof p.text_b);
    std::memset(p.text_c, 'C', sizeof p.text_c);
    uint8_t m[LAN_NET_CHANGE_SIZE];
    lan::build_net_change(dev, p, LAN_REPLY_PORT, m);
    const uint8_t *sub = m + 152;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sub + 40), 64), std::string(64, 'A'));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sub + 104), 32), std::string(32, 'C'));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sub + 136), 32), std::string(32, 'B'));
    // dev.net[1] is all zero, so a 33rd 'B' would show here.
    EXPECT_EQ(get_u32(sub + 168), 0u) << "nothing past the sub-record";

    // The second build reuses m, which still holds the 64 'A' bytes. The zeros from 48 on
    // therefore show both that the 'x' bytes were not copied and that the old contents were
    // cleared.
    std::memset(p.text_a, 'x', sizeof p.text_a);
    std::strcpy(p.text_a, "10.1.2.3");  // 'x' bytes follow the NUL
    lan::build_net_change(dev, p, LAN_REPLY_PORT, m);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sub + 40)), "10.1.2.3");
    for (size_t i = 40 + 8; i < 104; ++i) EXPECT_EQ(sub[i], 0) << "byte " << i;
}

// A nonzero flag is sent as 1, whatever its value (7 here), and it suppresses the texts even
// though text_a is set. The word at 568 is 1 for mode value 1 alone: 2 gives 0, not 2 or 1.
TEST(LanCodec, NetChangeWithModeFlag) {
    struct Case {
        uint32_t value;
        uint32_t word568;
    };
    for (const Case c : {Case{1, 1}, Case{0, 0}, Case{2, 0}}) {
        DowseDevice dev{};
        NET_CHANGE_PARAM_ST p{};
        std::strcpy(p.text_a, "192.168.7.20");
        p.mode_flag = 7;
        p.mode_value = c.value;
        uint8_t m[LAN_NET_CHANGE_SIZE];
        lan::build_net_change(dev, p, LAN_REPLY_PORT, m);
        const uint8_t *pl = m + 152;
        EXPECT_EQ(get_u32(pl + 4), 1u);
        for (size_t i = 8; i < 168; ++i) ASSERT_EQ(pl[i], 0) << "texts stay empty, byte " << i;
        EXPECT_EQ(get_u32(pl + 568), c.word568) << "mode value " << c.value;
    }
}

TEST(LanCodec, SearchAnswerOnlyAtExactSize) {
    // The buffer is longer than every length tried, so a refusal comes from the length passed in,
    // not from missing data. Four equal bytes read the same in either byte order, so the values
    // below show that the fields were filled, not how words are decoded.
    std::vector<uint8_t> dgram(1100, 0x42);
    for (size_t len : {size_t(0), size_t(152), size_t(1023), size_t(1025), size_t(1100)}) {
        mbMsgT h{};
        DowseDevice d{};
        EXPECT_FALSE(lan::parse_search_answer(dgram.data(), len, &h, &d)) << len;
    }
    mbMsgT h{};
    DowseDevice d{};
    ASSERT_TRUE(lan::parse_search_answer(dgram.data(), 1024, &h, &d));
    EXPECT_EQ(h.code1, 0x42424242u);
    EXPECT_EQ(d.words[3], 0x42424242u);
}

TEST(LanCodec, NetChangeAcknowledgement) {
    // Builds an acknowledgement of any length, writing only what fits: the name at 32, the result
    // at 80. With length 40 just 8 name bytes fit, which is all of "caller-1", so that case is
    // refused for its size and not for its name.
    auto ack = [](const char *named, uint32_t result, size_t len) {
        std::vector<uint8_t> a(len, 0);
        std::vector<uint8_t> id(32, 0);
        std::memcpy(id.data(), named, strnlen(named, 32));
        std::copy_n(id.begin(), std::min<size_t>(32, len > 32 ? len - 32 : 0), a.begin() + 32);
        if (len >= 84) wire::put_u32(a.data() + 80, result);
        return a;
    };
    char me[32] = "caller-1";
    struct Case {
        const char *named;
        uint32_t result;
        size_t len;
        bool accepted;
    };
    // An acknowledgement needs at least the 152-byte head, may be longer, must carry result 0, and
    // must name the whole id: a shorter or longer name sharing the same start does not match.
    const Case cases[] = {
        {"caller-1", 0, 152, true},  {"caller-1", 0, 744, true},
        {"caller-1", 1, 152, false}, {"caller-1", uint32_t(-1), 152, false},
        {"caller-2", 0, 152, false}, {"caller-1x", 0, 152, false},
        {"caller-", 0, 152, false},  {"caller-1", 0, 151, false},
        {"caller-1", 0, 40, false},
    };
    for (const Case &c : cases) {
        const auto a = ack(c.named, c.result, c.len);
        EXPECT_EQ(lan::is_net_change_ack(a.data(), a.size(), me), c.accepted)
            << c.named << " result " << int32_t(c.result) << " len " << c.len;
    }
    // An id that fills all 32 bytes matches the same 32 bytes, without reading past them.
    char full[32];
    std::memset(full, 'Z', sizeof full);
    std::vector<uint8_t> a(152, 0);
    std::memset(a.data() + 32, 'Z', 32);
    EXPECT_TRUE(lan::is_net_change_ack(a.data(), a.size(), full));
    // Byte 63 is 32 + 31, the last of the id, so the comparison has to reach the end of the field.
    a[63] = 'Y';
    EXPECT_FALSE(lan::is_net_change_ack(a.data(), a.size(), full));
}

// Identity is sub-record 0 alone. Marks 1, 2 and 3 arrive for one device: the header ends as 3,
// while device_0 keeps the 1 of the first answer.
TEST(LanResults, RepeatedAnswerKeepsFirstRecordAndLastHeader) {
    Result res;
    DowseDevice first = device_with_address("10.1.0.1");
    first.device_0[0] = 1;
    DowseDevice again = first;
    again.device_0[0] = 2;  // same sub-record 0, other bytes differ
    EXPECT_EQ(lan::insert_recv_result(res.r, head_with_block(1), first), lan::Merge::appended);
    EXPECT_EQ(lan::insert_recv_result(res.r, head_with_block(2), again), lan::Merge::replaced);
    EXPECT_EQ(lan::insert_recv_result(res.r, head_with_block(3), again), lan::Merge::replaced);
    ASSERT_EQ(res.r.device_num, 1);
    EXPECT_EQ(res.r.msg[0].block[0], 3);
    EXPECT_EQ(res.r.device[0].device_0[0], 1);
    // Any difference in sub-record 0 makes another device.
    DowseDevice other = first;
    // Offset 136 + 31 = 167 is the last byte of the sub-record and lies after the text's NUL, so
    // the comparison must cover raw bytes, not strings.
    other.net[0].text136[31] = 1;
    EXPECT_EQ(lan::insert_recv_result(res.r, head_with_block(4), other), lan::Merge::appended);
    EXPECT_EQ(res.r.device_num, 2);
}

TEST(LanResults, The256thDeviceIsDropped) {
    LogCapture log;
    Result res;
    for (int i = 0; i < 256; ++i) {
        const auto m = lan::insert_recv_result(
            res.r, head_with_block(uint8_t(i)),
            device_with_address("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250)));
        EXPECT_EQ(m, i < 255 ? lan::Merge::appended : lan::Merge::dropped) << i;
    }
    EXPECT_EQ(res.r.device_num, 255);
    EXPECT_TRUE(log.has("device_num 255 >= MAX_ONCE_SERCH_DEVICE_NUM"));
    // One already known still updates its header.
    EXPECT_EQ(lan::insert_recv_result(res.r, head_with_block(0xEE), device_with_address("10.2.0.7")),
              lan::Merge::replaced);
}

// The order is by characters, not by numeric address: after "192.168.1." comes '9', then '2', then
// '1', and "100" precedes "10" because the longer text is the greater.
TEST(LanResults, DescendingStringOrderByTheIndexedSubRecord) {
    Result res;
    const DowseDevice devs[] = {
        device_with_address("192.168.1.10"),     device_with_address("192.168.1.9"),
        device_with_address("192.168.1.100", 2), device_with_address("10.0.0.1", 1),
        device_with_address("192.168.1.2", 7),  // index outside 0..2: sub-record 0 orders it
    };
    for (size_t i = 0; i < std::size(devs); ++i) lan::insert_recv_result(res.r, head_with_block(uint8_t(i)), devs[i]);
    lan::sort_results(res.r);
    const std::vector<std::string> want = {"192.168.1.9", "192.168.1.2", "192.168.1.100", "192.168.1.10", "10.0.0.1"};
    ASSERT_EQ(res.r.device_num, int(want.size()));
    const uint8_t blocks[] = {1, 4, 2, 0, 3};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(res.key(int(i)), want[i]) << i;
        EXPECT_EQ(res.r.msg[i].block[0], blocks[i]) << "headers move with their devices, " << i;
    }
}

TEST(LanResults, UnterminatedAddressTextsCompareWithinTheirField) {
    Result res;
    DowseDevice a{}, b{};
    std::memset(a.net[0].address, '7', sizeof a.net[0].address);
    std::memset(b.net[0].address, '7', sizeof b.net[0].address);
    // A comparison that ran into a 65th character would see '1' against '9' and, in descending
    // order, put b first.
    a.net[0].text104[0] = '1';  // right after the field: must not take part
    b.net[0].text104[0] = '9';
    b.net[0].word0 = 1;
    lan::insert_recv_result(res.r, head_with_block(1), a);
    lan::insert_recv_result(res.r, head_with_block(2), b);
    lan::sort_results(res.r);
    ASSERT_EQ(res.r.device_num, 2);
    EXPECT_EQ(res.r.msg[0].block[0], 1) << "equal keys keep their order";
}

// Release must null the pointers and the count, because the second call and then the destructor
// run on the same struct.
TEST(LanResults, ReleaseClearsAndRepeats) {
    Result res;
    lan::insert_recv_result(res.r, mbMsgT{}, DowseDevice{});
    EXPECT_EQ(client_release_search_result(&res.r), 0);
    EXPECT_EQ(res.r.msg, nullptr);
    EXPECT_EQ(res.r.device, nullptr);
    EXPECT_EQ(res.r.device_num, 0);
    EXPECT_EQ(client_release_search_result(&res.r), 0);
    EXPECT_EQ(client_release_search_result(nullptr), DEVLINK_ERR_FAILED);
}

// Each argument of the network change is left out with the other one valid, so each null check is
// exercised by itself.
TEST(LanResults, MissingArgumentsRefused) {
    EXPECT_EQ(client_search_device(nullptr), DEVLINK_ERR_FAILED);
    DowseDevice d{};
    NET_CHANGE_PARAM_ST p{};
    EXPECT_EQ(client_user_changed_net_data(nullptr, &p), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_user_changed_net_data(&d, nullptr), DEVLINK_ERR_FAILED);
}
