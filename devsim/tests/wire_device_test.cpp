// The device-side codec and login decryption on bytes alone: headers as the
// device reads and writes them, the login record, and the AES decryption
// against the published AES-128 vector.
#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "login_cipher.h"
#include "wire_device.h"

namespace {

namespace wire = devsim::wire;
using Bytes = std::vector<uint8_t>;

// Reads two digits per byte, so "6688" gives 0x66, 0x88. An odd last digit is dropped by the loop
// bound, and an empty string gives no bytes, which the table of headers below uses for its "empty"
// row.
Bytes hex(const std::string &h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The client side's encryption, by OpenSSL, to build login records.
wire::Block encrypt(const wire::Block &key, const wire::Block &plain) {
    wire::Block out{};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    // With padding off, one full block in gives one full block out of the update call, so no final
    // call follows.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), int(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// A text shorter than a block leaves the remaining bytes zero. The copy has no bound of its own,
// so the text must not hold more bytes than a Block does.
wire::Block block(const std::string &h) {
    const Bytes b = hex(h);
    wire::Block out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

TEST(WireDevice, HeaderEncodeDecodeAndChecks) {
    // The heartbeat, byte for byte.
    const auto alive = wire::encode_header(wire::make_header(wire::kTypeAlive, 0, 0));
    EXPECT_EQ(Bytes(alive.begin(), alive.end()), hex("668804000000000000000000ffffffff"));

    // Decoding and checking are separate verdicts: decodes is false only for input too short to
    // hold a header, while a bad magic or an oversized payload still decodes and is caught by
    // check_header. Numbers are little-endian, so the size bytes 80 8d 5b 00 read as 0x005b8d80,
    // or 6000000, the last accepted value.
    struct Case {
        const char *what;
        std::string bytes;
        bool decodes;
        wire::HeaderCheck check;
        uint16_t type;
        uint32_t command, size;
    } cases[] = {
        {"empty", "", false, {}, 0, 0, 0},
        {"15 bytes", "668802000100000000000000ffffff", false, {}, 0, 0, 0},
        {"login request", "66880200010000003c000000ffffffff", true, wire::HeaderCheck::ok, 2, 1, 60},
        {"reserved not checked", "66880200010000000000000000000000", true, wire::HeaderCheck::ok, 2, 1, 0},
        {"largest payload", "6688010000000000808d5b00ffffffff", true, wire::HeaderCheck::ok, 1, 0, 6000000},
        {"one byte more", "6688010000000000818d5b00ffffffff", true, wire::HeaderCheck::too_large, 1, 0, 6000001},
        {"size ffffffff", "6688010000000000ffffffffffffffff", true, wire::HeaderCheck::too_large, 1, 0, 0xFFFFFFFFu},
        {"magic swapped", "88660200010000000000000000000000", true, wire::HeaderCheck::bad_magic, 2, 1, 0},
        {"payload after the header", "66880500010000000200000000000000abcd", true, wire::HeaderCheck::ok, 5, 1, 2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const Bytes in = hex(k.bytes);
        const auto h = wire::decode_header(in);
        ASSERT_EQ(h.has_value(), k.decodes);
        // Input that does not decode has no fields to compare, and h must not be dereferenced.
        if (!h) continue;
        EXPECT_EQ(wire::check_header(*h), k.check);
        EXPECT_EQ(h->type, k.type);
        EXPECT_EQ(h->command, k.command);
        EXPECT_EQ(h->size, k.size);
        // Encoding the decoded header must restore the first 16 input bytes, even for rows that
        // fail the check. That holds only if decoding keeps the magic and the reserved word as
        // received. Payload bytes after the header are left out of the comparison.
        const auto again = wire::encode_header(*h);
        EXPECT_EQ(Bytes(again.begin(), again.end()), Bytes(in.begin(), in.begin() + 16));
    }
    EXPECT_EQ(wire::answer_number(75), 76u);
}

TEST(WireDevice, LoginRecordKeyAndPasswordBlock) {
    // The record is 60 bytes: the user name from 0, the 16 cipher bytes from 24 and the five
    // letters from 48. Bytes not filled below stay zero.
    Bytes rec(60, 0);
    const std::string user = "abcdefghijklmnopqrstuvwx";  // 24 bytes, no NUL inside the field
    std::copy(user.begin(), user.end(), rec.begin());
    for (int i = 0; i < 16; ++i) rec[24 + i] = uint8_t(0xA0 + i);
    const std::string letters = "QWERT";
    std::copy(letters.begin(), letters.end(), rec.begin() + 48);

    // One byte short of the full record must be refused.
    EXPECT_FALSE(wire::decode_login(Bytes(rec.begin(), rec.begin() + 59)));
    const auto r = wire::decode_login(rec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->user, user);
    EXPECT_EQ(r->cipher, block("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"));
    EXPECT_EQ(std::string(r->letters.begin(), r->letters.end()), letters);

    // A NUL ends the name early: the letters after position 5 are still in the record but must not
    // show up in the result.
    rec[5] = 0;
    EXPECT_EQ(wire::decode_login(rec)->user, "abcde");

    // The key is 10 prefix characters, the five letters and one zero byte, which fills the 16
    // bytes of an AES-128 key.
    const auto key = wire::login_key("Tp0123456Z", r->letters);
    EXPECT_EQ(std::string(key.begin(), key.begin() + 15), "Tp0123456ZQWERT");
    EXPECT_EQ(key[15], 0);
    EXPECT_EQ(wire::login_key("Tp0123456Z-longer", r->letters), key);  // the prefix counts by 10

    // Passwords are padded with zeros to 16 bytes and cut there, so the 20-character one loses its
    // "XXXX".
    struct {
        std::string password;
        std::string block;
    } blocks[] = {
        {"", "00000000000000000000000000000000"},
        {"admin", "61646d696e0000000000000000000000"},
        {"abcdefghijklmnopXXXX", "6162636465666768696a6b6c6d6e6f70"},
    };
    for (const auto &b : blocks) EXPECT_EQ(wire::password_block(b.password), block(b.block)) << b.password;
}

TEST(WireDevice, DecryptsThePublishedVectorAndMatchesLogins) {
    // FIPS-197 appendix C.1.
    const auto plain = devsim::aes128_decrypt_block(block("000102030405060708090a0b0c0d0e0f"),
                                                    block("69c4e0d86a7b0430d8cdb78070b4c55a"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, block("00112233445566778899aabbccddeeff"));

    wire::LoginRequest req;
    req.user = "admin";
    req.letters = {'A', 'B', 'C', 'D', 'E'};
    // Builds the request as a client would, with the key made from the same prefix and letters
    // that login_matches has to work with.
    req.cipher = encrypt(wire::login_key("0123456789", req.letters), wire::password_block("s3cret"));
    // Each failing row changes one thing from the first: the password, the user or the prefix. The
    // prefix differs in its tenth character, the last one that enters the key.
    struct {
        const char *prefix, *user, *password;
        bool ok;
    } cases[] = {
        {"0123456789", "admin", "s3cret", true},
        {"0123456789", "admin", "s3creT", false},
        {"0123456789", "root", "s3cret", false},
        {"0123456780", "admin", "s3cret", false},
    };
    for (const auto &k : cases)
        EXPECT_EQ(devsim::login_matches(req, k.prefix, k.user, k.password), k.ok) << k.prefix << k.user << k.password;
}

// Blocks under alternating keys, on several threads at once, must each come
// out as a lone decryption would give them.
TEST(WireDevice, DecryptsBlockAfterBlockUnderChangingKeysOnEveryThread) {
    std::vector<std::array<wire::Block, 2>> pairs;  // key, plaintext
    for (int i = 0; i < 8; ++i) {
        wire::Block key{}, plain{};
        for (size_t j = 0; j < key.size(); ++j) {
            // Neighbouring keys differ in every byte, since each is 17 higher than the one before.
            key[j] = uint8_t(17 * i + j);
            // The cast keeps the low eight bits: for i = 0 and j = 15, 465 becomes 209.
            plain[j] = uint8_t(31 * j + i);
        }
        pairs.push_back({key, plain});
    }
    // Counts mismatches and returns them, so worker threads make no test assertions themselves.
    // The shared pairs are only read.
    auto run = [&pairs] {
        int wrong = 0;
        // The key changes with each call, so a key left over from the previous block would show up
        // as a wrong plaintext.
        for (int round = 0; round < 200; ++round)
            for (const auto &[key, plain] : pairs) {
                const auto got = devsim::aes128_decrypt_block(key, encrypt(key, plain));
                if (!got || *got != plain) ++wrong;
            }
        return wrong;
    };
    // Runs on one thread first, so a failure here is not a matter of concurrency.
    EXPECT_EQ(run(), 0);
    // Starting at -1 keeps a slot that no thread wrote from passing as zero errors.
    std::vector<int> wrong(4, -1);
    std::vector<std::thread> threads;
    // The index is captured by value because t moves on while the threads run. Each thread writes
    // only its own element, so no lock is needed.
    for (size_t t = 0; t < wrong.size(); ++t) threads.emplace_back([&, t] { wrong[t] = run(); });
    // The counts may be read only after every thread has been joined.
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
