// An independent module-frame builder and reader for the tests: its own
// bitwise CRC-16/KERMIT and OpenSSL EVP SM4-CBC called directly, so that a
// misreading shared with the library cannot pass unnoticed.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace sim {

inline uint16_t Crc16(const uint8_t* data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

inline std::vector<uint8_t> Sm4Cbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                   const std::vector<uint8_t>& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(in.size() + 16);
    int len1 = 0;
    int len2 = 0;
    const bool ok = ctx != nullptr &&
                    EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &len1, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + len1, &len2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("SM4-CBC failed");
    out.resize(static_cast<size_t>(len1 + len2));
    return out;
}

// A whole frame around a payload as sent; flag 01 marks it encrypted.
inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& sent, uint8_t flag) {
    const size_t n = sent.size();
    std::vector<uint8_t> f(n + 10);
    const uint8_t head[8] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, flag, static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n)};
    for (size_t i = 0; i < 8; ++i) f[i] = head[i];
    for (size_t i = 0; i < n; ++i) f[8 + i] = sent[i];
    const uint16_t crc = Crc16(sent.data(), n);
    f[8 + n] = static_cast<uint8_t>(crc >> 8);
    f[9 + n] = static_cast<uint8_t>(crc);
    return f;
}

}  // namespace sim
