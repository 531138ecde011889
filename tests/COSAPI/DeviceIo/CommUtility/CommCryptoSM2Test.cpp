// SM2 encryption and verification checked against OpenSSL with keys that
// OpenSSL generates. The ciphertext is re-wrapped as DER here, independently
// of the library's own ASN.1 type, before OpenSSL decrypts it.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CryptoTestBytes.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/ec/SM2_Inner_Ciphertext.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Checks the library's SM2 encryption and signature check with OpenSSL as the other side. For
// encryption, Sm2Encrypt returns raw bytes, WrapCiphertext turns them into DER through the small
// Der functions, and OpensslDecrypt must give back the data. For verification, SignMessage and
// SignDigest sign with OpenSSL, and Verify hands the raw signature and a 32-byte digest to the
// library. The tests share one key pair, created before the first of them, with its public point
// kept as 64 bytes. Further tests cover short buffers, refused arguments and the library's own
// ASN.1 type.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The identifier has 16 characters, and sizeof also counts the closing zero, hence the - 1 where
// it is used. DigestWithZ and SignMessage must use the same identifier, or their digests no longer
// agree.
const char kDefaultId[] = "1234567812345678";

Pkey GenerateSm2Key() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    // The conditions stop at the first failure, so a missing context is never passed on. The
    // result is null in each failing case, and callers have to check it.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
        return nullptr;
    }
    return Pkey(key);
}

// x||y without the 04 prefix.
Bytes PublicPoint(EVP_PKEY* key) {
    // 65 bytes are the prefix 04 and two coordinates of 32 bytes. The library takes the 64 bytes
    // after the prefix.
    unsigned char encoded[65];
    size_t len = 0;
    EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded), &len));
    EXPECT_EQ(65u, len);
    EXPECT_EQ(0x04, encoded[0]);
    return Bytes(encoded + 1, encoded + 65);
}

// ---- a DER writer of its own ---------------------------------------------

Bytes DerLength(size_t len) {
    // Lengths up to 127 are a single byte. Larger ones get a count byte with the high bit set,
    // followed by the length itself: 200 becomes 81 C8 and 4000 becomes 82 0F A0.
    if (len < 0x80) {
        return {static_cast<unsigned char>(len)};
    }
    Bytes digits;
    for (size_t v = len; v != 0; v >>= 8) {
        // The loop yields the lowest byte first, so each one goes in at the front to end up
        // big-endian.
        digits.insert(digits.begin(), static_cast<unsigned char>(v & 0xFF));
    }
    digits.insert(digits.begin(), static_cast<unsigned char>(0x80 | digits.size()));
    return digits;
}

Bytes DerTlv(unsigned char tag, const Bytes& value) {
    Bytes out{tag};
    const Bytes len = DerLength(value.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// A non-negative INTEGER from big-endian bytes: minimal, with a 00 before a
// leading high bit.
Bytes DerUnsignedInteger(const unsigned char* data, size_t len) {
    size_t start = 0;
    // Stops before the last byte, so a number that is all zeros keeps one 00 and the value is
    // never empty.
    while (start + 1 < len && data[start] == 0) {
        ++start;
    }
    Bytes value(data + start, data + len);
    // DER integers are signed, so FF alone would read as -1; it is written as 00 FF. A 32-byte
    // coordinate thus takes 33 value bytes when its top bit is set, and fewer than 32 when it
    // starts with enough zero bits.
    if (value[0] & 0x80) {
        value.insert(value.begin(), 0x00);
    }
    return DerTlv(0x02, value);
}

// Cuts the raw form into x (bytes 0 to 31), y (32 to 63), C3 (64 to 95) and C2 (the rest), and
// writes them in that order into one SEQUENCE. raw must have at least 96 bytes, and anything after
// the real ciphertext would be taken as part of C2.
Bytes WrapCiphertext(const Bytes& raw) {
    Bytes body = DerUnsignedInteger(raw.data(), 32);
    const Bytes y = DerUnsignedInteger(raw.data() + 32, 32);
    const Bytes c3 = DerTlv(0x04, Bytes(raw.begin() + 64, raw.begin() + 96));
    const Bytes c2 = DerTlv(0x04, Bytes(raw.begin() + 96, raw.end()));
    body.insert(body.end(), y.begin(), y.end());
    body.insert(body.end(), c3.begin(), c3.end());
    body.insert(body.end(), c2.begin(), c2.end());
    return DerTlv(0x30, body);
}

// Asks for the room first, then decrypts and cuts the buffer to the length actually written. Any
// failure gives an empty vector, which cannot equal the expected data because the tests encrypt at
// least one byte.
Bytes OpensslDecrypt(EVP_PKEY* key, const Bytes& der) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1) {
        return {};
    }
    Bytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, der.data(), der.size()) != 1) {
        return {};
    }
    out.resize(len);
    return out;
}

// Goes through both steps of the library's convention, the length query and the real call with
// that length as capacity. SM2 draws a fresh random number for each encryption, so equal data
// gives different bytes but the same length.
Bytes Sm2Encrypt(const Bytes& point, const Bytes& data) {
    uint32_t len = 0;
    EXPECT_EQ(UTIL_OK, CommUtil_sm2_encrypt(point.data(), 64, data.data(), static_cast<uint32_t>(data.size()),
                                            nullptr, &len));
    Bytes out(len);
    EXPECT_EQ(UTIL_OK, CommUtil_sm2_encrypt(point.data(), 64, data.data(), static_cast<uint32_t>(data.size()),
                                            out.data(), &len));
    out.resize(len);
    return out;
}

class CommCryptoSM2 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The raw static pointer takes the key out of its unique_ptr, so TearDownTestSuite is what
        // frees it.
        key_ = GenerateSm2Key().release();
        // Ends the setup here on failure, before PublicPoint would work on a null key.
        ASSERT_NE(nullptr, key_);
        point_ = PublicPoint(key_);
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(key_);
        key_ = nullptr;
    }
    static EVP_PKEY* key_;
    static Bytes point_;
};

EVP_PKEY* CommCryptoSM2::key_ = nullptr;
Bytes CommCryptoSM2::point_;

TEST_F(CommCryptoSM2, EncryptionDecryptsWithOpenSsl) {
    // The sizes also exercise the DER writer: C2 needs a one-byte length up to 31, two length
    // bytes at 200 and three at 4000.
    for (size_t len : {1u, 16u, 31u, 200u, 4000u}) {
        SCOPED_TRACE(len);
        Bytes data(len);
        for (size_t i = 0; i < len; ++i) {
            data[i] = static_cast<unsigned char>(i * 13 + 1);
        }
        const Bytes raw = Sm2Encrypt(point_, data);
        // 64 bytes of C1 and 32 bytes of C3 come on top of the data, and C2 is as long as the
        // data.
        ASSERT_EQ(96 + len, raw.size());
        EXPECT_EQ(data, OpensslDecrypt(key_, WrapCiphertext(raw)));
    }
}

TEST_F(CommCryptoSM2, NullOutGivesNeededLength) {
    const Bytes data(16, 0x5A);
    uint32_t len = 0;
    ASSERT_EQ(UTIL_OK, CommUtil_sm2_encrypt(point_.data(), 64, data.data(), 16, nullptr, &len));
    // 96 + 16. The zero in len is not taken as a capacity when the output is null.
    EXPECT_EQ(112u, len);
}

TEST_F(CommCryptoSM2, ShortCapacityStoresNeededLength) {
    const Bytes data(16, 0x5A);
    uint32_t len = 111;
    // Exactly one byte short and allocated at that size, so a write of all 112 bytes would leave
    // the array.
    std::unique_ptr<unsigned char[]> out(new unsigned char[len]);
    EXPECT_EQ(UTIL_BUFFER_TOO_SMALL, CommUtil_sm2_encrypt(point_.data(), 64, data.data(), 16, out.get(), &len));
    EXPECT_EQ(112u, len);
}

TEST_F(CommCryptoSM2, LargerCapacityIsZeroedAndLengthIsExact) {
    const Bytes data(16, 0x5A);
    // The EE filling tells bytes that the library zeroed from bytes it left alone: after the call
    // the 38 bytes from 112 to 149 must be 00.
    Bytes out(150, 0xEE);
    uint32_t len = 150;
    ASSERT_EQ(UTIL_OK, CommUtil_sm2_encrypt(point_.data(), 64, data.data(), 16, out.data(), &len));
    EXPECT_EQ(112u, len);
    EXPECT_EQ(Bytes(38, 0), Bytes(out.begin() + 112, out.end()));
    // Without this cut WrapCiphertext would count the 38 zero bytes as ciphertext and the
    // decryption would fail.
    out.resize(len);
    EXPECT_EQ(data, OpensslDecrypt(key_, WrapCiphertext(out)));
}

// A C1 coordinate with a leading zero byte still fills its 32-byte slot,
// right-aligned. About one encryption in 128 gives one; the loop is bounded.
TEST_F(CommCryptoSM2, ShortCoordinatesAreLeftPadded) {
    const Bytes data(8, 0x42);
    bool seen = false;
    // With a chance of about 1 in 128 per round, 3000 rounds give some 23 hits on average, so a
    // run without one is practically excluded.
    for (int i = 0; i < 3000 && !seen; ++i) {
        const Bytes raw = Sm2Encrypt(point_, data);
        ASSERT_EQ(104u, raw.size());
        // Index 0 is the top byte of x and index 32 the top byte of y; either one being zero is
        // enough.
        if (raw[0] != 0 && raw[32] != 0) {
            continue;
        }
        seen = true;
        // A coordinate shifted to the left in its slot would be a different number, and OpenSSL
        // could not decrypt with it.
        EXPECT_EQ(data, OpensslDecrypt(key_, WrapCiphertext(raw)));
    }
    EXPECT_TRUE(seen);
}

TEST_F(CommCryptoSM2, EncryptArgumentRefusals) {
    const Bytes data(16, 1);
    uint32_t len = 0;
    // 65 is the length of a point with its 04 prefix, which the library does not accept.
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(point_.data(), 65, data.data(), 16, nullptr, &len));
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(point_.data(), 63, data.data(), 16, nullptr, &len));
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(nullptr, 64, data.data(), 16, nullptr, &len));
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(point_.data(), 64, nullptr, 16, nullptr, &len));
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(point_.data(), 64, data.data(), 0, nullptr, &len));
    // The length query has nowhere to store its answer without out_len.
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(point_.data(), 64, data.data(), 16, nullptr, nullptr));
}

TEST_F(CommCryptoSM2, PointOffTheCurveIsRefused) {
    Bytes bad = point_;
    // Changes y by one. For a given x only y and p - y lie on the curve, so the new point is
    // practically certain to be off it.
    bad[63] ^= 0x01;
    const Bytes data(16, 1);
    uint32_t len = 0;
    // Only the length is asked for, yet the point is checked. In the verification below the same
    // error comes back instead of the one for a wrong signature.
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, CommUtil_sm2_encrypt(bad.data(), 64, data.data(), 16, nullptr, &len));
    const Bytes digest(32, 2);
    const Bytes sig(64, 3);
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, CommUtil_sm2_verify_signature_core(bad.data(), 64, digest.data(), 32,
                                                                         sig.data(), 64));
}

// The library's ASN.1 type reads the DER written above and writes it back
// byte for byte.
TEST_F(CommCryptoSM2, InnerCiphertextRoundTrip) {
    const Bytes raw = Sm2Encrypt(point_, Bytes(40, 0x77));
    const Bytes der = WrapCiphertext(raw);
    // d2i moves the pointer it is given past what it has read, so it gets a copy. Ending exactly
    // at the end of der shows that nothing was left over.
    const unsigned char* cursor = der.data();
    SM2_Inner_Ciphertext* parts = d2i_SM2_Inner_Ciphertext(nullptr, &cursor, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, parts);
    EXPECT_EQ(der.data() + der.size(), cursor);
    EXPECT_EQ(32, ASN1_STRING_length(parts->C3));
    EXPECT_EQ(40, ASN1_STRING_length(parts->C2));
    unsigned char x[32];
    // A BIGNUM does not keep leading zeros, so x is padded back to 32 bytes before it is compared
    // with the raw form.
    ASSERT_EQ(32, BN_bn2binpad(parts->C1x, x, 32));
    EXPECT_EQ(0, std::memcmp(x, raw.data(), 32));
    // Null makes i2d allocate the buffer, which then has to be released with OPENSSL_free.
    unsigned char* encoded = nullptr;
    const int len = i2d_SM2_Inner_Ciphertext(parts, &encoded);
    ASSERT_GT(len, 0);
    EXPECT_EQ(der, Bytes(encoded, encoded + len));
    OPENSSL_free(encoded);
    SM2_Inner_Ciphertext_free(parts);

    // An object that was never decoded into must also be released without trouble.
    SM2_Inner_Ciphertext* fresh = SM2_Inner_Ciphertext_new();
    ASSERT_NE(nullptr, fresh);
    SM2_Inner_Ciphertext_free(fresh);
}

// ---- verification --------------------------------------------------------

Bytes Sm3(const Bytes& data) {
    unsigned char out[32];
    unsigned int len = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out, &len, EVP_sm3(), nullptr));
    return Bytes(out, out + len);
}

void AppendBn(Bytes& out, const BIGNUM* bn) {
    unsigned char buf[32];
    // The hash input has no separators, so each number must take its full 32 bytes; a dropped
    // leading zero would shift everything after it and change Z.
    EXPECT_EQ(32, BN_bn2binpad(bn, buf, 32));
    out.insert(out.end(), buf, buf + 32);
}

// e = SM3(Z || M), Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
Bytes DigestWithZ(const Bytes& point, const Bytes& message) {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> p(BN_new(), BN_free), a(BN_new(), BN_free),
        b(BN_new(), BN_free), gx(BN_new(), BN_free), gy(BN_new(), BN_free);
    // p is fetched along with a and b but does not enter the hash.
    EXPECT_EQ(1, EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr));
    EXPECT_EQ(1, EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), gx.get(),
                                                 gy.get(), nullptr));
    // ENTL is the identifier length in bits as two big-endian bytes: 16 * 8 = 128 gives 00 80.
    const size_t idBits = (sizeof(kDefaultId) - 1) * 8;
    Bytes z{static_cast<unsigned char>(idBits >> 8), static_cast<unsigned char>(idBits & 0xFF)};
    z.insert(z.end(), kDefaultId, kDefaultId + sizeof(kDefaultId) - 1);
    AppendBn(z, a.get());
    AppendBn(z, b.get());
    AppendBn(z, gx.get());
    AppendBn(z, gy.get());
    z.insert(z.end(), point.begin(), point.end());
    // e holds Z at this point; the message is appended to it and the whole is hashed once more.
    Bytes e = Sm3(z);
    e.insert(e.end(), message.begin(), message.end());
    return Sm3(e);
}

// OpenSSL's message signature with the identifier, Z and SM3 applied.
Bytes SignMessage(EVP_PKEY* key, const Bytes& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // The identifier must be set before EVP_DigestSignInit, because Z is hashed ahead of the
    // message.
    EXPECT_EQ(1, EVP_PKEY_CTX_set1_id(pctx.get(), kDefaultId, sizeof(kDefaultId) - 1));
    // md only borrows pctx, which stays with its own unique_ptr and has to live until signing is
    // done.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    EXPECT_EQ(1, EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key));
    size_t len = 0;
    EXPECT_EQ(1, EVP_DigestSign(md.get(), nullptr, &len, message.data(), message.size()));
    Bytes der(len);
    EXPECT_EQ(1, EVP_DigestSign(md.get(), der.data(), &len, message.data(), message.size()));
    der.resize(len);
    return cryptotest::DerToRaw(der);
}

// OpenSSL's signature over 32 bytes taken as the digest itself.
Bytes SignDigest(EVP_PKEY* key, const Bytes& digest) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    EXPECT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
    size_t len = 0;
    EXPECT_EQ(1, EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()));
    Bytes der(len);
    EXPECT_EQ(1, EVP_PKEY_sign(ctx.get(), der.data(), &len, digest.data(), digest.size()));
    // The first call gives the largest possible size. A DER signature varies by a few bytes with
    // the values of r and s, so the buffer is cut before it is converted.
    der.resize(len);
    return cryptotest::DerToRaw(der);
}

// Lengths come from the vectors themselves, so a test tries another length simply by passing a
// vector of that size.
uint32_t Verify(const Bytes& point, const Bytes& digest, const Bytes& sig) {
    return CommUtil_sm2_verify_signature_core(point.data(), static_cast<uint32_t>(point.size()), digest.data(),
                                              static_cast<uint32_t>(digest.size()), sig.data(),
                                              static_cast<uint32_t>(sig.size()));
}

// The helper takes the 32 bytes as e itself: a message signed with the default
// identifier verifies over SM3(Z || M), and not over SM3(M).
TEST_F(CommCryptoSM2, VerifiesMessageSignatureOverItsDigestE) {
    const Bytes message = {'m', '7', '0', '8', '1', ' ', 'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
    const Bytes sig = SignMessage(key_, message);
    ASSERT_EQ(64u, sig.size());
    EXPECT_EQ(UTIL_OK, Verify(point_, DigestWithZ(point_, message), sig));
    // The same signature fails over the plain hash, which shows that the library does not add Z on
    // its own. A caller with a message has to compute e first.
    EXPECT_EQ(UTIL_CRYPTO_FAIL, Verify(point_, Sm3(message), sig));
}

TEST_F(CommCryptoSM2, VerifiesSignatureOverRawDigest) {
    Bytes challenge(32);
    for (size_t i = 0; i < challenge.size(); ++i) {
        challenge[i] = static_cast<unsigned char>(0xA0 + i);
    }
    for (int round = 0; round < 5; ++round) {
        // Gives each round its own digest; the signature also differs each time, because SM2
        // signing uses a random number.
        challenge[0] = static_cast<unsigned char>(round);
        const Bytes sig = SignDigest(key_, challenge);
        ASSERT_EQ(64u, sig.size());
        EXPECT_EQ(UTIL_OK, Verify(point_, challenge, sig));
    }
}

TEST_F(CommCryptoSM2, ChangedByteIsRefused) {
    const Bytes digest(32, 0x3C);
    const Bytes sig = SignDigest(key_, digest);
    ASSERT_EQ(UTIL_OK, Verify(point_, digest, sig));
    for (size_t i : {0u, 17u, 31u}) {
        Bytes changed = digest;
        changed[i] ^= 0x01;
        EXPECT_EQ(UTIL_CRYPTO_FAIL, Verify(point_, changed, sig)) << "digest byte " << i;
    }
    // The first and last byte of r (0 and 31) and of s (32 and 63), so a check that ignored one
    // half would be noticed.
    for (size_t i : {0u, 31u, 32u, 63u}) {
        Bytes changed = sig;
        changed[i] ^= 0x80;
        EXPECT_EQ(UTIL_CRYPTO_FAIL, Verify(point_, digest, changed)) << "signature byte " << i;
    }
    // Another key does not verify it either.
    Pkey other = GenerateSm2Key();
    // other is dereferenced by PublicPoint in the next step, so a failed generation has to stop
    // the test here.
    ASSERT_TRUE(other);
    EXPECT_EQ(UTIL_CRYPTO_FAIL, Verify(PublicPoint(other.get()), digest, sig));
    // Zero r and s, and halves wider than the curve, are refused as invalid.
    EXPECT_EQ(UTIL_CRYPTO_FAIL, Verify(point_, digest, Bytes(64, 0)));
    // 66 bytes is an even length and passes the argument check, unlike the 63 in
    // VerifyArgumentRefusals. Each half is then 33 bytes of FF, far above the group order.
    EXPECT_EQ(UTIL_CRYPTO_FAIL, Verify(point_, digest, Bytes(66, 0xFF)));
}

TEST_F(CommCryptoSM2, VerifyArgumentRefusals) {
    const Bytes digest(32, 1);
    const Bytes sig(64, 2);
    struct Case {
        const char* name;
        const unsigned char* key;
        uint32_t keyLen;
        const unsigned char* digest;
        uint32_t digestLen;
        const unsigned char* sig;
        uint32_t sigLen;
    };
    // Each row departs in one argument from a call with valid lengths. The digest must be exactly
    // 32 bytes, so both 20 and 33 are refused. The pointers are borrowed from the vectors above,
    // and the calls are made in the loop, where the trace names the row.
    const Case cases[] = {
        {"null key", nullptr, 64, digest.data(), 32, sig.data(), 64},
        {"key length 65", point_.data(), 65, digest.data(), 32, sig.data(), 64},
        {"null digest", point_.data(), 64, nullptr, 32, sig.data(), 64},
        {"digest length 20", point_.data(), 64, digest.data(), 20, sig.data(), 64},
        {"digest length 33", point_.data(), 64, digest.data(), 33, sig.data(), 64},
        {"null signature", point_.data(), 64, digest.data(), 32, nullptr, 64},
        {"signature length 0", point_.data(), 64, digest.data(), 32, sig.data(), 0},
        {"odd signature length", point_.data(), 64, digest.data(), 32, sig.data(), 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UTIL_ARGUMENTBAD,
                  CommUtil_sm2_verify_signature_core(c.key, c.keyLen, c.digest, c.digestLen, c.sig, c.sigLen));
    }
}

}  // namespace
