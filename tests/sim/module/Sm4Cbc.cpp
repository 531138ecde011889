/*
 * Encrypts and decrypts byte strings with SM4-CBC through OpenSSL; both directions share run,
 * which builds a new context from the stored key and IV on each call, so no chaining state carries
 * over.
 */
#include "sim/module/Sm4Cbc.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace modulesim {

Sm4Cbc::Sm4Cbc(const Bytes& key, const Bytes& iv)
{
    std::copy_n(key.begin(), std::min(key.size(), kKeyBytes), m_key);
    std::copy_n(iv.begin(), std::min(iv.size(), kBlockBytes), m_iv);
}

std::optional<Bytes> Sm4Cbc::encrypt(const Bytes& plain) const
{
    return run(plain, true);
}

std::optional<Bytes> Sm4Cbc::decrypt(const Bytes& cipher) const
{
    // Padding adds at least one byte, so even an empty plaintext encrypts to a full block and an
    // empty ciphertext cannot be valid.
    if (cipher.empty() || cipher.size() % kBlockBytes != 0) return std::nullopt;
    return run(cipher, false);
}

std::optional<Bytes> Sm4Cbc::run(const Bytes& in, bool encrypting) const
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, m_key, m_iv, encrypting ? 1 : 0) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
    // Padding can add a whole block: 16 bytes in give 32 out.
    Bytes out(in.size() + kBlockBytes);
    int produced = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &produced, in.data(), static_cast<int>(in.size())) != 1)
        return std::nullopt;
    int last = 0;
    // When decrypting, this is the step that checks the padding and fails if it is broken.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + produced, &last) != 1) return std::nullopt;
    out.resize(static_cast<size_t>(produced + last));
    return out;
}

}  // namespace modulesim
