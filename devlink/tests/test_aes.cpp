// The AES-128 engine against the FIPS-197 vectors and against OpenSSL, and
// the input rules the login relies on (zero fill, 32-byte cut, -2 results).
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "aes.h"

namespace {

using Block = std::array<uint8_t, 16>;

// Two hex digits make one byte: "2b7e..." gives b[0] = 0x2b and b[1] = 0x7e. The caller must pass
// at least 32 digits, because the loop runs 16 times whatever the length.
Block from_hex(const char *hex) {
    Block b{};
    for (size_t i = 0; i < 16; ++i) b[i] = uint8_t(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    return b;
}

// For calls that must succeed. EXPECT records a wrong result but still returns the block, so the
// comparison in the caller runs too. The -2 cases call the engine directly instead.
Block encrypt(const void *in, int in_len, const void *key, int key_len) {
    Block out{};
    EXPECT_EQ(devlink::aes128_encrypt(in, in_len, key, key_len, out.data()), 16);
    return out;
}

// An independent reference: ECB over a single block is the bare block cipher, with no IV or
// chaining to match.
Block openssl_encrypt(const Block &in, const Block &key) {
    Block out{};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
    // Without padding the 16 bytes are the whole message, so the one update call yields all the
    // ciphertext and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), 16), 1);
    EXPECT_EQ(n, 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

struct Vector {
    const char *name, *key, *plain, *cipher;
};

const Vector kFips197[] = {
    {"appendix_b", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"appendix_c1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"all_zero", "00000000000000000000000000000000", "00000000000000000000000000000000",
     "66e94bd4ef8a2c3b884cfa59ca342b2e"},
};

TEST(Aes, Fips197Vectors) {
    for (const auto &v : kFips197) {
        SCOPED_TRACE(v.name);
        const Block key = from_hex(v.key), plain = from_hex(v.plain), cipher = from_hex(v.cipher);
        EXPECT_EQ(encrypt(plain.data(), 16, key.data(), 16), cipher);
        // Decrypts the published ciphertext, not the result of encrypt, so an error in one
        // direction cannot cancel the same error in the other.
        Block back{};
        devlink::aes128_decrypt_block(cipher.data(), key.data(), back.data());
        EXPECT_EQ(back, plain);
    }
}

TEST(Aes, ShortInputAndKeyAreZeroFilled) {
    const char password[] = "abcde";
    const char key[] = "Vk7q2019LnQWERT";  // the login key: 15 characters, the 16th byte is zero
    // Both blocks start as zeros, so copying 5 and 15 bytes leaves exactly the fill the engine is
    // expected to supply.
    Block padded_in{}, padded_key{};
    std::memcpy(padded_in.data(), password, 5);
    std::memcpy(padded_key.data(), key, 15);
    EXPECT_EQ(encrypt(password, 5, key, 15), encrypt(padded_in.data(), 16, padded_key.data(), 16));
    // The line above only shows that short and padded calls agree with each other; this one ties
    // the value to OpenSSL.
    EXPECT_EQ(encrypt(password, 5, key, 15), openssl_encrypt(padded_in, padded_key));
}

TEST(Aes, EmptyInputIsTheZeroBlock) {
    const Block zero{}, key = from_hex("000102030405060708090a0b0c0d0e0f");
    const Block expected = openssl_encrypt(zero, key);
    // A null input is valid here and gives 16, unlike a null key or a negative length, which give
    // -2.
    EXPECT_EQ(encrypt(nullptr, 0, key.data(), 16), expected);
    EXPECT_EQ(encrypt("", 0, key.data(), 16), expected);
    EXPECT_EQ(encrypt(nullptr, 7, key.data(), 16), expected);  // no input to read: zeros
}

TEST(Aes, OnlyTheFirst16BytesCount) {
    // A 20-character password is encrypted by its first 16 characters.
    const std::string long_pw = "0123456789abcdefGHIJ";
    const std::string long_key = "KKKKKKKKKKKKKKKKzzzzzzzz";
    // The 24-byte key must not select a longer-key AES: its eight z bytes have no effect, just
    // like GHIJ in the password.
    EXPECT_EQ(encrypt(long_pw.data(), 20, long_key.data(), 24), encrypt(long_pw.data(), 16, long_key.data(), 16));
}

TEST(Aes, LengthsAbove32AreCutAndNeverReadPast32) {
    // Exactly 32 bytes on the heap, so a read past them is an AddressSanitizer report.
    std::vector<uint8_t> in(32, 0x41), key(32, 0x42);
    const Block expected = encrypt(in.data(), 16, key.data(), 16);
    // The claimed lengths far exceed the buffers. The result still has to match the 16-byte call,
    // since bytes 16 to 31 do not count either.
    EXPECT_EQ(encrypt(in.data(), 1000, key.data(), 1 << 30), expected);
    EXPECT_EQ(encrypt(in.data(), 33, key.data(), 33), expected);
}

TEST(Aes, MissingArgumentsGiveMinus2) {
    const Block key{}, in{};
    Block out{};
    EXPECT_EQ(devlink::aes128_encrypt(in.data(), 16, nullptr, 16, out.data()), -2);
    EXPECT_EQ(devlink::aes128_encrypt(in.data(), 16, key.data(), 16, nullptr), -2);
    EXPECT_EQ(devlink::aes128_encrypt(in.data(), -1, key.data(), 16, out.data()), -2);
    EXPECT_EQ(devlink::aes128_encrypt(in.data(), 16, key.data(), -1, out.data()), -2);
    EXPECT_EQ(devlink::aes128_encrypt(in.data(), 16, key.data(), 0, out.data()), 16);  // empty key: all zero
}

TEST(Aes, AgreesWithOpenSslOnRandomBlocks) {
    // A fixed seed gives the same 500 pairs on each run, so the traced index is enough to
    // reproduce a failure.
    std::mt19937 rng(20190527);
    for (int i = 0; i < 500; ++i) {
        Block key, in;
        for (auto &b : key) b = uint8_t(rng());
        for (auto &b : in) b = uint8_t(rng());
        SCOPED_TRACE(i);
        const Block c = encrypt(in.data(), 16, key.data(), 16);
        // ASSERT ends the test at the first mismatch instead of reporting up to 500 of them.
        ASSERT_EQ(c, openssl_encrypt(in, key));
        Block back{};
        devlink::aes128_decrypt_block(c.data(), key.data(), back.data());
        ASSERT_EQ(back, in);
    }
}

TEST(Aes, ParallelEncryptionsAgree) {
    // Sessions log in at the same time: every thread must get what one alone gets.
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<Block> keys(kRounds), plains(kRounds), expected(kRounds);
    std::mt19937 rng(7);
    for (int i = 0; i < kRounds; ++i) {
        for (auto &b : keys[size_t(i)]) b = uint8_t(rng());
        for (auto &b : plains[size_t(i)]) b = uint8_t(rng());
        // The expected blocks are computed on this thread before the others start; from then on
        // the three vectors are only read, so they need no lock.
        expected[size_t(i)] = openssl_encrypt(plains[size_t(i)], keys[size_t(i)]);
    }
    // One counter per thread: each thread writes only its own element, so the increments do not
    // race.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // A fresh zero block each round, so a call that wrote nothing is counted as wrong
                // instead of passing on the previous round's output.
                Block out{};
                devlink::aes128_encrypt(plains[size_t(i)].data(), 16, keys[size_t(i)].data(), 16, out.data());
                if (out != expected[size_t(i)]) ++wrong[size_t(t)];
            }
        });
    // The join must come before the counters are read, and before the vectors captured by
    // reference go out of scope.
    for (auto &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

}  // namespace
