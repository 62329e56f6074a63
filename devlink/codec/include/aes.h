// AES-128 block encryption (FIPS-197), one block, no chaining.  Used by the
// login to encrypt the password (devsim checks it with a library of its own).
#pragma once

#include <cstdint>

namespace devlink {

// Encrypts the first 16 bytes of input (zero-filled past in_len) under the
// first 16 bytes of key (zero-filled past key_len).  Inputs longer than 32
// bytes are cut to 32, as the engine's work buffers are.  Returns 16, or -2
// when key or out is null or a length is negative.  Thread-safe without a
// lock: each call works on its own stack.
int aes128_encrypt(const void *input, int in_len, const void *key, int key_len, uint8_t out[16]);

// Inverse cipher of one block under a 16-byte key; for the device side.
void aes128_decrypt_block(const uint8_t in[16], const uint8_t key[16], uint8_t out[16]);

}  // namespace devlink
