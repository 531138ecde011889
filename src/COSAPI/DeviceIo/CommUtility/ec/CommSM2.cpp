// SM2 encryption towards a module and SM2 verification over a caller's digest,
// with keys built from raw 64-byte points through OSSL_PARAM.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/ec/SM2_Inner_Ciphertext.h"

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct OpensslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
struct CiphertextFree {
    void operator()(SM2_Inner_Ciphertext* p) const { SM2_Inner_Ciphertext_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

constexpr uint32_t kPointSize = 64;
constexpr uint32_t kCoordinateSize = 32;
constexpr uint32_t kDigestSize = 32;
constexpr unsigned char kUncompressedPrefix = 0x04;

// The public key of the SM2 curve at the affine point x||y; the result code
// tells allocation failures from a refused point.
uint32_t BuildSm2PublicKey(const unsigned char* point, Pkey& key) {
    unsigned char encoded[1 + kPointSize];
    encoded[0] = kUncompressedPrefix;
    std::memcpy(encoded + 1, point, kPointSize);
    char group[] = "SM2";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded)),
        OSSL_PARAM_construct_end(),
    };
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    if (!ctx) {
        return UTIL_HOST_MEMORY;
    }
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    key.reset(made);
    return UTIL_OK;
}

}  // namespace

extern "C" {

uint32_t CommUtil_sm2_encrypt(const unsigned char* public_key, uint32_t key_len, const unsigned char* data,
                              uint32_t data_len, unsigned char* out, uint32_t* out_len) {
    if (public_key == nullptr || key_len != kPointSize || data == nullptr || data_len == 0 ||
        out_len == nullptr || data_len > UINT32_MAX - (kPointSize + kDigestSize)) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key;
    uint32_t ret = BuildSm2PublicKey(public_key, key);
    if (ret != UTIL_OK) {
        return ret;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx) {
        return UTIL_HOST_MEMORY;
    }
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    size_t derLen = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &derLen, data, data_len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    std::unique_ptr<unsigned char, OpensslFree> der(static_cast<unsigned char*>(OPENSSL_malloc(derLen)));
    if (!der) {
        return UTIL_HOST_MEMORY;
    }
    if (EVP_PKEY_encrypt(ctx.get(), der.get(), &derLen, data, data_len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    const unsigned char* cursor = der.get();
    std::unique_ptr<SM2_Inner_Ciphertext, CiphertextFree> parts(
        d2i_SM2_Inner_Ciphertext(nullptr, &cursor, static_cast<long>(derLen)));
    if (!parts) {
        return UTIL_HOST_MEMORY;
    }
    // Coordinates wider than their 32-byte slots would not fit the layout.
    if (BN_num_bytes(parts->C1x) > static_cast<int>(kCoordinateSize) ||
        BN_num_bytes(parts->C1y) > static_cast<int>(kCoordinateSize)) {
        return UTIL_CRYPTO_FAIL;
    }
    const uint64_t c3Len = static_cast<uint64_t>(ASN1_STRING_length(parts->C3));
    const uint64_t c2Len = static_cast<uint64_t>(ASN1_STRING_length(parts->C2));
    const uint64_t needed = kPointSize + c3Len + c2Len;
    if (needed > UINT32_MAX) {
        return UTIL_CRYPTO_FAIL;
    }
    if (out == nullptr) {
        *out_len = static_cast<uint32_t>(needed);
        return UTIL_OK;
    }
    if (*out_len < needed) {
        *out_len = static_cast<uint32_t>(needed);
        return UTIL_BUFFER_TOO_SMALL;
    }
    std::memset(out, 0, *out_len);
    if (BN_bn2binpad(parts->C1x, out, kCoordinateSize) != static_cast<int>(kCoordinateSize) ||
        BN_bn2binpad(parts->C1y, out + kCoordinateSize, kCoordinateSize) != static_cast<int>(kCoordinateSize)) {
        return UTIL_CRYPTO_FAIL;
    }
    std::memcpy(out + kPointSize, ASN1_STRING_get0_data(parts->C3), c3Len);
    std::memcpy(out + kPointSize + c3Len, ASN1_STRING_get0_data(parts->C2), c2Len);
    *out_len = static_cast<uint32_t>(needed);
    return UTIL_OK;
}

uint32_t CommUtil_sm2_verify_signature_core(const unsigned char* public_key, uint32_t key_len,
                                            const unsigned char* digest, uint32_t digest_len,
                                            const unsigned char* signature, uint32_t signature_len) {
    if (public_key == nullptr || key_len != kPointSize || digest == nullptr || digest_len != kDigestSize ||
        signature == nullptr || signature_len == 0 || signature_len % 2 != 0) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key;
    uint32_t ret = BuildSm2PublicKey(public_key, key);
    if (ret != UTIL_OK) {
        return ret;
    }

    const int half = static_cast<int>(signature_len / 2);
    std::unique_ptr<BIGNUM, BnFree> r(BN_bin2bn(signature, half, nullptr));
    std::unique_ptr<BIGNUM, BnFree> s(BN_bin2bn(signature + half, half, nullptr));
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    if (!r || !s || !sig) {
        return UTIL_HOST_MEMORY;
    }
    if (ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // The signature object owns r and s now.
    r.release();
    s.release();
    unsigned char* derRaw = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig.get(), &derRaw);
    std::unique_ptr<unsigned char, OpensslFree> der(derRaw);
    if (derLen <= 0) {
        return UTIL_HOST_MEMORY;
    }

    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx) {
        return UTIL_HOST_MEMORY;
    }
    if (EVP_PKEY_verify_init(ctx.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // The 32 bytes are the digest e itself: no identifier and no Z value.
    if (EVP_PKEY_verify(ctx.get(), der.get(), static_cast<size_t>(derLen), digest, digest_len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    return UTIL_OK;
}

}  // extern "C"
