// Digests through the library's SKF operations against the simulated key:
// the card's hashes equal OpenSSL's, and SM3 with signer data starts from
// the signer's Z value of GB/T 32918.
#include <openssl/core_names.h>

#include "SkfSymTestKit.h"

namespace skfsymtest {
namespace {

using SkfDigestsTest = SkfSymTest;

// Ties one algorithm id of the library to the P2 byte of the start command and to the OpenSSL hash
// that gives the reference value. The id and P2 are separate fields because they part ways at
// SHA-256: id 4 is sent as P2 3.
struct Hash {
    uint32_t algId;
    uint8_t p2;
    const EVP_MD* (*md)();
};
const Hash kHashes[] = {{1, 1, EVP_sm3}, {2, 2, EVP_sha1}, {4, 3, EVP_sha256}};

// Z = SM3(bit length of the identifier as 16 bits || identifier || a || b ||
// xG || yG || xA || yA), written here from the standard's definition.
Bytes zValue(const Bytes& curveABGxGy, const Bytes& id, const Bytes& publicXY) {
    const size_t bits = id.size() * 8;
    return evpDigest(
        EVP_sm3(), concat({{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)}, id, curveABGxGy, publicXY}));
}

// The SM2 curve's a, b, xG, yG.
const Bytes kSm2Curve =
    hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
        "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
        "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
        "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");

// A known answer for zValue itself, without the key fixture, so that the signer data test below
// can rely on it as a reference. The example uses another curve than kSm2Curve, which is why
// zValue takes the curve as a parameter.
TEST(SkfZValue, TheComputationGivesThePublishedExample) {
    // The signature example of GB/T 32918.2 on its 256-bit example curve.
    const Bytes curve =
        hex("787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498"
            "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A"
            "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D"
            "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2");
    // The bare coordinates xA and yA, 32 bytes each, without the 04 prefix of an encoded point; a
    // prefix byte would change Z.
    const Bytes publicXY =
        hex("0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A"
            "7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857");
    const std::string id = "ALICE123@YAHOO.COM";
    EXPECT_EQ(hex("F4A38489E32B45B6F876E3AC2168CA392362DC8F23459C1D1146FC3DBFB7BC9A"),
              zValue(curve, Bytes(id.begin(), id.end()), publicXY));
}

TEST_F(SkfDigestsTest, EveryHashMatchesOpenSslInOneCallAndInParts) {
    // 200 bytes go through whole first, then as 77 by update, 0 by update and the remaining 123
    // with the final.
    const Bytes data = pattern(200, 0x5A);
    for (const Hash& hash : kHashes) {
        SCOPED_TRACE(hash.algId);
        const Bytes expected = evpDigest(hash.md(), data);
        ASSERT_EQ(OK, api->digestInit(h, s, hash.algId, 0, nullptr, 0, nullptr, 0));
        EXPECT_EQ(concat({hex("80 B4 00"), {hash.p2}, hex("00 00 00")}), lastApdu());
        // 32 bytes fit the longest of the three digests. The call sets outLen to the real length,
        // and cutting the buffer to it makes the comparison check the length too: 20 bytes for
        // SHA-1.
        Bytes out(32);
        uint64_t outLen = out.size();
        ASSERT_EQ(OK, api->digest(h, s, hash.algId, data.data(), data.size(), out.data(), &outLen));
        out.resize(outLen);
        EXPECT_EQ(expected, out);

        // A new start, so that the run in parts does not depend on what the one-call run left on
        // the card.
        ASSERT_EQ(OK, api->digestInit(h, s, hash.algId, 0, nullptr, 0, nullptr, 0));
        ASSERT_EQ(OK, api->digestUpdate(h, s, data.data(), 77));
        // An update of no bytes is still sent, as a command without data, and must leave the
        // running hash as it was. The pointer is not null here; a null one is refused even with
        // length 0.
        ASSERT_EQ(OK, api->digestUpdate(h, s, data.data() + 77, 0));
        EXPECT_EQ(hex("80 B8 00 00 00 00 00"), lastApdu());
        Bytes last(32);
        uint64_t lastLen = last.size();
        ASSERT_EQ(OK, api->digestFinal(h, s, hash.algId, data.data() + 77, data.size() - 77, last.data(), &lastLen));
        last.resize(lastLen);
        EXPECT_EQ(expected, last);
    }
}

TEST_F(SkfDigestsTest, Sm3WithSignerDataStartsFromTheZValue) {
    const Bytes publicXY = pattern(64, 0x12);
    const std::string text = "1234567812345678";
    const Bytes id(text.begin(), text.end());
    const Bytes message = pattern(50, 0x61);
    // The key is given twice over, as 256 bits per coordinate and as 64 bytes for both coordinates
    // together.
    ASSERT_EQ(OK, api->digestInit(h, s, 1, 256, publicXY.data(), publicXY.size(), id.data(), id.size()));
    // The data length 0x58 is 88: 4 bytes of bit length (256), 64 of key, 4 of identifier length
    // and 16 of identifier. The identifier length is sent in bytes (0x10), whereas Z counts it in
    // bits (0x0080).
    EXPECT_EQ(concat({hex("80 B4 00 01 00 00 58 00 00 01 00"), publicXY, hex("00 00 00 10"), id}), lastApdu());
    Bytes out(32);
    uint64_t outLen = out.size();
    ASSERT_EQ(OK, api->digest(h, s, 1, message.data(), message.size(), out.data(), &outLen));
    EXPECT_EQ(evpDigest(EVP_sm3(), concat({zValue(kSm2Curve, id, publicXY), message})), out);
}

// The card's SM3 with signer data is the e of an SM2 signature: a signature
// made over it verifies under OpenSSL's own SM2 check of the message.
TEST_F(SkfDigestsTest, Sm3WithSignerDataIsWhatOpenSslSm2Signs) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    ASSERT_TRUE(key);
    // OpenSSL gives the public key as an uncompressed point: one 04 byte, then x and y of 32 bytes
    // each. The start below therefore gets point + 1 and 64 bytes.
    uint8_t point[65];
    size_t pointLen = 0;
    ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLen));
    const std::string text = "ALICE123@YAHOO.COM";
    const Bytes id(text.begin(), text.end());
    const Bytes message = pattern(33, 0x44);
    ASSERT_EQ(OK, api->digestInit(h, s, 1, 256, point + 1, 64, id.data(), id.size()));
    Bytes e(32);
    uint64_t eLen = e.size();
    // No update comes before this final, so the whole message travels with it and follows Z
    // directly in the hash.
    ASSERT_EQ(OK, api->digestFinal(h, s, 1, message.data(), message.size(), e.data(), &eLen));

    EVP_PKEY_CTX* signCtx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    ASSERT_EQ(1, EVP_PKEY_sign_init(signCtx));
    Bytes signature(80);
    size_t signatureLen = signature.size();
    // EVP_PKEY_sign takes e as a finished digest and adds neither Z nor a hash of its own, so the
    // signature rests on the card's value alone. An SM2 signature in DER takes at most 72 bytes,
    // so 80 are enough; signatureLen goes in as capacity and comes out as the real length.
    ASSERT_EQ(1, EVP_PKEY_sign(signCtx, signature.data(), &signatureLen, e.data(), e.size()));
    EVP_PKEY_CTX_free(signCtx);

    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* verifyCtx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    // The identifier has to be set, and the context attached to md, before EVP_DigestVerifyInit,
    // because OpenSSL's check works Z out from it. With another identifier e would differ and the
    // verification would fail.
    ASSERT_EQ(1, EVP_PKEY_CTX_set1_id(verifyCtx, id.data(), id.size()));
    EVP_MD_CTX_set_pkey_ctx(md, verifyCtx);
    ASSERT_EQ(1, EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key.get()));
    EXPECT_EQ(1, EVP_DigestVerify(md, signature.data(), signatureLen, message.data(), message.size()));
    EVP_MD_CTX_free(md);
    // EVP_MD_CTX_set_pkey_ctx leaves ownership with the caller, so freeing md does not free this
    // context.
    EVP_PKEY_CTX_free(verifyCtx);
}

TEST_F(SkfDigestsTest, SignerDataGoOnlyWhenBothHalvesAreGiven) {
    const Bytes key = pattern(64, 1), id = pattern(16, 2);
    // With either pointer null the half that was given is dropped as well, and the command is the
    // plain start without data. Only the bytes sent are compared here.
    api->digestInit(h, s, 4, 256, key.data(), key.size(), nullptr, 0);
    EXPECT_EQ(hex("80 B4 00 03 00 00 00"), lastApdu());
    api->digestInit(h, s, 1, 256, nullptr, 0, id.data(), id.size());
    EXPECT_EQ(hex("80 B4 00 01 00 00 00"), lastApdu());
    // Both given with no bytes: the two length fields alone.
    api->digestInit(h, s, 1, 256, key.data(), 0, id.data(), 0);
    // It is the pointers, not the lengths, that decide whether signer data go out. The 8 data
    // bytes are the bit length 256, sent as given although the key has no bytes, and an identifier
    // length of 0.
    EXPECT_EQ(hex("80 B4 00 01 00 00 08 00 00 01 00 00 00 00 00"), lastApdu());
}

TEST_F(SkfDigestsTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    const uint8_t data[4] = {};
    uint8_t out[32];
    uint64_t outLen = sizeof out;
    // 3 lies between the valid ids 2 and 4, and 5 just above them. 0x401 has the low byte 1, so it
    // would pass for SM3 if the id were cut to 8 bits before the check.
    for (const uint32_t algId : {0u, 3u, 5u, 0x401u}) {
        EXPECT_EQ(ARGUMENTBAD, api->digestInit(h, s, algId, 0, nullptr, 0, nullptr, 0));
        EXPECT_EQ(ARGUMENTBAD, api->digest(h, s, algId, data, 4, out, &outLen));
        EXPECT_EQ(ARGUMENTBAD, api->digestFinal(h, s, algId, data, 4, out, &outLen));
    }
    // Null data are refused even with length 0. digestFinal differs: the size query in the next
    // test passes null with length 0 and gets OK.
    EXPECT_EQ(ARGUMENTBAD, api->digest(h, s, 1, nullptr, 0, out, &outLen));
    EXPECT_EQ(ARGUMENTBAD, api->digest(h, s, 1, data, 4, out, nullptr));
    EXPECT_EQ(ARGUMENTBAD, api->digestUpdate(h, s, nullptr, 0));
    EXPECT_EQ(ARGUMENTBAD, api->digestFinal(h, s, 1, data, 4, out, nullptr));
    EXPECT_EQ(0u, sent());
}

TEST_F(SkfDigestsTest, TheDigestIsTheWholeReply) {
    const uint8_t data[4] = {};
    // A 20-byte reply after an SM3 start is handed out as it is.
    replyNext(concat({pattern(20, 7), hex("90 00")}));
    Bytes out(32);
    uint64_t outLen = out.size();
    // The length comes from the reply less its two status bytes, not from the algorithm: id 1 is
    // SM3 with 32 bytes, yet 20 are reported.
    EXPECT_EQ(OK, api->digest(h, s, 1, data, 4, out.data(), &outLen));
    EXPECT_EQ(20u, outLen);
    // A size query runs the final and ends the card's hash.
    ASSERT_EQ(OK, api->digestInit(h, s, 2, 0, nullptr, 0, nullptr, 0));
    outLen = 0;
    // A null output with length 0 returns OK and the length, but the command has really run. A
    // caller cannot ask for the size first and fetch the digest with a second final; the update
    // below is refused because the hash is over.
    EXPECT_EQ(OK, api->digestFinal(h, s, 2, nullptr, 0, nullptr, &outLen));
    EXPECT_EQ(20u, outLen);
    EXPECT_EQ(hex("80 BA 00 00 00 00 00"), lastApdu());
    EXPECT_EQ(DEV_STATE_INVALID, api->digestUpdate(h, s, data, 4));
}

}  // namespace
}  // namespace skfsymtest
