// The host's side of the ECC tests: a simulated key with an open
// application and container, and the caller's own SM2 keys, made and used
// with OpenSSL.
#pragma once

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/skf/SkfKeyFixture.h"
#include "sim/skf/SkfCardState.h"
#include "sim/skf/SkfSm2.h"

namespace skfecc {

using skftest::Bytes;

constexpr uint16_t kAppId = 1;
constexpr uint16_t kContainerId = 2;
constexpr uint32_t kBits = 256;
constexpr uint32_t kSm4Ecb = 0x401;

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

inline Bytes counting(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// An open application whose user PIN is verified, holding the containers.
inline void openContainers(skfsim::SkfCard& card, std::initializer_list<uint16_t> containers) {
    card.withState([&](skfsim::CardState& state) {
        skfsim::SkfApplication& app = state.applications[kAppId];
        app.id = kAppId;
        app.name = "ecc";
        app.open = true;
        app.userVerified = true;
        for (uint16_t id : containers) app.containers[id].name = "c" + std::to_string(id);
    });
}

// A key of the parameter's binding whose open application holds the
// container kContainerId.
class EccContainerTest : public skftest::SkfKeyTest {
protected:
    void SetUp() override {
        skftest::SkfKeyTest::SetUp();
        if (!HasFatalFailure()) openContainers(card(), {kContainerId});
    }
};

// A fresh SM2 key pair of the caller.
inline skfsim::sm2::KeyPair hostKey() {
    std::optional<skfsim::sm2::KeyPair> pair = skfsim::sm2::Curve::sm2().generate();
    EXPECT_TRUE(pair.has_value());
    return pair.value_or(skfsim::sm2::KeyPair{});
}

// An SM2 public key of OpenSSL from X || Y (null when it is none); the
// caller frees it.
inline EVP_PKEY* opensslSm2PublicKey(const Bytes& publicKey) {
    Bytes octets{0x04};
    octets.insert(octets.end(), publicKey.begin(), publicKey.end());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("group", const_cast<char*>("SM2"), 0),
        OSSL_PARAM_construct_octet_string("pub", octets.data(), octets.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    if (from == nullptr || EVP_PKEY_fromdata_init(from) != 1 ||
        EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(from);
    return key;
}

// OpenSSL's own SM2 verification of r || s over a message signed with an id
// (Z computed by OpenSSL).
inline bool opensslVerifyWithId(const Bytes& publicKey, const Bytes& id, const Bytes& message, const Bytes& signature) {
    if (signature.size() != 64) return false;
    EVP_PKEY* key = opensslSm2PublicKey(publicKey);
    if (key == nullptr) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    bool ok = md != nullptr && pctx != nullptr && derLen > 0 && EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()) == 1;
    if (ok) {
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
             EVP_DigestVerify(md, der, static_cast<size_t>(derLen), message.data(), message.size()) == 1;
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return ok;
}

// SM4-ECB without padding, as the enveloped key pair protects its scalar.
inline Bytes sm4EcbEncrypt(const Bytes& key, const Bytes& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plain.size());
    int len = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// A container's exchange key pair, given to the card as its holder would:
// generated on the host, enveloped under the container's signing key (which
// the card generates first). Its public key.
inline Bytes importExchangeKey(skftest::SkfKey& key, uint16_t containerId) {
    Bytes signPublic(64);
    uint64_t len = signPublic.size();
    EXPECT_EQ(key.skf().genECCKeyPair(key.handle(), key.settings(), kAppId, containerId, kBits, signPublic.data(), &len),
              OK);
    const skfsim::sm2::KeyPair pair = hostKey();
    const Bytes symmKey = counting(16, 0x51);
    const std::optional<Bytes> wrapped = skfsim::sm2::encrypt(signPublic, symmKey);
    const Bytes encrypted = sm4EcbEncrypt(symmKey, pair.privateKey);
    EXPECT_TRUE(wrapped);
    if (!wrapped) return {};
    EXPECT_EQ(key.skf().importECCKeyPair(key.handle(), key.settings(), kAppId, containerId, 1, kSm4Ecb, kBits,
                                         wrapped->data(), wrapped->size(), kBits, pair.publicKey.data(),
                                         pair.publicKey.size(), encrypted.data(), encrypted.size()),
              OK);
    return pair.publicKey;
}

}  // namespace skfecc
