// What a test computes on its own, with OpenSSL's EVP, to check the SKF
// device and PIN operations against: SM4, the PIN key, the command MAC.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace skftest {

using Bytes = std::vector<uint8_t>;

inline Bytes sm4(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

inline Bytes sm4EcbEncrypt(const Bytes& key, const Bytes& in) { return sm4(EVP_sm4_ecb(), key, {}, in, true); }
inline Bytes sm4EcbDecrypt(const Bytes& key, const Bytes& in) { return sm4(EVP_sm4_ecb(), key, {}, in, false); }

// SHA-1 of the PIN in 16 zero bytes, first 16 bytes.
inline Bytes pinKey(const Bytes& pin) {
    Bytes block(pin);
    block.resize(16, 0);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(block.data(), block.size(), digest, &length, EVP_sha1(), nullptr);
    return Bytes(digest, digest + 16);
}

// The MAC of an extended APDU without Le (header, data) for a challenge:
// the header with CLA | 04 and Lc + 4, the data, 80, zeros to the next
// block; SM4-CBC from the challenge and zeros; the last block's first four.
inline Bytes commandMac(const Bytes& key, const Bytes& challenge, const Bytes& apdu) {
    const size_t lc = static_cast<size_t>(apdu[5]) << 8 | apdu[6];
    Bytes input(apdu.begin(), apdu.begin() + 7 + static_cast<std::ptrdiff_t>(lc));
    input[0] |= 0x04;
    input[5] = static_cast<uint8_t>((lc + 4) >> 8);
    input[6] = static_cast<uint8_t>(lc + 4);
    input.push_back(0x80);
    while (input.size() % 16 != 0) input.push_back(0);
    Bytes iv(challenge.begin(), challenge.begin() + 8);
    iv.resize(16, 0);
    const Bytes cipher = sm4(EVP_sm4_cbc(), key, iv, input, true);
    return Bytes(cipher.end() - 16, cipher.end() - 12);
}

}  // namespace skftest
