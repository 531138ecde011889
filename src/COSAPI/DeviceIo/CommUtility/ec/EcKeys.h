// Shared steps of the elliptic-curve helpers: groups, points in the 64-byte
// x||y form, EVP keys from raw key bytes, and r||s signatures to and from DER.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceIo/CommUtility/CommUtilRet.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"

namespace commcrypto {

constexpr uint32_t kEcScalarSize = 32;
constexpr uint32_t kEcPointSize = 64;
constexpr uint32_t kEcCompressedSize = 33;
constexpr uint32_t kEcSignatureSize = 64;

// The buffer convention of a fixed-size output: true when the caller only
// asked for the size (null out: ret UTIL_OK) or gave too little room (ret
// UTIL_BUFFER_TOO_SMALL); out_len then holds the size.
bool AnswerSizeOnly(const unsigned char* out, uint32_t* out_len, uint32_t needed, uint32_t& ret);

// The group of an OpenSSL curve identifier; null when unknown.
EcGroup GroupOf(int nid);

// The point at x||y; null when it is not on the curve.
EcPoint PointFromXY(const EC_GROUP* group, const unsigned char* xy, BN_CTX* bn);

// x||y of a point; false for the point at infinity or a failure.
bool PointToXY(const EC_GROUP* group, const EC_POINT* point, unsigned char* xy, BN_CTX* bn);

// d·G for a 32-byte private key; null on failure or at infinity.
EcPoint PublicOfPrivate(const EC_GROUP* group, const unsigned char* priv, BN_CTX* bn);

// An EVP key of keyType ("EC" or "SM2") on the curve nid with the public
// point x||y and, when priv is not null, the 32-byte private key.
// UTIL_HOST_MEMORY for allocations, UTIL_CRYPTO_INIT_FAIL for a refused key.
uint32_t BuildEcKey(const char* keyType, int nid, const unsigned char* priv, const unsigned char* pubXY, Pkey& key);

// The DER signature (derLen bytes of der) a two-pass signing step gives:
// step(nullptr, &len) asks for the length, step(buffer, &len) signs; each
// answers 1 on success.
template <typename Step>
uint32_t SignDer(Step step, SecretBuffer& der, size_t& len) {
    len = 0;
    if (step(nullptr, &len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    if (!der.allocate(len)) {
        return UTIL_HOST_MEMORY;
    }
    if (step(der.data, &len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    return UTIL_OK;
}

// Verification of an r||s signature over the bytes as the digest itself:
// 0 when valid, UTIL_CRYPTO_FAIL when not.
uint32_t VerifyDigest(EVP_PKEY* key, const unsigned char* rs, size_t rsLen, const unsigned char* digest,
                      size_t digestLen);

// ECDSA verification of r||s over a digest by the group's own arithmetic,
// for curves whose EVP keys OpenSSL 3 verifies with another scheme (the SM2
// curve): e is the digest's leftmost 32 bytes, both halves must lie in
// [1, n−1], and x(e/s·G + r/s·Q) mod n must equal r. 0 when valid,
// UTIL_CRYPTO_FAIL when not (a point off the curve included),
// UTIL_HOST_MEMORY for allocations.
uint32_t VerifyEcdsaByGroup(const EC_GROUP* group, const unsigned char* pubXY, const unsigned char* digest,
                            size_t digestLen, const unsigned char* rs, BN_CTX* bn);

// DER of the signature whose halves are r and s; false on failure.
bool SignatureToDer(const unsigned char* rs, size_t len, OpenSslBytes& der, size_t& derLen);

// r||s, 32 bytes each right-aligned, of a DER signature; false when it does
// not parse or a half is wider than 32 bytes.
bool DerToSignature(const unsigned char* der, size_t derLen, unsigned char* rs);

}  // namespace commcrypto
