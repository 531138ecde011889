// Curve keys, points and signatures on secp256k1, P-256, Ed25519 and the SM2
// curve: published constants and vectors (SEC 2, FIPS 186, RFC 6979,
// RFC 8032), and keys and signatures made or checked by OpenSSL itself.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>

#include "CryptoTestBytes.h"
#include "DeviceIo/CommUtility/ec/CommEC.h"
#include "DeviceIo/CommUtility/ec/EcKeys.h"

namespace {

using cryptotest::Bytes;
using cryptotest::DerToRaw;
using cryptotest::RawToDer;
using cryptotest::FromHex;
using cryptotest::Random;
using cryptotest::Size;

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// One row of expected values per curve. order and generator are big-endian hex of 32 and 64 bytes,
// and keyType decides how Generate asks OpenSSL for a key.
struct Curve {
    uint8_t type;
    const char* name;     // OpenSSL's group name
    const char* keyType;  // OpenSSL's key type
    const char* order;
    const char* generator;  // x||y
};

// The order of the rows matters: tests pick curves by index and pass a literal type 0 together
// with kCurves[0]. The index is not the type number, though: the SM2 curve is row 2 here but type
// 3 in the API, where 2 is Ed25519.
const Curve kCurves[] = {
    {COMMUTIL_EC_SECP256K1, "secp256k1", "EC", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
     "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
     "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"},
    {COMMUTIL_EC_PRIME256V1, "prime256v1", "EC", "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"},
    {COMMUTIL_EC_SM2, "SM2", "SM2", "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123",
     "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
     "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0"},
};

// Builds a 32-byte big-endian scalar with the value in its last byte, so it serves values up to
// 255. Scalar(1) makes PublicOf return the generator itself.
Bytes Scalar(unsigned value) {
    Bytes d(32, 0);
    d[31] = static_cast<unsigned char>(value);
    return d;
}

// Multiplies the generator by priv. The buffer always has 64 bytes, and the result is cut to the
// length reported: 64 for x||y, 32 for an Ed25519 key. A failed call is recorded but does not stop
// the test.
Bytes PublicOf(uint8_t type, const Bytes& priv) {
    Bytes out(64);
    uint32_t len = Size(out);
    EXPECT_EQ(UTIL_OK, CommUtil_ec_private2public_ex(type, priv.data(), Size(priv), out.data(), &len));
    out.resize(len);
    return out;
}

// Adds two x||y points. The result is cut to the reported length, so a sum at infinity would come
// back empty; PointArithmetic calls the API directly for that case to look at the untouched buffer
// as well.
Bytes Add(uint8_t type, const Bytes& p, const Bytes& q) {
    Bytes out(64);
    uint32_t len = Size(out);
    EXPECT_EQ(UTIL_OK, CommUtil_ec_point_add_ex(type, p.data(), Size(p), q.data(), Size(q), out.data(), &len));
    out.resize(len);
    return out;
}

// A key pair made by OpenSSL: its private scalar and x||y.
struct OpenSslKey {
    // A unique_ptr whose deleter is a function pointer has no default constructor, so the deleter
    // must be named here for OpenSslKey to be default-constructible.
    Pkey key{nullptr, EVP_PKEY_free};
    Bytes priv;
    Bytes pub;
};

// Makes a fresh random pair and exports it in the raw form the API takes. If key generation fails,
// the failure is recorded and priv and pub stay empty.
OpenSslKey Generate(const Curve& curve) {
    OpenSslKey made;
    const std::string keyType = curve.keyType;
    // OpenSSL 3 has a key type of its own for SM2, which takes no curve name; the other curves
    // share the type "EC" and need the group name as an extra argument.
    made.key.reset(keyType == "SM2" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")
                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.name));
    EXPECT_TRUE(made.key);
    if (!made.key) {
        return made;
    }
    // Starting from null makes OpenSSL allocate the number, which this function then owns and must
    // free.
    BIGNUM* d = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(made.key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d));
    made.priv.resize(32);
    // Padding to a fixed 32 bytes keeps the leading zeros: a scalar whose top byte is 0 would
    // otherwise come out as 31 bytes and shift every following byte.
    EXPECT_EQ(32, BN_bn2binpad(d, made.priv.data(), 32));
    BN_clear_free(d);
    unsigned char encoded[65];
    size_t len = 0;
    EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(made.key.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded),
                                                 &len));
    // The encoding is the uncompressed form, 0x04 followed by x and y. Skipping the first byte
    // leaves the 64 bytes of x||y that the API uses.
    made.pub.assign(encoded + 1, encoded + 65);
    return made;
}

// Checks a raw r||s signature with OpenSSL. EVP_PKEY_verify wants ECDSA signatures in DER, hence
// the conversion, and takes the digest as it is without hashing it again. Both a mismatch and an
// error count as false.
bool OpenSslVerifies(EVP_PKEY* key, const Bytes& digest, const Bytes& rs) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    const Bytes der = RawToDer(rs);
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

// Signs a digest with OpenSSL and returns r||s. The first EVP_PKEY_sign call, with no buffer, only
// yields the largest possible size; the second reports the real one, which can be shorter because
// DER integers vary in length, so der is cut before it is converted.
Bytes OpenSslSigns(EVP_PKEY* key, const Bytes& digest) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    size_t len = 0;
    EXPECT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
    EXPECT_EQ(1, EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()));
    Bytes der(len);
    EXPECT_EQ(1, EVP_PKEY_sign(ctx.get(), der.data(), &len, digest.data(), digest.size()));
    der.resize(len);
    return DerToRaw(der);
}

// An empty pub is passed as a null pointer with length 0, which is how a caller signs without
// giving the public key. The tests use this to cover both ways of signing.
Bytes Sign(uint8_t type, const Bytes& priv, const Bytes& pub, const Bytes& digest) {
    Bytes out(64);
    uint32_t len = Size(out);
    EXPECT_EQ(UTIL_OK, CommUtil_ec_signature_ex(type, priv.data(), Size(priv), pub.empty() ? nullptr : pub.data(),
                                                Size(pub), digest.data(), Size(digest), out.data(), &len));
    EXPECT_EQ(64u, len);
    return out;
}

// Hands back the raw code instead of a bool, because the tests tell a refused key
// (UTIL_CRYPTO_INIT_FAIL) from a signature that does not match (UTIL_CRYPTO_FAIL).
uint32_t Verify(uint8_t type, const Bytes& pub, const Bytes& digest, const Bytes& sig) {
    return CommUtil_ec_verify_signature_ex(type, pub.data(), Size(pub), digest.data(), Size(digest), sig.data(),
                                           Size(sig));
}

// ---- constants and keys ----------------------------------------------------------

TEST(CommEC, OrderAndGeneratorOfEachCurve) {
    for (const Curve& c : kCurves) {
        SCOPED_TRACE(c.name);
        Bytes order(32);
        uint32_t len = 32;
        ASSERT_EQ(UTIL_OK, CommUtil_ec_get_order_ex(c.type, order.data(), &len));
        EXPECT_EQ(32u, len);
        EXPECT_EQ(FromHex(c.order), order);
        // One times the generator is the generator, so this checks the curve constants through the
        // ordinary private-to-public path.
        EXPECT_EQ(FromHex(c.generator), PublicOf(c.type, Scalar(1)));
    }
    // 2G on secp256k1 (SEC 2 test values).
    EXPECT_EQ(FromHex("c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"
                      "1ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a"),
              PublicOf(COMMUTIL_EC_SECP256K1, Scalar(2)));
}

// Random scalars cover full-width multiplication, which the small values of Scalar do not.
TEST(CommEC, PublicKeysMatchOpenSslKeys) {
    for (const Curve& c : kCurves) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(c.name);
            const OpenSslKey key = Generate(c);
            EXPECT_EQ(key.pub, PublicOf(c.type, key.priv));
        }
    }
}

TEST(CommEC, CompressedFormRoundTrips) {
    for (const Curve& c : kCurves) {
        for (unsigned d = 1; d <= 6; ++d) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(d));
            const Bytes point = PublicOf(c.type, Scalar(d));
            Bytes compressed(33);
            uint32_t len = 33;
            ASSERT_EQ(UTIL_OK, CommUtil_ec_point2compress_ex(c.type, point.data(), 64, compressed.data(), &len));
            EXPECT_EQ(33u, len);
            // The prefix carries the parity of y, read from the last byte of the big-endian point.
            // The P-256 generator ends in f5, which is odd, so its prefix is 0x03; the SM2 one
            // ends in a0 and gets 0x02.
            EXPECT_EQ(0x02 + (point[63] & 1), compressed[0]);
            EXPECT_EQ(Bytes(point.begin(), point.begin() + 32), Bytes(compressed.begin() + 1, compressed.end()));
            Bytes back(64);
            len = 64;
            // Decompression has to solve the curve equation for y and choose the root with the
            // parity in the prefix, so getting the same 64 bytes back checks both steps.
            ASSERT_EQ(UTIL_OK, CommUtil_ec_compress2point_ex(c.type, compressed.data(), 33, back.data(), &len));
            EXPECT_EQ(point, back);
        }
    }
    // The secp256k1 generator has an even y.
    const Bytes g = FromHex(kCurves[0].generator);
    Bytes compressed(33);
    uint32_t len = 33;
    // Here the expected prefix is a constant, so the check does not depend on the parity
    // expression used in the loop: y ends in b8, which is even.
    ASSERT_EQ(UTIL_OK, CommUtil_ec_point2compress_ex(0, g.data(), 64, compressed.data(), &len));
    EXPECT_EQ(0x02, compressed[0]);
}

TEST(CommEC, PointArithmetic) {
    for (const Curve& c : kCurves) {
        SCOPED_TRACE(c.name);
        const Bytes g = PublicOf(c.type, Scalar(1));
        const Bytes g2 = PublicOf(c.type, Scalar(2));
        // Adding a point to itself is a case of its own: the slope formula for two different
        // points would divide by zero, so doubling is needed.
        EXPECT_EQ(g2, Add(c.type, g, g));
        // 2G + 3G must equal 5G, which ties point addition to scalar multiplication.
        EXPECT_EQ(PublicOf(c.type, Scalar(5)), Add(c.type, g2, PublicOf(c.type, Scalar(3))));
        EXPECT_EQ(0u, CommUtil_ec_point_is_infinity_ex(c.type, g.data(), 64));

        // P + (−P) is the point at infinity: nothing written, length 0.
        const Bytes order = FromHex(c.order);
        std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_bin2bn(order.data(), 32, nullptr), BN_free);
        // Since n·G is the point at infinity, (n − 3)·G equals −(3·G). This gives a negated point
        // without touching y or the field prime.
        BN_sub_word(n.get(), 3);
        Bytes minus3(32);
        BN_bn2binpad(n.get(), minus3.data(), 32);
        const Bytes p = PublicOf(c.type, Scalar(3));
        const Bytes negated = PublicOf(c.type, minus3);
        // The 0xEE fill makes a write to the buffer visible. The call must succeed, set the length
        // from 64 to 0 and leave all 64 bytes as they were.
        Bytes out(64, 0xEE);
        uint32_t len = 64;
        ASSERT_EQ(UTIL_OK, CommUtil_ec_point_add_ex(c.type, p.data(), 64, negated.data(), 64, out.data(), &len));
        EXPECT_EQ(0u, len);
        EXPECT_EQ(Bytes(64, 0xEE), out);
    }
}

TEST(CommEC, PointsOffTheCurveAreRefused) {
    Bytes bad = FromHex(kCurves[0].generator);
    // Flipping the lowest bit of y turns its last byte from b8 into b9. For this x the curve has
    // just two y values, the original and p − y, which ends in 77, so the new point is off the
    // curve.
    bad[63] ^= 1;
    Bytes out(64);
    uint32_t len = 64;
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, CommUtil_ec_point_is_infinity_ex(0, bad.data(), 64));
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, CommUtil_ec_point2compress_ex(0, bad.data(), 64, out.data(), &len));
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, CommUtil_ec_point_add_ex(0, bad.data(), 64, bad.data(), 64, out.data(), &len));
    // A bad key is reported as UTIL_CRYPTO_INIT_FAIL even with a meaningless signature, and not as
    // a failed verification.
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, Verify(0, bad, Bytes(32, 1), Bytes(64, 1)));
    // No point has this x on secp256k1 (x = 5 gives a non-residue).
    Bytes compressed(33, 0);
    compressed[0] = 0x02;
    // With x = 5 the equation asks for y² = 125 + 7 = 132, which has no square root in the field,
    // so there is no y to restore.
    compressed[32] = 5;
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, CommUtil_ec_compress2point_ex(0, compressed.data(), 33, out.data(), &len));
    compressed[0] = 0x04;
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, CommUtil_ec_compress2point_ex(0, compressed.data(), 33, out.data(), &len));
}

// ---- ECDSA -----------------------------------------------------------------------

TEST(CommEC, SignaturesAreLowSCanonicalVerifiedAndRecoverable) {
    // Just the first two curves take part, as the checks below rely on OpenSSL's own ECDSA
    // verification. The SM2 curve has a separate test built on EcdsaHolds.
    for (const Curve& c : {kCurves[0], kCurves[1]}) {
        const Bytes order = FromHex(c.order);
        std::unique_ptr<BIGNUM, decltype(&BN_free)> half(BN_bin2bn(order.data(), 32, nullptr), BN_free);
        // The shift gives n/2 rounded down. If (r, s) verifies then (r, n − s) does too, and of
        // the two the library must hand out the one with s in the lower half.
        BN_rshift1(half.get(), half.get());
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(round));
            const OpenSslKey key = Generate(c);
            const Bytes digest = Random(32);
            // Even rounds give the public key and odd rounds leave it out; the signature must meet
            // the same conditions either way.
            const Bytes sig = Sign(c.type, key.priv, round % 2 == 0 ? key.pub : Bytes(), digest);
            std::unique_ptr<BIGNUM, decltype(&BN_free)> s(BN_bin2bn(sig.data() + 32, 32, nullptr), BN_free);
            EXPECT_LE(BN_cmp(s.get(), half.get()), 0);
            EXPECT_EQ(1u, CommUtil_Inner_ec_is_canonical(sig.data(), 64));
            EXPECT_TRUE(OpenSslVerifies(key.key.get(), digest, sig));
            EXPECT_EQ(UTIL_OK, Verify(c.type, key.pub, digest, sig));

            // r fixes the x coordinate of the nonce point but not which of its two y values was
            // used, so each recid leads to a different candidate key. Exactly one of 0 and 1 must
            // give back the signer's key; a count of 2 would mean that recid is ignored.
            int found = 0;
            for (int recid = 0; recid <= 1; ++recid) {
                Bytes out(64);
                uint32_t len = 64;
                if (CommUtil_ec_recover_public_ex(c.type, recid, digest.data(), 32, sig.data(), 64, out.data(),
                                                  &len) == UTIL_OK &&
                    out == key.pub) {
                    ++found;
                }
            }
            EXPECT_EQ(1, found);
        }
    }
}

// ECDSA on the SM2 curve (type 3), which OpenSSL 3 does not verify: checked
// here with the verification equation, x(u1·G + u2·Q) mod n = r with
// u1 = e/s and u2 = r/s.
bool EcdsaHolds(const Bytes& pub, const Bytes& digest, const Bytes& sig) {
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    // Everything here comes from OpenSSL's low-level curve functions and nothing from the library
    // under test, so the result is an independent check of its signatures.
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    const BIGNUM* n = EC_GROUP_get0_order(group.get());
    Bn r(BN_bin2bn(sig.data(), 32, nullptr), BN_free), s(BN_bin2bn(sig.data() + 32, 32, nullptr), BN_free);
    // w is the inverse of s modulo n, allocated by the call because no result object is passed in.
    // It stays null when s has no inverse, as for s = 0, and the return expression tests it before
    // using it.
    Bn e(BN_bin2bn(digest.data(), 32, nullptr), BN_free), w(BN_mod_inverse(nullptr, s.get(), n, ctx.get()), BN_free);
    Bn u1(BN_new(), BN_free), u2(BN_new(), BN_free), x(BN_new(), BN_free), v(BN_new(), BN_free);
    // EC_POINT_oct2point needs the format byte: 0x04 announces an uncompressed point, followed by
    // the 64 bytes of x||y.
    Bytes encoded{0x04};
    encoded.insert(encoded.end(), pub.begin(), pub.end());
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> q(EC_POINT_new(group.get()), EC_POINT_free),
        sum(EC_POINT_new(group.get()), EC_POINT_free);
    // The order matters, as each step uses the results before it and && stops at the first
    // failure. A key off the curve fails in EC_POINT_oct2point, and a sum at infinity has no
    // affine coordinates. x is a field element and may be larger than n, so it is reduced before
    // it is compared with r.
    return w && EC_POINT_oct2point(group.get(), q.get(), encoded.data(), encoded.size(), ctx.get()) == 1 &&
           BN_mod_mul(u1.get(), e.get(), w.get(), n, ctx.get()) == 1 &&
           BN_mod_mul(u2.get(), r.get(), w.get(), n, ctx.get()) == 1 &&
           EC_POINT_mul(group.get(), sum.get(), u1.get(), q.get(), u2.get(), ctx.get()) == 1 &&
           EC_POINT_get_affine_coordinates(group.get(), sum.get(), x.get(), nullptr, ctx.get()) == 1 &&
           BN_nnmod(v.get(), x.get(), n, ctx.get()) == 1 && BN_cmp(v.get(), r.get()) == 0;
}

// A signature must satisfy the equation for its own digest and stop doing so once one bit of the
// digest changes; the second check shows that EcdsaHolds does not simply accept everything.
TEST(CommEC, SignatureOnTheSm2CurveHoldsTheEcdsaEquation) {
    for (int round = 0; round < 8; ++round) {
        const OpenSslKey made = Generate(kCurves[2]);
        const Bytes digest = Random(32);
        const Bytes sig = Sign(COMMUTIL_EC_SM2, made.priv, round % 2 == 0 ? made.pub : Bytes(), digest);
        EXPECT_EQ(1u, CommUtil_Inner_ec_is_canonical(sig.data(), 64));
        EXPECT_TRUE(EcdsaHolds(made.pub, digest, sig));
        Bytes other = digest;
        other[5] ^= 0x10;
        EXPECT_FALSE(EcdsaHolds(made.pub, other, sig));
    }
}

// Signing on the SM2 curve with a public key given checks the new signature
// under that key before handing it out. An honest signature passes; one that
// does not verify under the given key (another key, another digest, halves
// out of range, a point off the curve) is refused with UTIL_CRYPTO_FAIL.
TEST(CommEC, Sm2CurveSignatureIsCheckedUnderTheGivenKey) {
    // Calls VerifyEcdsaByGroup directly, because a signing call that works gives no chance to
    // present a bad signature to that check.
    const OpenSslKey made = Generate(kCurves[2]);
    const OpenSslKey other = Generate(kCurves[2]);
    const Bytes digest = Random(32);
    const Bytes sig = Sign(COMMUTIL_EC_SM2, made.priv, made.pub, digest);
    // The starting signature is confirmed by the independent equation first. Without that, the
    // refusals below could come from a bad signature and not from the one change each case makes.
    ASSERT_TRUE(EcdsaHolds(made.pub, digest, sig));

    Bytes otherDigest = digest;
    otherDigest[0] ^= 0x01;
    Bytes flippedS = sig;
    // Changes s by one. Replacing it with n − s would not do as a test, since that value also
    // satisfies the equation.
    flippedS[63] ^= 0x01;
    const Bytes order = FromHex(kCurves[2].order);
    Bytes rIsOrder = sig;
    // r must lie between 1 and n − 1. The value n is the first one above the range and would turn
    // into 0 if it were reduced modulo n.
    std::copy(order.begin(), order.end(), rIsOrder.begin());
    Bytes zeroS = sig;
    // Zero is just below the valid range and has no inverse modulo n.
    std::fill(zeroS.begin() + 32, zeroS.end(), 0);
    Bytes offCurve = made.pub;
    offCurve[63] ^= 0x01;

    // The cases hold references, not copies, so the byte vectors above must stay alive and
    // unchanged until the loop ends.
    struct Case {
        const char* name;
        const Bytes& pub;
        const Bytes& digest;
        const Bytes& sig;
        uint32_t expected;
    };
    const Case cases[] = {
        {"honest", made.pub, digest, sig, UTIL_OK},
        {"another key", other.pub, digest, sig, UTIL_CRYPTO_FAIL},
        {"another digest", made.pub, otherDigest, sig, UTIL_CRYPTO_FAIL},
        {"s changed", made.pub, digest, flippedS, UTIL_CRYPTO_FAIL},
        {"r equal to n", made.pub, digest, rIsOrder, UTIL_CRYPTO_FAIL},
        {"s zero", made.pub, digest, zeroS, UTIL_CRYPTO_FAIL},
        {"point off the curve", offCurve, digest, sig, UTIL_CRYPTO_FAIL},
    };
    // One group and one BN_CTX serve all cases. The function gets plain pointers, and the
    // unique_ptrs here keep ownership.
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At this level a point off the curve yields UTIL_CRYPTO_FAIL like the other refusals,
        // whereas the exported verify function answers UTIL_CRYPTO_INIT_FAIL for such a key on
        // secp256k1.
        EXPECT_EQ(c.expected, commcrypto::VerifyEcdsaByGroup(group.get(), c.pub.data(), c.digest.data(),
                                                             c.digest.size(), c.sig.data(), ctx.get()));
    }
}

TEST(CommEC, VerifiesOpenSslSignaturesAndRefusesChanges) {
    for (const Curve& c : {kCurves[0], kCurves[1]}) {
        SCOPED_TRACE(c.name);
        const OpenSslKey key = Generate(c);
        const Bytes digest = Random(32);
        // OpenSSL does not force s into the lower half, so this signature may have a high s, and
        // Verify has to accept it all the same.
        const Bytes sig = OpenSslSigns(key.key.get(), digest);
        EXPECT_EQ(UTIL_OK, Verify(c.type, key.pub, digest, sig));
        Bytes changed = sig;
        // Byte 40 belongs to s, which fills bytes 32 to 63; r stays as it was. The key is still
        // valid, so the expected code is UTIL_CRYPTO_FAIL.
        changed[40] ^= 0x01;
        EXPECT_EQ(UTIL_CRYPTO_FAIL, Verify(c.type, key.pub, digest, changed));
        Bytes otherDigest = digest;
        otherDigest[0] ^= 0x80;
        EXPECT_EQ(UTIL_CRYPTO_FAIL, Verify(c.type, key.pub, otherDigest, sig));
    }
}

// RFC 6979 A.2.5: P-256, SHA-256 of "sample".
TEST(CommEC, Rfc6979P256Vector) {
    const Bytes priv = FromHex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    const Bytes pub = FromHex("60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                              "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    const Bytes sig = FromHex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                              "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    unsigned char digest[32];
    unsigned int len = 0;
    // The API signs and verifies a ready-made digest, so the message of the vector is hashed here
    // first.
    ASSERT_EQ(1, EVP_Digest("sample", 6, digest, &len, EVP_sha256(), nullptr));
    const Bytes e(digest, digest + 32);
    EXPECT_EQ(pub, PublicOf(COMMUTIL_EC_PRIME256V1, priv));
    // This s begins with f7cb while n/2 begins with 7fff, so the call shows that verification
    // accepts a high s even though signing never returns one.
    EXPECT_EQ(UTIL_OK, Verify(COMMUTIL_EC_PRIME256V1, pub, e, sig));
    // Its s is above n/2; the library's own signature of it is low-S and verifies.
    const Bytes own = Sign(COMMUTIL_EC_PRIME256V1, priv, pub, e);
    EXPECT_EQ(UTIL_OK, Verify(COMMUTIL_EC_PRIME256V1, pub, e, own));
}

TEST(CommEC, PublicKeyThatIsNotThePairIsRefused) {
    const OpenSslKey key = Generate(kCurves[0]);
    // This is a real point on the curve, the public key of scalar 7, so the refusal must come from
    // comparing it with the private key and not from the curve check.
    const Bytes other = PublicOf(0, Scalar(7));
    Bytes out(64);
    uint32_t len = 64;
    const Bytes digest(32, 9);
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, CommUtil_ec_signature_ex(0, key.priv.data(), 32, other.data(), 64,
                                                              digest.data(), 32, out.data(), &len));
}

// Pins down the rule by the first two bytes of r and of s. Neither half may have its top bit set,
// and a leading 00 is allowed only when the next byte is 80 or more. So 00 7f is refused, as the
// zero is redundant, while 00 80 passes, as without the zero the number would read as negative.
TEST(CommEC, CanonicalTest) {
    struct Case {
        const char* name;
        unsigned char r0, r1, s0, s1;
        uint32_t expected;
    };
    const Case cases[] = {
        {"r 00 7f", 0x00, 0x7f, 0x01, 0x00, 0},
        {"r 00 80, s 01", 0x00, 0x80, 0x01, 0x00, 1},
        {"r high bit", 0x80, 0x00, 0x01, 0x00, 0},
        {"s 00 7f", 0x10, 0x00, 0x00, 0x7f, 0},
        {"s high bit", 0x10, 0x00, 0x80, 0x00, 0},
        {"both 7f", 0x7f, 0xff, 0x7f, 0xff, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler 0x55 has a clear top bit and is not zero, so the four bytes set below alone
        // decide each result.
        Bytes sig(64, 0x55);
        sig[0] = c.r0;
        sig[1] = c.r1;
        sig[32] = c.s0;
        sig[33] = c.s1;
        EXPECT_EQ(c.expected, CommUtil_Inner_ec_is_canonical(sig.data(), 64));
    }
    const Bytes sig(64, 0x10);
    // Bad arguments are reported through the same return value as the 0 or 1 answer, so a caller
    // should compare with 1 and not merely test for non-zero.
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(nullptr, 64));
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(sig.data(), 63));
}

// ---- Ed25519 -----------------------------------------------------------------------

// RFC 8032 section 7.1, tests 2 and 3 (one- and two-byte messages).
TEST(CommEC, Ed25519Rfc8032Vectors) {
    struct Case {
        const char* secret;
        const char* pub;
        const char* message;
        const char* sig;
    };
    const Case cases[] = {
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
         "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
         "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pub);
        const Bytes secret = FromHex(c.secret);
        // The size asked for is 64; the key written is 32 bytes.
        uint32_t len = 0;
        // A null output with length 0 is a size query: it succeeds and stores the size to
        // allocate.
        ASSERT_EQ(UTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_ED25519, secret.data(), 32, nullptr, &len));
        EXPECT_EQ(64u, len);
        // PublicOf cuts its 64-byte buffer to the reported length, so this comparison also proves
        // that the length comes back as 32.
        EXPECT_EQ(FromHex(c.pub), PublicOf(COMMUTIL_EC_ED25519, secret));
        // Ed25519 signatures are deterministic, so the bytes can be compared with the vector
        // directly. The message itself is passed in place of a digest, and signing takes these
        // one- and two-byte messages although verification insists on 32 bytes.
        EXPECT_EQ(FromHex(c.sig), Sign(COMMUTIL_EC_ED25519, secret, FromHex(c.pub), FromHex(c.message)));
    }
}

TEST(CommEC, Ed25519VerifiesOpenSslSignaturesOf32Bytes) {
    const Bytes secret = Random(32);
    // The raw private key of Ed25519 is the 32-byte seed, the same form the library takes, so both
    // sides can start from the same random bytes.
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), 32), EVP_PKEY_free);
    ASSERT_TRUE(key);
    Bytes pub(32);
    size_t pubLen = 32;
    ASSERT_EQ(1, EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &pubLen));
    const Bytes message = Random(32);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL refuses one here and signs
    // the whole message in a single EVP_DigestSign call.
    ASSERT_EQ(1, EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()));
    Bytes sig(64);
    size_t sigLen = 64;
    ASSERT_EQ(1, EVP_DigestSign(md.get(), sig.data(), &sigLen, message.data(), message.size()));

    EXPECT_EQ(UTIL_OK, Verify(COMMUTIL_EC_ED25519, pub, message, sig));
    // Equal bytes are expected even though no public key is given. The signature depends on that
    // key, so the library has to derive it from the secret.
    EXPECT_EQ(sig, Sign(COMMUTIL_EC_ED25519, secret, Bytes(), message));
    // Byte 10 lies in the first half of the signature, the encoded point R; the second half, S, is
    // left unchanged.
    sig[10] ^= 0x04;
    EXPECT_EQ(UTIL_CRYPTO_FAIL, Verify(COMMUTIL_EC_ED25519, pub, message, sig));
    // Only 32-byte messages are verified.
    EXPECT_EQ(UTIL_ARGUMENTBAD, Verify(COMMUTIL_EC_ED25519, pub, Bytes(31, 1), sig));
}

// ---- what each curve type answers --------------------------------------------------

TEST(CommEC, OperationsEachTypeDoesNotServe) {
    const Bytes point = FromHex(kCurves[0].generator);
    const Bytes sig(64, 0x11);
    const Bytes digest(32, 0x22);
    Bytes out(64);
    uint32_t len = 64;
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t expected;
    };
    // The calls run while this array is being built, in the order written, and share out and len;
    // the loop below just compares the stored codes.
    const Case cases[] = {
        {"compress Ed25519", CommUtil_ec_point2compress_ex(2, point.data(), 64, out.data(), &len),
         UTIL_NOT_SUPPORTED},
        {"decompress Ed25519", CommUtil_ec_compress2point_ex(2, out.data(), 33, out.data(), &len),
         UTIL_NOT_SUPPORTED},
        {"add Ed25519", CommUtil_ec_point_add_ex(2, point.data(), 64, point.data(), 64, out.data(), &len),
         UTIL_NOT_SUPPORTED},
        {"infinity Ed25519", CommUtil_ec_point_is_infinity_ex(2, point.data(), 64), UTIL_NOT_SUPPORTED},
        {"order Ed25519", CommUtil_ec_get_order_ex(2, out.data(), &len), UTIL_NOT_SUPPORTED},
        {"recover Ed25519", CommUtil_ec_recover_public_ex(2, 0, digest.data(), 32, sig.data(), 64, out.data(), &len),
         UTIL_UNKNOWN},
        {"verify SM2 curve", Verify(3, point, digest, sig), UTIL_ARGUMENTBAD},
        {"recover SM2 curve", CommUtil_ec_recover_public_ex(3, 0, digest.data(), 32, sig.data(), 64, out.data(), &len),
         UTIL_ARGUMENTBAD},
        {"type 4", CommUtil_ec_get_order_ex(4, out.data(), &len), UTIL_ARGUMENTBAD},
        {"type 255", CommUtil_ec_private2public_ex(255, digest.data(), 32, out.data(), &len), UTIL_ARGUMENTBAD},
        {"recid 2", CommUtil_ec_recover_public_ex(0, 2, digest.data(), 32, sig.data(), 64, out.data(), &len),
         UTIL_ARGUMENTBAD},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.code) << c.name;
    }
}

}  // namespace
