// What the tests of the session-key, cipher, MAC, digest and RSA operations
// share: an SKF key connected through the library (the vendor-class USB
// binding unless a test names another) with an open application holding a
// container and its user PIN verified, scripted replies in the card's place,
// and OpenSSL computations to check the key's results against.
#pragma once

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "APIs/SKFAPI/SKFAPI.h"
#include "SkfKeyFixture.h"
#include "sim/skf/SkfCard.h"

namespace skfsymtest {

using skfsim::Bytes;

constexpr uint16_t kApp = 1;
constexpr uint16_t kContainer = 2;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Pkey rsaKey(unsigned bits) {
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

inline Bytes rsaDer(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(key, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// Gives the card a key pair made ahead, so its key generation answers
// within the exchange's time limit however loaded the machine is.
inline void spareRsaKey(skfsim::SkfCard& card, unsigned bits) {
    Pkey key = rsaKey(bits);
    card.withState([&](skfsim::CardState& state) { state.rsaSpareKeys.push_back(rsaDer(key.get())); });
}

// An open application with a container, its user PIN verified.
inline void openContainer(skfsim::SkfCard& card) {
    card.withState([](skfsim::CardState& state) {
        skfsim::SkfApplication& app = state.applications[kApp];
        app.id = kApp;
        app.name = "APP";
        app.open = true;
        app.userVerified = true;
        app.containers[kContainer].name = "C";
        app.containers[kContainer].open = true;
    });
}

class SkfSymTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(OK, device.connectResult());
        openContainer(card);
    }

    // The next command is answered with this reply (data, then SW1 SW2)
    // whatever it asks.
    void replyNext(const Bytes& reply) {
        const size_t n = reply.size() - 2;
        card.answerNext(skfsim::Answer{Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n)),
                                       static_cast<uint16_t>(reply[n] << 8 | reply[n + 1])});
    }

    // The last APDU the card received.
    Bytes lastApdu() const {
        const std::vector<Bytes> all = card.received();
        return all.empty() ? Bytes() : all.back();
    }
    // Its last n bytes.
    Bytes lastApduTail(size_t n) const {
        const Bytes all = lastApdu();
        return n <= all.size() ? Bytes(all.end() - static_cast<std::ptrdiff_t>(n), all.end()) : Bytes();
    }
    size_t sent() const { return card.received().size(); }

    // A 16-byte SM4 key imported plain into the container; its handle.
    uint16_t importKey(const Bytes& key) {
        uint16_t keyHandle = 0;
        EXPECT_EQ(OK, api->importSymmKey(h, s, kApp, kContainer, 0x401, key.data(), key.size(), &keyHandle));
        return keyHandle;
    }

    skftest::SkfKey device{skftest::Kind::SafeFrame};
    skfsim::SkfCard& card = device.card();
    SKFAPI* api = device.connectResult() == OK ? &device.skf() : nullptr;
    void* h = device.connectResult() == OK ? device.handle() : nullptr;
    const _cosDeviceContext* s = device.settings();
};

// Bytes from a hex text (spaces allowed).
inline Bytes hex(const char* text) {
    Bytes out;
    int high = -1;
    for (const char* p = text; *p != 0; ++p) {
        int v;
        if (*p >= '0' && *p <= '9')
            v = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            v = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            v = *p - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

// A symmetric computation by OpenSSL.
inline Bytes evpCipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, bool padding, bool encrypt,
                       const Bytes& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, tail = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

inline Bytes evpDigest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

inline Bytes bnParam(const EVP_PKEY* key, const char* name, size_t width) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(width);
    BN_bn2binpad(bn, out.data(), static_cast<int>(width));
    BN_free(bn);
    return out;
}

// RSA public key bytes: the modulus, then the exponent in 4 bytes.
inline Bytes rsaPublicBytes(const EVP_PKEY* key) {
    return concat({bnParam(key, OSSL_PKEY_PARAM_RSA_N, static_cast<size_t>(EVP_PKEY_get_bits(key)) / 8),
                   bnParam(key, OSSL_PKEY_PARAM_RSA_E, 4)});
}

// One EVP_PKEY operation (encrypt, decrypt, sign) with a padding and a digest.
template <class Init, class Op>
Bytes pkeyOp(EVP_PKEY* key, int padding, Init init, Op op, const Bytes& in, const EVP_MD* md = nullptr) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t n = 0;
    Bytes out;
    if (init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
        (md == nullptr || EVP_PKEY_CTX_set_signature_md(ctx, md) == 1) &&
        op(ctx, nullptr, &n, in.data(), in.size()) == 1) {
        out.resize(n);
        if (op(ctx, out.data(), &n, in.data(), in.size()) == 1)
            out.resize(n);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

}  // namespace skfsymtest
