#include "login_cipher.h"

#include <openssl/evp.h>

#include <memory>

namespace devsim {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

std::optional<wire::Block> aes128_decrypt_block(const wire::Block &key, const wire::Block &cipher) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1) return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    wire::Block out{};
    int n = 0, tail = 0;
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, cipher.data(), int(cipher.size())) != 1) return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1 || n + tail != int(out.size())) return std::nullopt;
    return out;
}

bool login_matches(const wire::LoginRequest &req, std::string_view prefix, std::string_view user,
                   std::string_view password) {
    const auto plain = aes128_decrypt_block(wire::login_key(prefix, req.letters), req.cipher);
    return plain && req.user == user && *plain == wire::password_block(password);
}

}  // namespace devsim
