/*
 * Converts between the raw fixed-width forms of keys, points and signatures and the objects
 * OpenSSL works on, and verifies signatures over a given digest. Raw points gain or lose the
 * uncompressed prefix byte at this border, and raw signatures pass through ECDSA_SIG to become DER
 * or come back from it. VerifyDigest leaves the scheme to the EVP key, while VerifyEcdsaByGroup
 * computes the ECDSA equation itself. Callers of the group functions supply the group and a
 * BN_CTX, and results come back in owning pointers.
 */
#include "DeviceIo/CommUtility/ec/EcKeys.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>

#include <cstring>

namespace commcrypto {

namespace {

constexpr unsigned char kUncompressedPrefix = 0x04;

}  // namespace

// With needed at 64, a capacity of 64 lets the caller go on, while 63 ends the call with *out_len
// raised to 64. out_len itself must not be null.
bool AnswerSizeOnly(const unsigned char* out, uint32_t* out_len, uint32_t needed, uint32_t& ret) {
    if (out != nullptr && *out_len >= needed) {
        return false;
    }
    ret = out == nullptr ? UTIL_OK : UTIL_BUFFER_TOO_SMALL;
    *out_len = needed;
    return true;
}

EcGroup GroupOf(int nid) { return EcGroup(EC_GROUP_new_by_curve_name(nid)); }

EcPoint PointFromXY(const EC_GROUP* group, const unsigned char* xy, BN_CTX* bn) {
    unsigned char encoded[1 + kEcPointSize];
    encoded[0] = kUncompressedPrefix;
    std::memcpy(encoded + 1, xy, kEcPointSize);
    EcPoint point(EC_POINT_new(group));
    // Decoding an uncompressed point checks the curve equation, so coordinates off the curve fail
    // here without a separate test.
    if (!point || EC_POINT_oct2point(group, point.get(), encoded, sizeof(encoded), bn) != 1) {
        return nullptr;
    }
    return point;
}

bool PointToXY(const EC_GROUP* group, const EC_POINT* point, unsigned char* xy, BN_CTX* bn) {
    // Infinity has no affine coordinates and encodes as a single byte, so it is turned away before
    // the conversion.
    if (EC_POINT_is_at_infinity(group, point) == 1) {
        return false;
    }
    unsigned char encoded[1 + kEcPointSize];
    if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof(encoded), bn) !=
        sizeof(encoded)) {
        return false;
    }
    std::memcpy(xy, encoded + 1, kEcPointSize);
    return true;
}

EcPoint PublicOfPrivate(const EC_GROUP* group, const unsigned char* priv, BN_CTX* bn) {
    Bignum d(BN_bin2bn(priv, kEcScalarSize, nullptr));
    EcPoint point(EC_POINT_new(group));
    // The scalar stands in the generator's place and the other point and scalar are null, which
    // leaves just d·G. A d of zero or a multiple of the order ends at infinity and is refused.
    if (!d || !point || EC_POINT_mul(group, point.get(), d.get(), nullptr, nullptr, bn) != 1 ||
        EC_POINT_is_at_infinity(group, point.get()) == 1) {
        return nullptr;
    }
    return point;
}

uint32_t VerifyEcdsaByGroup(const EC_GROUP* group, const unsigned char* pubXY, const unsigned char* digest,
                            size_t digestLen, const unsigned char* rs, BN_CTX* bn) {
    const BIGNUM* order = EC_GROUP_get0_order(group);
    // A 64-byte digest contributes its first 32 bytes, a 20-byte one all 20.
    const int eBytes = static_cast<int>(digestLen < kEcScalarSize ? digestLen : kEcScalarSize);
    Bignum r(BN_bin2bn(rs, kEcScalarSize, nullptr));
    Bignum s(BN_bin2bn(rs + kEcScalarSize, kEcScalarSize, nullptr));
    Bignum e(BN_bin2bn(digest, eBytes, nullptr));
    Bignum w(BN_new());
    Bignum u1(BN_new());
    Bignum u2(BN_new());
    Bignum x(BN_new());
    EcPoint sum(EC_POINT_new(group));
    if (order == nullptr || !r || !s || !e || !w || !u1 || !u2 || !x || !sum) {
        return UTIL_HOST_MEMORY;
    }
    // The range check comes before any arithmetic: a zero s has no inverse, and values of n or
    // more would be second spellings of the same residue.
    if (BN_is_zero(r.get()) || BN_is_zero(s.get()) || BN_cmp(r.get(), order) >= 0 || BN_cmp(s.get(), order) >= 0) {
        return UTIL_CRYPTO_FAIL;
    }
    EcPoint q = PointFromXY(group, pubXY, bn);
    // The order of this chain matters, as each step feeds the next: w = 1/s, u1 = e·w, u2 = r·w,
    // then u1·G + u2·Q. The x coordinate is a field element and can be n or more, so it is reduced
    // before it is compared with r.
    if (!q || BN_mod_inverse(w.get(), s.get(), order, bn) == nullptr ||
        BN_mod_mul(u1.get(), e.get(), w.get(), order, bn) != 1 ||
        BN_mod_mul(u2.get(), r.get(), w.get(), order, bn) != 1 ||
        EC_POINT_mul(group, sum.get(), u1.get(), q.get(), u2.get(), bn) != 1 ||
        EC_POINT_is_at_infinity(group, sum.get()) == 1 ||
        EC_POINT_get_affine_coordinates(group, sum.get(), x.get(), nullptr, bn) != 1 ||
        BN_nnmod(x.get(), x.get(), order, bn) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    return BN_cmp(x.get(), r.get()) == 0 ? UTIL_OK : UTIL_CRYPTO_FAIL;
}

uint32_t BuildEcKey(const char* keyType, int nid, const unsigned char* priv, const unsigned char* pubXY, Pkey& key) {
    unsigned char encoded[1 + kEcPointSize];
    encoded[0] = kUncompressedPrefix;
    std::memcpy(encoded + 1, pubXY, kEcPointSize);
    const char* groupName = OBJ_nid2sn(nid);
    ParamBld bld(OSSL_PARAM_BLD_new());
    Bignum d;
    if (!bld || groupName == nullptr) {
        return UTIL_HOST_MEMORY;
    }
    if (priv != nullptr) {
        // A secure number makes the parameter builder keep its copy of the private key in secure
        // memory too, where the secure heap is set up.
        d.reset(BN_secure_new());
        if (!d || BN_bin2bn(priv, kEcScalarSize, d.get()) == nullptr) {
            return UTIL_HOST_MEMORY;
        }
    }
    // The builder only refers to d until OSSL_PARAM_BLD_to_param copies it, so d must stay alive
    // up to that call.
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded)) != 1 ||
        (d && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1)) {
        return UTIL_HOST_MEMORY;
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, keyType, nullptr));
    if (!params || !ctx) {
        return UTIL_HOST_MEMORY;
    }
    EVP_PKEY* made = nullptr;
    // The selection must match what was pushed: a key pair when d is set, otherwise the public
    // part alone.
    const int selection = d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 || EVP_PKEY_fromdata(ctx.get(), &made, selection, params.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    key.reset(made);
    return UTIL_OK;
}

bool SignatureToDer(const unsigned char* rs, size_t len, OpenSslBytes& der, size_t& derLen) {
    const int half = static_cast<int>(len / 2);
    Bignum r(BN_bin2bn(rs, half, nullptr));
    Bignum s(BN_bin2bn(rs + half, half, nullptr));
    EcdsaSig sig(ECDSA_SIG_new());
    // On success set0 takes both numbers over, on failure it takes neither. They are therefore
    // released only afterwards; doing so earlier would leak them, and not at all would free them
    // twice.
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        return false;
    }
    // The signature object owns r and s now.
    r.release();
    s.release();
    unsigned char* raw = nullptr;
    const int encoded = i2d_ECDSA_SIG(sig.get(), &raw);
    der.reset(raw);
    if (encoded <= 0) {
        return false;
    }
    derLen = static_cast<size_t>(encoded);
    return true;
}

uint32_t VerifyDigest(EVP_PKEY* key, const unsigned char* rs, size_t rsLen, const unsigned char* digest,
                      size_t digestLen) {
    OpenSslBytes der;
    size_t derLen = 0;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || !SignatureToDer(rs, rsLen, der, derLen)) {
        return UTIL_HOST_MEMORY;
    }
    if (EVP_PKEY_verify_init(ctx.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    if (EVP_PKEY_verify(ctx.get(), der.get(), derLen, digest, digestLen) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    return UTIL_OK;
}

bool DerToSignature(const unsigned char* der, size_t derLen, unsigned char* rs) {
    const unsigned char* cursor = der;
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLen)));
    if (!sig) {
        return false;
    }
    // Padding restores leading zeros that DER drops, and a half wider than 32 bytes makes
    // BN_bn2binpad return -1.
    return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, kEcScalarSize) == static_cast<int>(kEcScalarSize) &&
           BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + kEcScalarSize, kEcScalarSize) ==
               static_cast<int>(kEcScalarSize);
}

}  // namespace commcrypto
