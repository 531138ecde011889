// The simulated key's own SM2: the key agreement against the published
// example of GB/T 32918.3 (on the example's own 256-bit curve), and its
// cipher form against OpenSSL's.
#include <gtest/gtest.h>

#include <string>

#include "sim/skf/SkfSm2.h"

namespace {

using skfsim::sm2::Bytes;
namespace sm2 = skfsim::sm2;

// Reads hex digits in either case and skips spaces, so the groups of the standard can be pasted as
// printed: "8542 D69E" gives 85 42 D6 9E. An odd last digit is dropped, and std::stoul throws when
// a pair does not start with a hex digit.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Used to build a public key as X || Y from its two coordinates.
Bytes join(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The characters alone, with no terminating zero, since identifiers and messages are hashed byte
// for byte.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The example of the key agreement in GB/T 32918.3, Annex A (Fp-256).
struct PublishedExample {
    // The arguments are the prime p, the coefficients a and b, the base point's x and y, and the
    // order n. This is not the curve that Curve::sm2() returns, so the code under test must take
    // its parameters from the curve object.
    sm2::Curve curve =
        sm2::Curve::prime(hex("8542D69E 4C044F18 E8B92435 BF6FF7DE 45728391 5C45517D 722EDB8B 08F1DFC3"),
                          hex("787968B4 FA32C3FD 2417842E 73BBFEFF 2F3C848B 6831D7E0 EC65228B 3937E498"),
                          hex("63E4C6D3 B23B0C84 9CF84241 484BFE48 F61D59A5 B16BA06E 6E12D1DA 27C5249A"),
                          hex("421DEBD6 1B62EAB6 746434EB C3CC315E 32220B3B ADD50BDC 4C4E6C14 7FEDD43D"),
                          hex("0680512B CBB42C07 D47349D2 153B70C4 E5D7FDFC BFA36EA1 A85841B9 E46E09A2"),
                          hex("8542D69E 4C044F18 E8B92435 BF6FF7DD 29772063 0485628D 5AE74EE7 C32E79B7"));
    Bytes idA = text("ALICE123@YAHOO.COM");
    Bytes idB = text("BILL456@YAHOO.COM");
    // Each pair is the private scalar followed by the public point. These two are the long-term
    // keys of the parties; tempA and tempB are the one-time keys of a single agreement.
    sm2::KeyPair a{hex("6FCBA2EF 9AE0AB90 2BC3BDE3 FF915D44 BA4CC78F 88E2F8E7 F8996D3B 8CCEEDEE"),
                   join(hex("3099093B F3C137D8 FCBBCDF4 A2AE50F3 B0F216C3 122D7942 5FE03A45 DBFE1655"),
                        hex("3DF79E8D AC1CF0EC BAA2F2B4 9D51A4B3 87F2EFAF 48233908 6A27A8E0 5BAED98B"))};
    sm2::KeyPair b{hex("5E35D7D3 F3C54DBA C72E6181 9E730B01 9A84208C A3A35E4C 2E353DFC CB2A3B53"),
                   join(hex("245493D4 46C38D8C C0F11837 4690E7DF 633A8A4B FB3329B5 ECE604B2 B4F37F43"),
                        hex("53C0869F 4B9E1777 3DE68FEC 45E14904 E0DEA45B F6CECF99 18C85EA0 47C60A4C"))};
    sm2::KeyPair tempA{hex("83A2C9C8 B96E5AF7 0BD480B4 72409A9A 327257F1 EBB73F5B 073354B2 48668563"),
                       join(hex("6CB56338 16F4DD56 0B1DEC45 8310CBCC 6856C095 05324A6D 23150C40 8F162BF0"),
                            hex("0D6FCF62 F1036C0A 1B6DACCF 57399223 A65F7D7B F2D9637E 5BBBEB85 7961BF1A"))};
    sm2::KeyPair tempB{hex("33FE2194 0342161C 55619C4A 0C060293 D543C80A F19748CE 176D8347 7DE71C80"),
                       join(hex("1799B2A2 C7782953 00D9A232 5C686129 B8F2B533 7B3DCF45 14E8BBC1 9D900EE5"),
                            hex("54C9288C 82733EFD F7808AE7 F27D0E73 2F7C73A7 D9AC98B7 D8740A91 D0DB3CF4"))};
    // The expected Z values, each of which binds an identifier and a public key to the curve.
    Bytes zA = hex("E4D1D0C3 CA4C7F11 BC8FF8CB 3F4C02A7 8F108FA0 98E51A66 8487240F 75E20F31");
    Bytes zB = hex("6B4B6D0E 276691BD 4A11BF72 F4FB501A E309FDAC B72FA6CC 336E6656 119ABD67");
    Bytes key = hex("55B0AC62 A6B927BA 23703832 C853DED4");
};

TEST(SkfSm2, KeyAgreementGivesThePublishedKeyOnBothSides) {
    const PublishedExample ex;
    // The following checks go from points to Z values to the agreed key, so the first one that
    // fails shows which stage is wrong.
    ASSERT_TRUE(ex.curve.valid());
    // The example's points follow from its scalars.
    EXPECT_EQ(ex.curve.publicOf(ex.a.privateKey), ex.a.publicKey);
    EXPECT_EQ(ex.curve.publicOf(ex.b.privateKey), ex.b.publicKey);
    EXPECT_EQ(ex.curve.publicOf(ex.tempA.privateKey), ex.tempA.publicKey);
    EXPECT_EQ(ex.curve.publicOf(ex.tempB.privateKey), ex.tempB.publicKey);
    EXPECT_EQ(ex.curve.z(ex.idA, ex.a.publicKey), ex.zA);
    EXPECT_EQ(ex.curve.z(ex.idB, ex.b.publicKey), ex.zB);
    // The responder B and the initiator A, each from its own secrets.
    EXPECT_EQ(sm2::agreeKey(ex.curve, ex.b, ex.tempB, ex.a.publicKey, ex.tempA.publicKey, ex.zA, ex.zB, 16), ex.key);
    // Own and peer keys change places between the two calls, but zA and zB do not: the initiator's
    // value comes first on both sides. The key derivation hashes them in that order, so swapping
    // them on one side would give another key.
    EXPECT_EQ(sm2::agreeKey(ex.curve, ex.a, ex.tempA, ex.b.publicKey, ex.tempB.publicKey, ex.zA, ex.zB, 16), ex.key);
}

TEST(SkfSm2, KeyAgreementRefusesAPointOffTheCurve) {
    const PublishedExample ex;
    Bytes bad = ex.tempA.publicKey;
    // Flips the lowest bit of Y, turning its last byte from 1A to 1B while X stays, so the pair no
    // longer satisfies the curve equation. The agreement must then return no key at all.
    bad.back() ^= 1;
    EXPECT_FALSE(sm2::agreeKey(ex.curve, ex.b, ex.tempB, ex.a.publicKey, bad, ex.zA, ex.zB, 16));
}

TEST(SkfSm2, AgreementOnTheSm2CurveMeetsInTheMiddle) {
    const sm2::Curve curve = sm2::Curve::sm2();
    // A long-term and a one-time pair for each side. They are random, so there is no published key
    // to compare with; the test asks only that both sides reach the same one.
    const auto a = curve.generate(), b = curve.generate(), ta = curve.generate(), tb = curve.generate();
    ASSERT_TRUE(a && b && ta && tb);
    const Bytes zA = *curve.z(text("1234567812345678"), a->publicKey);
    const Bytes zB = *curve.z(text("responder"), b->publicKey);
    const auto kA = sm2::agreeKey(curve, *a, *ta, b->publicKey, tb->publicKey, zA, zB, 16);
    const auto kB = sm2::agreeKey(curve, *b, *tb, a->publicKey, ta->publicKey, zA, zB, 16);
    ASSERT_TRUE(kA && kB);
    EXPECT_EQ(*kA, *kB);
    EXPECT_EQ(kA->size(), 16u);
}

TEST(SkfSm2, CipherTravelsAsC1C3C2AndBack) {
    const auto pair = sm2::Curve::sm2().generate();
    ASSERT_TRUE(pair);
    const Bytes plain = text("a session key 16");
    const auto cipher = sm2::encrypt(pair->publicKey, plain);
    ASSERT_TRUE(cipher);
    // The cipher part is as long as the plain text, here 16 bytes, so the total shows that nothing
    // is padded and no point prefix byte is added.
    ASSERT_EQ(cipher->size(), sm2::kPointBytes + sm2::kHashBytes + plain.size());
    // C1 is a point on the curve.
    EXPECT_TRUE(sm2::Curve::sm2().onCurve(Bytes(cipher->begin(), cipher->begin() + sm2::kPointBytes)));
    // DER integers drop leading zeros, so the way back has to restore fixed-width coordinates to
    // give the same bytes.
    EXPECT_EQ(sm2::cipherFromDer(*sm2::cipherToDer(*cipher)), cipher);
    EXPECT_EQ(sm2::decrypt(pair->privateKey, *cipher), plain);
    Bytes tampered = *cipher;
    // The last byte belongs to C2. Changing it changes the recovered text, which then no longer
    // matches the hash in C3, so decryption yields nothing.
    tampered.back() ^= 1;
    EXPECT_FALSE(sm2::decrypt(pair->privateKey, tampered));
}

TEST(SkfSm2, SignatureOverADigestVerifies) {
    const auto pair = sm2::Curve::sm2().generate();
    ASSERT_TRUE(pair);
    const Bytes digest = sm2::sm3(text("abc"));
    // The standard's own digest of "abc" checks the hash by itself before a signature is built on
    // it.
    EXPECT_EQ(digest, hex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"));
    const auto signature = sm2::signDigest(pair->privateKey, digest);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(sm2::verifyDigest(pair->publicKey, digest, *signature));
    Bytes tampered = *signature;
    // One changed bit in the signature must be enough for refusal, with key and digest unchanged.
    tampered[10] ^= 0x40;
    EXPECT_FALSE(sm2::verifyDigest(pair->publicKey, digest, tampered));
}

}  // namespace
