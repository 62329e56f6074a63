#include "login_cipher.h"

#include <nettle/aes.h>

namespace devsim {

// Nettle's AES: a key schedule on the stack and one block, with no context
// to allocate or parameters to pass through a provider.  Through OpenSSL's
// EVP interface, loading a fresh key into a context and decrypting one block
// cost the device more per login than the rest of its side of the round
// trip; every login brings a new key, so there is nothing to keep between
// blocks.  No state, so no lock: connections decrypt at the same time.
std::optional<wire::Block> aes128_decrypt_block(const wire::Block &key, const wire::Block &cipher) {
    struct aes128_ctx ctx;
    aes128_set_decrypt_key(&ctx, key.data());
    wire::Block out{};
    aes128_decrypt(&ctx, out.size(), out.data(), cipher.data());
    return out;
}

// The check runs the cipher forwards: the record matches when the expected
// password block encrypts to the record's ciphertext (a block cipher is a
// permutation, so this is the same test as decrypting), and an encryption
// key schedule is cheaper than the inverted one decryption needs.
bool login_matches(const wire::LoginRequest &req, std::string_view prefix, std::string_view user,
                   std::string_view password) {
    if (req.user != user) return false;
    const wire::Block key = wire::login_key(prefix, req.letters), plain = wire::password_block(password);
    struct aes128_ctx ctx;
    aes128_set_encrypt_key(&ctx, key.data());
    wire::Block cipher{};
    aes128_encrypt(&ctx, cipher.size(), cipher.data(), plain.data());
    return cipher == req.cipher;
}

}  // namespace devsim
