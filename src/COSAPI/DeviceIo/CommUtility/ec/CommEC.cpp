// Elliptic-curve keys, points and signatures over OpenSSL's EC_POINT
// arithmetic and EVP keys of the "EC" and "ED25519" types.
#include "DeviceIo/CommUtility/ec/CommEC.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <type_traits>

#include "DeviceIo/CommUtility/ec/EcKeys.h"

namespace {

using commcrypto::AnswerSizeOnly;
using commcrypto::Bignum;
using commcrypto::BnCtx;
using commcrypto::EcGroup;
using commcrypto::EcPoint;
using commcrypto::kEcCompressedSize;
using commcrypto::kEcPointSize;
using commcrypto::kEcScalarSize;
using commcrypto::kEcSignatureSize;
using commcrypto::MdCtx;
using commcrypto::OpenSslBytes;
using commcrypto::Pkey;
using commcrypto::PkeyCtx;
using commcrypto::SecretBuffer;

// The curve of each type byte, in type order.
constexpr int kCurveNids[] = {NID_secp256k1, NID_X9_62_prime256v1, NID_ED25519, NID_sm2};
// Verification and recovery insist on exactly this length, for Ed25519 messages too, while signing
// takes a digest or message of any nonzero length.
constexpr uint32_t kDigestSize = 32;
constexpr uint32_t kEdKeySize = 32;
// Compressed form of a point with even y. Adding the parity bit gives 0x03 for odd y, which is how
// both the prefix check and public-key recovery use it.
constexpr unsigned char kEvenYPrefix = 0x02;
// A fresh nonce gives a canonical signature about every other time; the
// chance that this many in a row are not is nil.
constexpr int kMaxSignAttempts = 256;
constexpr const char* kEcKeyType = "EC";

// The curve of a type byte; false for an unknown type.
bool CurveOfType(uint8_t type, int& nid) {
    // The division gives the number of table entries, four, so types 0 to 3 pass and 4 is the
    // first one refused. On refusal nid keeps its old value.
    if (type >= sizeof(kCurveNids) / sizeof(kCurveNids[0])) {
        return false;
    }
    nid = kCurveNids[type];
    return true;
}

// Calls the curve's inner function with its OpenSSL identifier; Ed25519
// goes to its own function or gets a fixed answer.
template <typename Ed, typename Weierstrass, typename... Args>
uint32_t Dispatch(uint8_t type, Ed onEd25519, Weierstrass onCurve, Args... args) {
    // The type byte is settled before the inner function looks at its arguments. For an operation
    // with a fixed Ed25519 answer, a null pointer or bad length therefore still gives that answer
    // and not UTIL_ARGUMENTBAD.
    int nid = 0;
    if (!CurveOfType(type, nid)) {
        return UTIL_ARGUMENTBAD;
    }
    if (nid == NID_ED25519) {
        // Decided at compile time: a function that accepts the arguments is called, while a status
        // constant cannot be called and is returned as it is. It has to be "if constexpr", since
        // the discarded branch would not compile for a constant. An Ed25519 function whose
        // parameters stop matching would also land in the else branch.
        if constexpr (std::is_invocable_v<Ed, Args...>) {
            return onEd25519(args...);
        } else {
            return onEd25519;
        }
    }
    // The curve functions take the identifier as an extra first argument; the Ed25519 functions
    // have none, so the two signatures differ by just that parameter.
    return onCurve(nid, args...);
}

// Curves accepted by the verify and recover functions. SM2 is left out, so a signature made on
// that curve can be checked here only while it is being made, inside the signing function.
bool IsVerifyCurve(int nid) { return nid == NID_secp256k1 || nid == NID_X9_62_prime256v1; }

// What one call needs for point arithmetic. Each inner function that works on points opens its
// own, because a BN_CTX is scratch space that must not be used by two threads at once.
struct Curve {
    EcGroup group;
    BnCtx bn;
};

// An identifier without a group counts as a bad argument, since it came from the caller. After a
// failure the struct may be half filled, so callers return at once.
uint32_t OpenCurve(int nid, Curve& curve) {
    curve.group = commcrypto::GroupOf(nid);
    if (!curve.group) {
        return UTIL_ARGUMENTBAD;
    }
    curve.bn.reset(BN_CTX_new());
    return curve.bn ? UTIL_OK : UTIL_HOST_MEMORY;
}

// Writes a point as x||y; the point at infinity has no such form.
uint32_t WritePoint(const Curve& curve, const EC_POINT* point, unsigned char* out, uint32_t* out_len) {
    // The point goes through a local buffer, so a failed conversion leaves out and out_len
    // untouched. The caller must already have made sure that out holds 64 bytes.
    unsigned char xy[kEcPointSize];
    if (!commcrypto::PointToXY(curve.group.get(), point, xy, curve.bn.get())) {
        return UTIL_CRYPTO_FAIL;
    }
    std::memcpy(out, xy, kEcPointSize);
    *out_len = kEcPointSize;
    return UTIL_OK;
}

// One ECDSA signature of the digest as r||s through OpenSSL, verified with
// the key's public half when asked.
uint32_t SignWithKey(EVP_PKEY_CTX* signer, EVP_PKEY_CTX* verifier, const unsigned char* digest, uint32_t digest_len,
                     unsigned char* rs) {
    // The DER form is only an intermediate: OpenSSL signs and verifies in DER, and the fixed
    // 64-byte r||s is made from it at the end.
    SecretBuffer der;
    size_t derLen = 0;
    const uint32_t ret = commcrypto::SignDer(
        [&](unsigned char* buffer, size_t* len) { return EVP_PKEY_sign(signer, buffer, len, digest, digest_len); },
        der, derLen);
    if (ret != UTIL_OK) {
        return ret;
    }
    // The check runs on the signature as OpenSSL made it, before the caller lowers s. That is
    // enough, because (r, n − s) is valid whenever (r, s) is.
    if (verifier != nullptr && EVP_PKEY_verify(verifier, der.data, derLen, digest, digest_len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    return commcrypto::DerToSignature(der.data, derLen, rs) ? UTIL_OK : UTIL_CRYPTO_FAIL;
}

// ECDSA on the SM2 curve, which OpenSSL 3 keeps for SM2 keys only: a fresh
// nonce k, r = x(k·G) mod n, s = k⁻¹(e + r·d) mod n, with e the leftmost
// bits of the digest; k⁻¹ as k^(n−2) in constant time.
uint32_t SignOnSm2Curve(const Curve& curve, const unsigned char* priv, const unsigned char* digest,
                        uint32_t digest_len, unsigned char* rs) {
    // The caller's loop may call this several times for one signature. Each call draws a new
    // nonce, so each gives a different r and s.
    const EC_GROUP* group = curve.group.get();
    BN_CTX* bn = curve.bn.get();
    const BIGNUM* order = EC_GROUP_get0_order(group);
    Bignum d(BN_secure_new());
    // A 48-byte digest is cut to its first 32 bytes and a 20-byte one is taken whole as a smaller
    // number. The order has 256 bits, so cutting at whole bytes needs no further shift. The number
    // may still be n or more; the modular addition below reduces it.
    Bignum e(BN_bin2bn(digest, static_cast<int>(digest_len < kEcScalarSize ? digest_len : kEcScalarSize), nullptr));
    Bignum k(BN_secure_new());
    Bignum kInverse(BN_secure_new());
    Bignum exponent(BN_dup(order));
    Bignum x(BN_new());
    Bignum r(BN_new());
    // s is kept with the secret numbers because it first holds r·d mod n, and r is public: anyone
    // who read that intermediate value could work out d.
    Bignum s(BN_secure_new());
    EcPoint kg(EC_POINT_new(group));
    // All allocations are tested together, and a failure to load the private key is reported as
    // lack of memory as well.
    if (!d || !e || !k || !kInverse || !exponent || !x || !r || !s || !kg ||
        BN_bin2bn(priv, kEcScalarSize, d.get()) == nullptr) {
        return UTIL_HOST_MEMORY;
    }
    // These flags ask OpenSSL for its constant-time paths where it works with the private key and
    // the nonce.
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    // n is prime, so k^(n−1) = 1 and k^(n−2) is the inverse of k. With n = 7 and k = 3, the
    // exponent is 5, 3^5 = 243 = 5 mod 7, and 3·5 = 15 = 1 mod 7.
    if (BN_sub_word(exponent.get(), 2) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
        // The range runs from 0 to n − 1, so zero can be drawn and is turned away next: it has no
        // inverse, and 0·G is the point at infinity, which has no x.
        if (BN_priv_rand_range(k.get(), order) != 1) {
            return UTIL_CRYPTO_FAIL;
        }
        if (BN_is_zero(k.get())) {
            continue;
        }
        // Only x is needed, so no y is asked for. It is an element of the field and can be n or
        // larger, hence the reduction.
        if (EC_POINT_mul(group, kg.get(), k.get(), nullptr, nullptr, bn) != 1 ||
            EC_POINT_get_affine_coordinates(group, kg.get(), x.get(), nullptr, bn) != 1 ||
            BN_nnmod(r.get(), x.get(), order, bn) != 1) {
            return UTIL_CRYPTO_FAIL;
        }
        // With r = 0 the private key would drop out of s, and verifiers refuse a zero r or s. Both
        // cases start again with a new nonce.
        if (BN_is_zero(r.get())) {
            continue;
        }
        // s = k⁻¹ · (e + r·d) mod n
        if (BN_mod_mul(s.get(), r.get(), d.get(), order, bn) != 1 ||
            BN_mod_add(s.get(), s.get(), e.get(), order, bn) != 1 ||
            BN_mod_exp_mont_consttime(kInverse.get(), k.get(), exponent.get(), order, bn, nullptr) != 1 ||
            BN_mod_mul(s.get(), s.get(), kInverse.get(), order, bn) != 1) {
            return UTIL_CRYPTO_FAIL;
        }
        if (BN_is_zero(s.get())) {
            continue;
        }
        // Padding keeps each number at 32 bytes. A value with a leading zero byte would otherwise
        // come out shorter, and s must start at offset 32. The return value is the number of bytes
        // written, or −1 when the number does not fit.
        if (BN_bn2binpad(r.get(), rs, kEcScalarSize) != static_cast<int>(kEcScalarSize) ||
            BN_bn2binpad(s.get(), rs + kEcScalarSize, kEcScalarSize) != static_cast<int>(kEcScalarSize)) {
            return UTIL_CRYPTO_FAIL;
        }
        return UTIL_OK;
    }
    return UTIL_CRYPTO_FAIL;
}

// s above n/2 becomes n − s.
uint32_t MakeLowS(const BIGNUM* order, const BIGNUM* halfOrder, unsigned char* rs) {
    // Works in place on the second half of rs and leaves r alone. Negating s corresponds to
    // negating the point R, whose x stays the same, so the signature remains valid.
    Bignum s(BN_bin2bn(rs + kEcScalarSize, kEcScalarSize, nullptr));
    if (!s) {
        return UTIL_HOST_MEMORY;
    }
    // halfOrder is n/2 rounded down. With n = 11 it is 5: s = 7 becomes 4, while s = 5 stays. The
    // subtraction and the write happen only for a high s, and only their failure leads into this
    // branch.
    if (BN_cmp(s.get(), halfOrder) > 0 &&
        (BN_sub(s.get(), order, s.get()) != 1 ||
         BN_bn2binpad(s.get(), rs + kEcScalarSize, kEcScalarSize) != static_cast<int>(kEcScalarSize))) {
        return UTIL_CRYPTO_FAIL;
    }
    return UTIL_OK;
}

}  // namespace

extern "C" {

// ---- dispatch on the type byte ---------------------------------------------

uint32_t CommUtil_ec_private2public_ex(uint8_t type, const unsigned char* priv, uint32_t priv_len,
                                       unsigned char* out, uint32_t* out_len) {
    // For Ed25519 this reports a needed size of 64 but writes 32 bytes, so callers must take the
    // key's length from out_len after the second call.
    return Dispatch(type, CommUtil_Inner_ed_private2public, CommUtil_Inner_ec_private2public, priv, priv_len, out,
                    out_len);
}

uint32_t CommUtil_ec_point2compress_ex(uint8_t type, const unsigned char* point, uint32_t point_len,
                                       unsigned char* out, uint32_t* out_len) {
    return Dispatch(type, UTIL_NOT_SUPPORTED, CommUtil_Inner_ec_point2compress, point, point_len, out, out_len);
}

uint32_t CommUtil_ec_compress2point_ex(uint8_t type, const unsigned char* cpoint, uint32_t cpoint_len,
                                       unsigned char* out, uint32_t* out_len) {
    return Dispatch(type, UTIL_NOT_SUPPORTED, CommUtil_Inner_ec_compress2point, cpoint, cpoint_len, out, out_len);
}

uint32_t CommUtil_ec_point_add_ex(uint8_t type, const unsigned char* p, uint32_t p_len, const unsigned char* q,
                                  uint32_t q_len, unsigned char* out, uint32_t* out_len) {
    return Dispatch(type, UTIL_NOT_SUPPORTED, CommUtil_Inner_ec_point_add, p, p_len, q, q_len, out, out_len);
}

// The return value carries the answer as well as failure codes: 0 means a finite point and not
// merely a call that worked.
uint32_t CommUtil_ec_point_is_infinity_ex(uint8_t type, const unsigned char* point, uint32_t point_len) {
    return Dispatch(type, UTIL_NOT_SUPPORTED, CommUtil_Inner_ec_point_is_infinity, point, point_len);
}

uint32_t CommUtil_ec_get_order_ex(uint8_t type, unsigned char* out, uint32_t* out_len) {
    return Dispatch(type, UTIL_NOT_SUPPORTED, CommUtil_Inner_ec_get_order, out, out_len);
}

uint32_t CommUtil_ec_signature_ex(uint8_t type, const unsigned char* priv, uint32_t priv_len,
                                  const unsigned char* pub, uint32_t pub_len, const unsigned char* digest,
                                  uint32_t digest_len, unsigned char* out, uint32_t* out_len) {
    return Dispatch(type, CommUtil_Inner_ed_signature, CommUtil_Inner_ec_signature, priv, priv_len, pub, pub_len,
                    digest, digest_len, out, out_len);
}

uint32_t CommUtil_ec_verify_signature_ex(uint8_t type, const unsigned char* pub, uint32_t pub_len,
                                         const unsigned char* digest, uint32_t digest_len, const unsigned char* sig,
                                         uint32_t sig_len) {
    return Dispatch(type, CommUtil_Inner_ed_verify_signature, CommUtil_Inner_ec_verify_signature, pub, pub_len,
                    digest, digest_len, sig, sig_len);
}

// recid is the first argument passed on after the curve identifier. Ed25519 has no recovery of
// this kind and gets its fixed answer whatever the other arguments are.
uint32_t CommUtil_ec_recover_public_ex(uint8_t type, int recid, const unsigned char* digest, uint32_t digest_len,
                                       const unsigned char* sig, uint32_t sig_len, unsigned char* out,
                                       uint32_t* out_len) {
    return Dispatch(type, UTIL_UNKNOWN, CommUtil_Inner_ec_recover_public, recid, digest, digest_len, sig, sig_len,
                    out, out_len);
}

// ---- Weierstrass curves ------------------------------------------------------

uint32_t CommUtil_Inner_ec_private2public(int nid, const unsigned char* priv, uint32_t priv_len,
                                          unsigned char* out, uint32_t* out_len) {
    // out is not tested here because a null out is a valid question for the size.
    if (priv == nullptr || priv_len != kEcScalarSize || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    Curve curve;
    uint32_t ret = OpenCurve(nid, curve);
    // AnswerSizeOnly returns true when the call ends here, with the status in ret. A null out
    // gives 64 in out_len and success; a capacity of 33 gives 64 and UTIL_BUFFER_TOO_SMALL. The
    // arguments and the curve are checked first, so even a size query fails for a bad key length.
    // The other functions with an output keep this order.
    if (ret != UTIL_OK || AnswerSizeOnly(out, out_len, kEcPointSize, ret)) {
        return ret;
    }
    EcPoint pub = commcrypto::PublicOfPrivate(curve.group.get(), priv, curve.bn.get());
    if (!pub) {
        return UTIL_CRYPTO_FAIL;
    }
    return WritePoint(curve, pub.get(), out, out_len);
}

uint32_t CommUtil_Inner_ec_point2compress(int nid, const unsigned char* point, uint32_t point_len,
                                          unsigned char* out, uint32_t* out_len) {
    if (point == nullptr || point_len != kEcPointSize || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    Curve curve;
    uint32_t ret = OpenCurve(nid, curve);
    if (ret != UTIL_OK || AnswerSizeOnly(out, out_len, kEcCompressedSize, ret)) {
        return ret;
    }
    // The coordinates must name a point of the curve; otherwise the result is empty and the call
    // fails before anything is written.
    EcPoint p = commcrypto::PointFromXY(curve.group.get(), point, curve.bn.get());
    if (!p) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    unsigned char compressed[kEcCompressedSize];
    // point2oct returns the number of bytes written, or 0 on failure, so comparing with 33 catches
    // both an error and any other form of the point.
    if (EC_POINT_point2oct(curve.group.get(), p.get(), POINT_CONVERSION_COMPRESSED, compressed,
                           sizeof(compressed), curve.bn.get()) != sizeof(compressed)) {
        return UTIL_CRYPTO_FAIL;
    }
    std::memcpy(out, compressed, kEcCompressedSize);
    *out_len = kEcCompressedSize;
    return UTIL_OK;
}

uint32_t CommUtil_Inner_ec_compress2point(int nid, const unsigned char* cpoint, uint32_t cpoint_len,
                                          unsigned char* out, uint32_t* out_len) {
    if (cpoint == nullptr || cpoint_len != kEcCompressedSize || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    Curve curve;
    uint32_t ret = OpenCurve(nid, curve);
    if (ret != UTIL_OK || AnswerSizeOnly(out, out_len, kEcPointSize, ret)) {
        return ret;
    }
    EcPoint p(EC_POINT_new(curve.group.get()));
    if (!p) {
        return UTIL_HOST_MEMORY;
    }
    // Only the two compressed prefixes are taken.
    if ((cpoint[0] != kEvenYPrefix && cpoint[0] != kEvenYPrefix + 1) ||
        EC_POINT_oct2point(curve.group.get(), p.get(), cpoint, cpoint_len, curve.bn.get()) != 1) {
        // Besides a wrong prefix, this is the answer for an x that has no y on the curve, which is
        // the case for about half of all x values.
        return UTIL_CRYPTO_INIT_FAIL;
    }
    return WritePoint(curve, p.get(), out, out_len);
}

uint32_t CommUtil_Inner_ec_point_add(int nid, const unsigned char* p, uint32_t p_len, const unsigned char* q,
                                     uint32_t q_len, unsigned char* out, uint32_t* out_len) {
    if (p == nullptr || p_len != kEcPointSize || q == nullptr || q_len != kEcPointSize || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    Curve curve;
    uint32_t ret = OpenCurve(nid, curve);
    // Room for 64 bytes is demanded before the sum is known, so a caller needs it even when the
    // result turns out to be the point at infinity.
    if (ret != UTIL_OK || AnswerSizeOnly(out, out_len, kEcPointSize, ret)) {
        return ret;
    }
    EcPoint a = commcrypto::PointFromXY(curve.group.get(), p, curve.bn.get());
    EcPoint b = commcrypto::PointFromXY(curve.group.get(), q, curve.bn.get());
    if (!a || !b) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    EcPoint sum(EC_POINT_new(curve.group.get()));
    if (!sum) {
        return UTIL_HOST_MEMORY;
    }
    // Equal operands need no separate case, since EC_POINT_add doubles the point then. Opposite
    // points, p and −p, give infinity, which is handled below before WritePoint would refuse it.
    if (EC_POINT_add(curve.group.get(), sum.get(), a.get(), b.get(), curve.bn.get()) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    // The point at infinity has no 64-byte form: nothing is written.
    if (EC_POINT_is_at_infinity(curve.group.get(), sum.get()) == 1) {
        *out_len = 0;
        return UTIL_OK;
    }
    return WritePoint(curve, sum.get(), out, out_len);
}

uint32_t CommUtil_Inner_ec_point_is_infinity(int nid, const unsigned char* point, uint32_t point_len) {
    if (point == nullptr || point_len != kEcPointSize) {
        return UTIL_ARGUMENTBAD;
    }
    Curve curve;
    const uint32_t ret = OpenCurve(nid, curve);
    if (ret != UTIL_OK) {
        return ret;
    }
    EcPoint p = commcrypto::PointFromXY(curve.group.get(), point, curve.bn.get());
    if (!p) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    return EC_POINT_is_at_infinity(curve.group.get(), p.get()) == 1 ? 1 : 0;
}

uint32_t CommUtil_Inner_ec_get_order(int nid, unsigned char* out, uint32_t* out_len) {
    if (out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    Curve curve;
    uint32_t ret = OpenCurve(nid, curve);
    if (ret != UTIL_OK || AnswerSizeOnly(out, out_len, kEcScalarSize, ret)) {
        return ret;
    }
    // The order is borrowed from the group and must not be freed. The padded write fails instead
    // of cutting a number that needs more than 32 bytes.
    if (BN_bn2binpad(EC_GROUP_get0_order(curve.group.get()), out, kEcScalarSize) !=
        static_cast<int>(kEcScalarSize)) {
        return UTIL_CRYPTO_FAIL;
    }
    *out_len = kEcScalarSize;
    return UTIL_OK;
}

uint32_t CommUtil_Inner_ec_signature(int nid, const unsigned char* priv, uint32_t priv_len, const unsigned char* pub,
                                     uint32_t pub_len, const unsigned char* digest, uint32_t digest_len,
                                     unsigned char* out, uint32_t* out_len) {
    // pub is optional, and pub_len is looked at only when pub is given. Any nonzero digest length
    // is taken, although verification accepts 32 bytes only.
    if (priv == nullptr || priv_len != kEcScalarSize || (pub != nullptr && pub_len != kEcPointSize) ||
        digest == nullptr || digest_len == 0 || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    Curve curve;
    uint32_t ret = OpenCurve(nid, curve);
    if (ret != UTIL_OK || AnswerSizeOnly(out, out_len, kEcSignatureSize, ret)) {
        return ret;
    }
    // The key pair of d, and the caller's public key must be d·G.
    EcPoint derived = commcrypto::PublicOfPrivate(curve.group.get(), priv, curve.bn.get());
    unsigned char xy[kEcPointSize];
    // The public point is derived even when the caller gives none: it proves the private key
    // usable and supplies the public half for BuildEcKey below.
    if (!derived || !commcrypto::PointToXY(curve.group.get(), derived.get(), xy, curve.bn.get())) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // A key pair that does not belong together is refused before anything is signed.
    if (pub != nullptr && std::memcmp(pub, xy, kEcPointSize) != 0) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    const BIGNUM* order = EC_GROUP_get0_order(curve.group.get());
    Bignum halfOrder(BN_new());
    if (!halfOrder) {
        return UTIL_HOST_MEMORY;
    }
    // The shift rounds down. The order is odd, so s and n − s are never equal and exactly one of
    // them is at most this value.
    if (BN_rshift1(halfOrder.get(), order) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // The SM2 curve signs with the library's own arithmetic; the others
    // through an EVP key.
    const bool ownArithmetic = nid == NID_sm2;
    Pkey key;
    PkeyCtx signer;
    PkeyCtx verifier;
    // The key and its contexts are set up once and reused by every attempt in the loop below. On
    // the SM2 curve all three stay empty.
    if (!ownArithmetic) {
        ret = commcrypto::BuildEcKey(kEcKeyType, nid, priv, xy, key);
        if (ret != UTIL_OK) {
            return ret;
        }
        signer.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        // Without a public key from the caller the verifier stays empty, and SignWithKey takes
        // that as the sign to skip its check.
        if (pub != nullptr) {
            verifier.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        }
        if (!signer || (pub != nullptr && !verifier)) {
            return UTIL_HOST_MEMORY;
        }
        if (EVP_PKEY_sign_init(signer.get()) != 1 || (verifier && EVP_PKEY_verify_init(verifier.get()) != 1)) {
            return UTIL_CRYPTO_INIT_FAIL;
        }
    }
    // Attempts are written here and copied out only when one is accepted, so a failure never
    // leaves a rejected signature in out.
    unsigned char rs[kEcSignatureSize];
    // Repeating helps only because each attempt uses a new random nonce. With a nonce derived from
    // the key and digest, every round would give the same signature and the loop would run out.
    for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
        ret = ownArithmetic ? SignOnSm2Curve(curve, priv, digest, digest_len, rs)
                            : SignWithKey(signer.get(), verifier.get(), digest, digest_len, rs);
        // As on the other curves, a signature that does not verify under the
        // caller's public key is never handed out.
        if (ret == UTIL_OK && ownArithmetic && pub != nullptr) {
            ret = commcrypto::VerifyEcdsaByGroup(curve.group.get(), pub, digest, digest_len, rs, curve.bn.get());
        }
        if (ret == UTIL_OK) {
            // Lowering s must come before the canonical test, which has to judge the final bytes:
            // n − s can have different leading bytes from s.
            ret = MakeLowS(order, halfOrder.get(), rs);
        }
        if (ret != UTIL_OK) {
            return ret;
        }
        // After the step above s is at most n/2 and so below 2^255. What usually causes another
        // round is r, whose top bit is set about half the time; a leading part that is too small
        // is much rarer.
        if (CommUtil_Inner_ec_is_canonical(rs, kEcSignatureSize) == 1) {
            std::memcpy(out, rs, kEcSignatureSize);
            *out_len = kEcSignatureSize;
            return UTIL_OK;
        }
    }
    return UTIL_CRYPTO_FAIL;
}

uint32_t CommUtil_Inner_ec_verify_signature(int nid, const unsigned char* pub, uint32_t pub_len,
                                            const unsigned char* digest, uint32_t digest_len,
                                            const unsigned char* sig, uint32_t sig_len) {
    // SM2 and Ed25519 identifiers passed straight to this function are refused here, before any
    // key is built.
    if (!IsVerifyCurve(nid) || pub == nullptr || pub_len != kEcPointSize || digest == nullptr ||
        digest_len != kDigestSize || sig == nullptr || sig_len != kEcSignatureSize) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key;
    // The null private key makes this a key with a public half only, which is all that
    // verification needs.
    const uint32_t ret = commcrypto::BuildEcKey(kEcKeyType, nid, nullptr, pub, key);
    if (ret != UTIL_OK) {
        return ret;
    }
    return commcrypto::VerifyDigest(key.get(), sig, sig_len, digest, digest_len);
}

uint32_t CommUtil_Inner_ec_recover_public(int nid, int recid, const unsigned char* digest, uint32_t digest_len,
                                          const unsigned char* sig, uint32_t sig_len, unsigned char* out,
                                          uint32_t* out_len) {
    // Only the two cases where R has x = r itself are covered. The signing function returns no
    // recid, so a caller without one has to try 0 and 1 and compare the results with a known key
    // or address.
    if (!IsVerifyCurve(nid) || (recid != 0 && recid != 1) || digest == nullptr || digest_len != kDigestSize ||
        sig == nullptr || sig_len != kEcSignatureSize || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    Curve curve;
    uint32_t ret = OpenCurve(nid, curve);
    if (ret != UTIL_OK || AnswerSizeOnly(out, out_len, kEcPointSize, ret)) {
        return ret;
    }
    // R: the point with x = r whose compressed form starts 02 + recid.
    unsigned char compressed[kEcCompressedSize];
    compressed[0] = static_cast<unsigned char>(kEvenYPrefix + recid);
    std::memcpy(compressed + 1, sig, kEcScalarSize);
    unsigned char rxy[kEcPointSize];
    // Must start as the capacity of rxy, since the function called next compares it with the size
    // it needs.
    uint32_t rxyLen = sizeof(rxy);
    // Decompression also proves that some point has this x. Every failure in it, whatever its
    // code, is reported as UTIL_CRYPTO_INIT_FAIL.
    if (CommUtil_Inner_ec_compress2point(nid, compressed, sizeof(compressed), rxy, &rxyLen) != UTIL_OK) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    EcPoint bigR = commcrypto::PointFromXY(curve.group.get(), rxy, curve.bn.get());
    Bignum r(BN_bin2bn(sig, kEcScalarSize, nullptr));
    Bignum s(BN_bin2bn(sig + kEcScalarSize, kEcScalarSize, nullptr));
    Bignum e(BN_bin2bn(digest, kDigestSize, nullptr));
    Bignum zero(BN_new());
    Bignum u(BN_new());
    EcPoint sum(EC_POINT_new(curve.group.get()));
    EcPoint q(EC_POINT_new(curve.group.get()));
    if (!bigR || !r || !s || !e || !zero || !u || !sum || !q) {
        return UTIL_HOST_MEMORY;
    }
    const BIGNUM* order = EC_GROUP_get0_order(curve.group.get());
    // Q = r⁻¹ · (s·R + u·G) with u = −e mod n.
    Bignum rInverse(BN_mod_inverse(nullptr, r.get(), order, curve.bn.get()));
    // From s·k = e + r·d follows s·R − e·G = r·Q. With n = 11, d = 3, k = 4, e = 6 and r = 2,
    // signing gives s = 3. Here u = 5, s·k + u = 17 = 6, r⁻¹ = 6, and 6·6 = 36 = 3, which is d
    // again. The first multiplication computes u·G + s·R, the second has no G term. An r of zero
    // has no inverse and fails here.
    if (!rInverse || BN_mod_sub(u.get(), zero.get(), e.get(), order, curve.bn.get()) != 1 ||
        EC_POINT_mul(curve.group.get(), sum.get(), u.get(), bigR.get(), s.get(), curve.bn.get()) != 1 ||
        EC_POINT_mul(curve.group.get(), q.get(), nullptr, sum.get(), rInverse.get(), curve.bn.get()) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    // If s·R equals e·G the result is the point at infinity, which WritePoint turns into
    // UTIL_CRYPTO_FAIL.
    return WritePoint(curve, q.get(), out, out_len);
}

uint32_t CommUtil_Inner_ec_is_canonical(const unsigned char* sig, uint32_t sig_len) {
    if (sig == nullptr || sig_len != kEcSignatureSize) {
        return UTIL_ARGUMENTBAD;
    }
    // The first byte must be below 0x80, and if it is zero the second must be at least 0x80. So
    // 7f.. and 00 80.. pass, while 80.. and 00 7f.. do not. These are exactly the values whose
    // shortest DER integer is 32 bytes long, without an added or superfluous zero byte.
    auto canonicalHalf = [](const unsigned char* half) {
        return half[0] < 0x80 && (half[0] != 0 || half[1] >= 0x80);
    };
    return canonicalHalf(sig) && canonicalHalf(sig + kEcScalarSize) ? 1 : 0;
}

// ---- Ed25519 -----------------------------------------------------------------

uint32_t CommUtil_Inner_ed_private2public(const unsigned char* priv, uint32_t priv_len, unsigned char* out,
                                          uint32_t* out_len) {
    if (priv == nullptr || priv_len != kEdKeySize || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    // The size asked for is that of a curve point; the key written is 32 bytes.
    uint32_t ret = UTIL_OK;
    // A capacity of 32 is therefore turned away although the key would fit.
    if (AnswerSizeOnly(out, out_len, kEcPointSize, ret)) {
        return ret;
    }
    // The 32 bytes are the Ed25519 seed, from which OpenSSL derives the public key itself.
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv, priv_len));
    if (!key) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // Holds the capacity on the way in and the length written on the way out, so it is tested
    // again after the call.
    size_t len = kEdKeySize;
    unsigned char pub[kEdKeySize];
    if (EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 || len != kEdKeySize) {
        return UTIL_CRYPTO_FAIL;
    }
    std::memcpy(out, pub, kEdKeySize);
    *out_len = kEdKeySize;
    return UTIL_OK;
}

uint32_t CommUtil_Inner_ed_signature(const unsigned char* priv, uint32_t priv_len, const unsigned char* pub,
                                     uint32_t pub_len, const unsigned char* msg, uint32_t msg_len,
                                     unsigned char* out, uint32_t* out_len) {
    if (priv == nullptr || priv_len != kEdKeySize || (pub != nullptr && pub_len != kEdKeySize) || msg == nullptr ||
        msg_len == 0 || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    uint32_t ret = UTIL_OK;
    if (AnswerSizeOnly(out, out_len, kEcSignatureSize, ret)) {
        return ret;
    }
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv, priv_len));
    MdCtx md(EVP_MD_CTX_new());
    // No digest is named because Ed25519 hashes the message itself; OpenSSL refuses the key when
    // one is given.
    if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    unsigned char sig[kEcSignatureSize];
    size_t sigLen = sizeof(sig);
    // Ed25519 takes the whole message in one call, not in pieces. Its signatures are
    // deterministic, so there is no retry loop as for ECDSA, and the canonical test for r and s is
    // not applied.
    if (EVP_DigestSign(md.get(), sig, &sigLen, msg, msg_len) != 1 || sigLen != kEcSignatureSize) {
        return UTIL_CRYPTO_FAIL;
    }
    std::memcpy(out, sig, kEcSignatureSize);
    *out_len = kEcSignatureSize;
    return UTIL_OK;
}

uint32_t CommUtil_Inner_ed_verify_signature(const unsigned char* pub, uint32_t pub_len, const unsigned char* msg,
                                            uint32_t msg_len, const unsigned char* sig, uint32_t sig_len) {
    // The message must be exactly 32 bytes, though the signing function takes any nonzero length.
    // A longer message signed there cannot be checked through this function.
    if (pub == nullptr || pub_len != kEdKeySize || msg == nullptr || msg_len != kDigestSize || sig == nullptr ||
        sig_len != kEcSignatureSize) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, pub_len));
    MdCtx md(EVP_MD_CTX_new());
    if (!key || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // EVP_DigestVerify gives 0 for a signature that does not match and may give a negative value
    // for other errors, so only 1 counts as success.
    if (EVP_DigestVerify(md.get(), sig, sig_len, msg, msg_len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    return UTIL_OK;
}

}  // extern "C"
