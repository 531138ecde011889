// What the cryptographic helpers' tests share: byte strings (hex vectors,
// random inputs) and OpenSSL called directly as the reference (EVP ciphers,
// DER signatures).
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Random(size_t n) {
    Bytes out(n);
    if (n != 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        out.clear();
    }
    return out;
}

inline uint32_t Size(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

// OpenSSL's EVP cipher over the whole input (iv empty for ECB).
inline Bytes EvpCrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, int padding,
                      int encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                   encrypt));
    EXPECT_EQ(1, EVP_CIPHER_CTX_set_padding(ctx.get(), padding));
    Bytes out(in.size() + 32);
    int a = 0;
    int b = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx.get(), out.data(), &a, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx.get(), out.data() + a, &b));
    out.resize(static_cast<size_t>(a + b));
    return out;
}

// The DER form of a 64-byte r||s signature.
inline Bytes RawToDer(const Bytes& rs) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// r||s, 32 bytes each, of a DER signature; empty when it does not parse.
inline Bytes DerToRaw(const Bytes& der) {
    const unsigned char* cursor = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    EXPECT_NE(nullptr, sig);
    if (sig == nullptr) {
        return {};
    }
    Bytes out(64);
    EXPECT_EQ(32, BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32));
    EXPECT_EQ(32, BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32));
    ECDSA_SIG_free(sig);
    return out;
}

}  // namespace cryptotest
