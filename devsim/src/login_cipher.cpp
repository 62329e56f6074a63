#include "login_cipher.h"

#include <openssl/evp.h>

#include <memory>

namespace devsim {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// One decryption context per thread, set up for AES-128-ECB without padding
// once; each block then only loads its key.  Creating a context and looking
// the cipher up again for every login cost more than the rest of a login's
// round trip on the device side.  Per thread, so no lock: a connection's
// thread runs its logins one after the other.
class BlockDecryptor {
public:
    std::optional<wire::Block> decrypt(const wire::Block &key, const wire::Block &cipher) {
        if (!ctx_ && !set_up()) return std::nullopt;
        wire::Block out{};
        int n = 0;
        // Without padding a whole block comes out of the update itself; a
        // final call would add nothing and only cost another trip through
        // the provider.
        if (EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, key.data(), nullptr) == 1 &&
            EVP_DecryptUpdate(ctx_.get(), out.data(), &n, cipher.data(), int(cipher.size())) == 1 &&
            n == int(out.size()))
            return out;
        // A failure part way leaves the context in an unknown state: the next
        // block starts from a fresh one, as every block once did.
        ctx_.reset();
        return std::nullopt;
    }

private:
    bool set_up() {
        ctx_.reset(EVP_CIPHER_CTX_new());
        if (ctx_ && EVP_DecryptInit_ex(ctx_.get(), EVP_aes_128_ecb(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) == 1)
            return true;
        ctx_.reset();
        return false;
    }

    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
};

}  // namespace

std::optional<wire::Block> aes128_decrypt_block(const wire::Block &key, const wire::Block &cipher) {
    thread_local BlockDecryptor decryptor;
    return decryptor.decrypt(key, cipher);
}

bool login_matches(const wire::LoginRequest &req, std::string_view prefix, std::string_view user,
                   std::string_view password) {
    const auto plain = aes128_decrypt_block(wire::login_key(prefix, req.letters), req.cipher);
    return plain && req.user == user && *plain == wire::password_block(password);
}

}  // namespace devsim
