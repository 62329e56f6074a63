#include "aes.h"

#include <array>
#include <cstring>

namespace devlink {
namespace {

uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// The S-box is derived from its definition (multiplicative inverse in GF(2^8)
// followed by the affine map) rather than typed in, so a typo cannot hide in it.
// te is the encryption round table built from it: SubBytes and MixColumns of
// one byte as a column word (2s, s, s, 3s, first row in the high byte); the
// other three rows' tables are its rotations.
struct Tables {
    std::array<uint8_t, 256> sbox{}, inv{};
    std::array<uint32_t, 256> te{};
    Tables() {
        for (int i = 0; i < 256; ++i) {
            uint8_t x = 0;
            if (i) {
                for (int c = 1; c < 256; ++c)
                    if (gmul(uint8_t(i), uint8_t(c)) == 1) {
                        x = uint8_t(c);
                        break;
                    }
            }
            uint8_t s = x;
            for (int k = 1; k <= 4; ++k) s ^= uint8_t((x << k) | (x >> (8 - k)));
            s ^= 0x63;
            sbox[i] = s;
            inv[s] = uint8_t(i);
        }
        for (int i = 0; i < 256; ++i) {
            const uint8_t s = sbox[i], s2 = xtime(s), s3 = uint8_t(s2 ^ s);
            te[i] = uint32_t(s2) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | s3;
        }
    }
};

const Tables &tables() {
    static const Tables t;
    return t;
}

using RoundKeys = std::array<uint8_t, 176>;

void expand_key(const uint8_t key[16], RoundKeys &rk) {
    const auto &sb = tables().sbox;
    std::memcpy(rk.data(), key, 16);
    uint8_t rcon = 1;
    for (int i = 4; i < 44; ++i) {
        uint8_t t[4];
        std::memcpy(t, &rk[(i - 1) * 4], 4);
        if (i % 4 == 0) {
            uint8_t f = t[0];
            t[0] = uint8_t(sb[t[1]] ^ rcon);
            t[1] = sb[t[2]];
            t[2] = sb[t[3]];
            t[3] = sb[f];
            rcon = xtime(rcon);
        }
        for (int j = 0; j < 4; ++j) rk[i * 4 + j] = uint8_t(rk[(i - 4) * 4 + j] ^ t[j]);
    }
}

void add_round_key(uint8_t s[16], const uint8_t *k) {
    for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

uint32_t load_be(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void store_be(uint32_t w, uint8_t *p) {
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
}

uint32_t rotr(uint32_t w, int n) { return (w >> n) | (w << (32 - n)); }

// The key schedule as column words, first row in the high byte.
using RoundWords = std::array<uint32_t, 44>;

void expand_key_words(const uint8_t key[16], RoundWords &w) {
    const auto &sb = tables().sbox;
    for (int i = 0; i < 4; ++i) w[i] = load_be(key + 4 * i);
    uint32_t rcon = 1;
    for (int i = 4; i < 44; ++i) {
        uint32_t t = w[i - 1];
        if (i % 4 == 0) {
            t = (uint32_t(sb[(t >> 16) & 0xff]) << 24 | uint32_t(sb[(t >> 8) & 0xff]) << 16 |
                 uint32_t(sb[t & 0xff]) << 8 | sb[t >> 24]) ^
                rcon << 24;
            rcon = xtime(uint8_t(rcon));
        }
        w[i] = w[i - 4] ^ t;
    }
}

// One block through the ten rounds, a column word at a time: each round is
// four table look-ups per column (SubBytes, ShiftRows and MixColumns at
// once), the last round SubBytes and ShiftRows alone.
void encrypt_block(const uint8_t in[16], const RoundWords &w, uint8_t out[16]) {
    const Tables &t = tables();
    const auto &te = t.te;
    const auto &sb = t.sbox;
    uint32_t s[4], n[4];
    for (int c = 0; c < 4; ++c) s[c] = load_be(in + 4 * c) ^ w[c];
    for (int round = 1; round < 10; ++round) {
        for (int c = 0; c < 4; ++c)
            n[c] = te[s[c] >> 24] ^ rotr(te[(s[(c + 1) % 4] >> 16) & 0xff], 8) ^
                   rotr(te[(s[(c + 2) % 4] >> 8) & 0xff], 16) ^ rotr(te[s[(c + 3) % 4] & 0xff], 24) ^ w[4 * round + c];
        std::memcpy(s, n, sizeof s);
    }
    for (int c = 0; c < 4; ++c)
        store_be((uint32_t(sb[s[c] >> 24]) << 24 | uint32_t(sb[(s[(c + 1) % 4] >> 16) & 0xff]) << 16 |
                  uint32_t(sb[(s[(c + 2) % 4] >> 8) & 0xff]) << 8 | sb[s[(c + 3) % 4] & 0xff]) ^
                     w[40 + c],
                 out + 4 * c);
}

}  // namespace

int aes128_encrypt(const void *input, int in_len, const void *key, int key_len, uint8_t out[16]) {
    if (!key || !out || in_len < 0 || key_len < 0) return -2;
    uint8_t in_buf[32] = {}, key_buf[32] = {};
    if (input) std::memcpy(in_buf, input, size_t(in_len > 32 ? 32 : in_len));
    std::memcpy(key_buf, key, size_t(key_len > 32 ? 32 : key_len));
    // Each call keeps its key schedule and state on its own stack, so logins
    // of several sessions encrypt at the same time without a lock; the
    // tables are built once and only read.
    RoundWords w;
    expand_key_words(key_buf, w);
    encrypt_block(in_buf, w, out);
    return 16;
}

void aes128_decrypt_block(const uint8_t in[16], const uint8_t key[16], uint8_t out[16]) {
    const auto &inv = tables().inv;
    RoundKeys rk;
    expand_key(key, rk);
    uint8_t s[16];
    std::memcpy(s, in, 16);
    add_round_key(s, &rk[160]);
    for (int round = 9; round >= 0; --round) {
        uint8_t t[16];  // InvShiftRows
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) t[r + 4 * ((c + r) % 4)] = s[r + 4 * c];
        for (int i = 0; i < 16; ++i) s[i] = inv[t[i]];
        add_round_key(s, &rk[round * 16]);
        if (round != 0) {
            for (int c = 0; c < 4; ++c) {
                uint8_t *col = s + 4 * c;
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = uint8_t(gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9));
                col[1] = uint8_t(gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13));
                col[2] = uint8_t(gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11));
                col[3] = uint8_t(gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14));
            }
        }
    }
    std::memcpy(out, s, 16);
}

}  // namespace devlink
