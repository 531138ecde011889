// ECC key pairs, signatures and public-key export of the SKF keys, through
// the connected device's family object against the simulated key; the
// host's side computes with OpenSSL.
#include <gtest/gtest.h>

#include "COSAPI/skf/SkfEccHost.h"

namespace {

using namespace skfecc;
using skftest::Kind;
namespace sm2 = skfsim::sm2;

// Drives key generation, signing, verification, public-key export and key-pair import on one
// container, and holds the results against OpenSSL or scripted replies. generate() must come first
// wherever the card itself is to sign or to unwrap an imported key, as both use the container's
// signing key. sign() and verify() return the code unchecked, so they also serve tests that expect
// a refusal. One test runs on each listed binding; the others use a single one to compare
// commands, try reply lengths and check what a failed call leaves alone.
class SkfEccKeys : public EccContainerTest {
protected:
    // A signing key pair generated on the card; its public key.
    Bytes generate() {
        Bytes publicKey(64);
        uint64_t len = publicKey.size();
        // ASSERT cannot be used in a function that returns a value, so a failure is recorded and
        // the test goes on with the buffer as it is.
        EXPECT_EQ(skf().genECCKeyPair(handle(), settings(), kAppId, kContainerId, kBits, publicKey.data(), &len), OK);
        EXPECT_EQ(len, 64u);
        return publicKey;
    }

    uint32_t sign(uint8_t type, const Bytes& id, const Bytes& data, Bytes* signature, uint32_t* bits) {
        signature->assign(64, 0);
        uint64_t len = signature->size();
        const uint32_t rc = skf().eccSignData(handle(), settings(), kAppId, kContainerId, type, id.data(), id.size(),
                                              data.data(), data.size(), bits, signature->data(), &len);
        signature->resize(len);
        return rc;
    }

    uint32_t verify(const Bytes& publicKey, const Bytes& digest, const Bytes& signature) {
        return skf().eccVerify(handle(), settings(), kBits, publicKey.data(), publicKey.size(), digest.data(),
                               digest.size(), signature.data(), signature.size());
    }
};

// The one operation run on every binding: the APDU bytes are the same, and
// the key the card made verifies, with OpenSSL, a signature the card made.
class SkfEccEveryBinding : public SkfEccKeys {};

TEST_P(SkfEccEveryBinding, GeneratedKeyVerifiesTheCardsSignature) {
    card().clearReceived();
    const Bytes publicKey = generate();
    ASSERT_EQ(card().received().size(), 1u);
    // The 8 data bytes are application id 1, container id 2 and the bit length 256; the extended
    // Le follows.
    EXPECT_EQ(card().received()[0], (Bytes{0x80, 0x70, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00,
                                           0x01, 0x00, 0x00, 0x00}));
    const Bytes digest = sm2::sm3(text("message to sign"));
    Bytes signature;
    uint32_t bits = 0;
    // Type 2 signs the given digest as it is and needs no id, which is why the host checks with
    // verifyDigest.
    ASSERT_EQ(sign(2, {}, digest, &signature, &bits), OK);
    EXPECT_EQ(bits, kBits);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(sm2::verifyDigest(publicKey, digest, signature));
}

INSTANTIATE_TEST_SUITE_P(Bindings, SkfEccEveryBinding, ::testing::ValuesIn(skftest::kFiveBindings), skftest::KindName);

class SkfEccOnSafeFrame : public SkfEccKeys {};
INSTANTIATE_TEST_SUITE_P(SafeFrame, SkfEccOnSafeFrame, ::testing::Values(Kind::SafeFrame), skftest::KindName);

// With type 1 the card does the hashing, from the id and the whole message. OpenSSL computes Z
// itself, so the signature verifies only if both sides hash the same input.
TEST_P(SkfEccOnSafeFrame, SignatureWithAnIdVerifiesInOpenSSL) {
    const Bytes publicKey = generate();
    const Bytes id = text("1234567812345678"), message = text("the whole message, hashed by the card");
    Bytes signature;
    uint32_t bits = 0;
    ASSERT_EQ(sign(1, id, message, &signature, &bits), OK);
    EXPECT_TRUE(opensslVerifyWithId(publicKey, id, message, signature));
    // The counter-check: another id must fail, which shows that the id really enters the hash.
    EXPECT_FALSE(opensslVerifyWithId(publicKey, text("another id"), message, signature));
}

// The host signs and the card judges. The command carries the public key, so the container needs
// no key pair of its own.
TEST_P(SkfEccOnSafeFrame, CardVerifiesOpenSSLSignaturesAndRefusesATamperedOne) {
    const sm2::KeyPair host = hostKey();
    const Bytes digest = sm2::sm3(text("signed by the host"));
    const std::optional<Bytes> signature = sm2::signDigest(host.privateKey, digest);
    ASSERT_TRUE(signature);
    EXPECT_EQ(verify(host.publicKey, digest, *signature), OK);
    Bytes tampered = *signature;
    // Byte 40 belongs to s, the second half of r || s; r stays as it was.
    tampered[40] ^= 0x01;
    EXPECT_EQ(verify(host.publicKey, digest, tampered), IN_DATA_INVALID);
    Bytes otherDigest = digest;
    otherDigest[0] ^= 0x80;
    EXPECT_EQ(verify(host.publicKey, otherDigest, *signature), IN_DATA_INVALID);
}

TEST_P(SkfEccOnSafeFrame, VerifyCarriesKeyDataAndSignatureInOrder) {
    // The ranges do not overlap, so swapped fields would show. These are no real key and
    // signature, so the OK has to be scripted.
    const Bytes key = counting(64, 0x10), digest = counting(32, 0x60), signature = counting(64, 0xA0);
    card().clearReceived();
    card().answerNext(skfsim::Answer::ok());
    EXPECT_EQ(verify(key, digest, signature), OK);
    const Bytes data = concat({be32(256), key, be32(32), digest, signature});
    // 0xA8 is 168: 4 + 64 + 4 + 32 + 64. The signature comes last without a length field, and no
    // Le follows.
    EXPECT_EQ(card().received().at(0), concat({{0x80, 0x76, 0x00, 0x00, 0x00, 0x00, 0xA8}, data}));
}

TEST_P(SkfEccOnSafeFrame, WorkedExamplesOfSigningAndExport) {
    const Bytes id = {0x41, 0x42}, data = {0xD1, 0xD2, 0xD3};
    const Bytes signatureReply = concat({be32(256), counting(64)});
    struct Case {
        uint8_t type;
        Bytes apdu;
    };
    // The type goes out as P1. Type 1 has 2 + 2 + 4 + 2 + 3 = 13 data bytes (0x0D): the ids, the
    // length of the signer's id, that id and the message. Type 2 leaves out the signer's id and
    // its length, which makes 2 + 2 + 3 = 7, although the loop passes the same id both times.
    const Case cases[] = {
        {1, {0x80, 0x74, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x01, 0x00, 0x02,
             0x00, 0x00, 0x00, 0x02, 0x41, 0x42, 0xD1, 0xD2, 0xD3, 0x00, 0x00}},
        {2, {0x80, 0x74, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x02, 0xD1, 0xD2, 0xD3, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        card().clearReceived();
        card().answerNext(skfsim::Answer::ok(signatureReply));
        Bytes signature;
        uint32_t bits = 0;
        EXPECT_EQ(sign(c.type, id, data, &signature, &bits), OK);
        EXPECT_EQ(card().received().at(0), c.apdu);
        EXPECT_EQ(signature, counting(64));
    }
    // Export: selector 1 as P1; 4 + 64 bytes are an ECC key.
    card().clearReceived();
    card().answerNext(skfsim::Answer::ok(concat({be32(256), counting(64, 7)})));
    // 9 is neither kind, so the 1 checked below must come from the call.
    uint8_t eccFlag = 9;
    uint32_t bits = 0;
    Bytes key(64);
    uint64_t len = key.size();
    EXPECT_EQ(skf().exportPublicKey(handle(), settings(), kAppId, kContainerId, 1, &eccFlag, &bits, key.data(), &len),
              OK);
    // Only the two ids travel as data; which of the container's keys is wanted stands in P1.
    EXPECT_EQ(card().received().at(0),
              (Bytes{0x80, 0x88, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(eccFlag, 1);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(key, counting(64, 7));
}

TEST_P(SkfEccOnSafeFrame, ExportedKeyIsTheGeneratedOne) {
    const Bytes publicKey = generate();
    uint8_t eccFlag = 0;
    uint32_t bits = 0;
    uint64_t len = 0;
    // A size query: the length, the bit length and the kind, no key.
    ASSERT_EQ(skf().exportPublicKey(handle(), settings(), kAppId, kContainerId, 1, &eccFlag, &bits, nullptr, &len), OK);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(eccFlag, 1);
    // Exporting again changes nothing on the card, unlike generating again: the second call still
    // returns the generated key.
    Bytes key(len);
    ASSERT_EQ(skf().exportPublicKey(handle(), settings(), kAppId, kContainerId, 1, &eccFlag, &bits, key.data(), &len),
              OK);
    EXPECT_EQ(key, publicKey);
    // No encryption key pair yet.
    EXPECT_EQ(skf().exportPublicKey(handle(), settings(), kAppId, kContainerId, 0, &eccFlag, &bits, key.data(), &len),
              DEV_DATA_NOT_FOUND);
}

TEST_P(SkfEccOnSafeFrame, ExportTellsEccFromRsaByLength) {
    struct Case {
        uint32_t bits;
        size_t keyBytes;
        uint32_t rc;
        uint8_t eccFlag;
    };
    // The reply names no kind, so the length decides: ECC takes two coordinates of bits / 8 bytes,
    // RSA bits / 8 bytes and 4 more. 1024 bits thus fit 256 or 128 + 4 = 132 bytes. At 32 bits
    // both forms give 8. 256 bits allow 64 or 36 bytes, so 63 and 37 are refused; here surplus
    // bytes are not ignored.
    const Case cases[] = {
        {256, 64, OK, 1},
        {1024, 132, OK, 0},
        {2048, 260, OK, 0},
        {32, 8, OK, 1},  // both forms fit: ECC first
        {256, 63, RECEIVE_DATA_INVALID, 0xEE},
        {256, 36 + 1, RECEIVE_DATA_INVALID, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyBytes);
        card().answerNext(skfsim::Answer::ok(concat({be32(c.bits), counting(c.keyBytes)})));
        // Refused rows keep 0xEE because the flag is written only when a form fits; the bit length
        // is passed on in either case.
        uint8_t eccFlag = 0xEE;
        uint32_t bits = 0;
        Bytes key(300);
        uint64_t len = key.size();
        EXPECT_EQ(
            skf().exportPublicKey(handle(), settings(), kAppId, kContainerId, 1, &eccFlag, &bits, key.data(), &len),
            c.rc);
        EXPECT_EQ(eccFlag, c.eccFlag);
        EXPECT_EQ(bits, c.bits);
        if (c.rc == OK) {
            EXPECT_EQ(len, c.keyBytes);
        }
    }
    // Fewer than 4 bytes: the bit length is cleared, nothing else is read.
    card().answerNext(skfsim::Answer::ok({0x00, 0x00, 0x01}));
    uint8_t eccFlag = 0xEE;
    // Starting from 77 shows that the call clears the value. Session-key export differs: there a
    // three-byte reply leaves the caller's bit length as it was.
    uint32_t bits = 77;
    uint64_t len = 5;
    EXPECT_EQ(skf().exportPublicKey(handle(), settings(), kAppId, kContainerId, 1, &eccFlag, &bits, nullptr, &len),
              RECEIVE_DATA_INVALID);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(eccFlag, 0xEE);
    EXPECT_EQ(len, 5u);
}

// A reply one byte too long is refused like one too short, whereas a signature reply may have
// bytes to spare. The check holds for a size query too: the buffer is null and len stays 0.
TEST_P(SkfEccOnSafeFrame, GeneratedKeyMustBeExactlyOnePoint) {
    for (size_t n : {63, 65}) {
        card().answerNext(skfsim::Answer::ok(counting(n)));
        uint64_t len = 0;
        EXPECT_EQ(skf().genECCKeyPair(handle(), settings(), kAppId, kContainerId, kBits, nullptr, &len),
                  RECEIVE_DATA_INVALID);
        EXPECT_EQ(len, 0u);
    }
}

// Even with a null buffer the card generates, and the new pair replaces the old. A size query made
// after generating therefore loses the first key.
TEST_P(SkfEccOnSafeFrame, SizeQueryGeneratesAKeyPairOnTheCard) {
    const Bytes first = generate();
    uint64_t len = 0;
    ASSERT_EQ(skf().genECCKeyPair(handle(), settings(), kAppId, kContainerId, kBits, nullptr, &len), OK);
    EXPECT_EQ(len, 64u);
    const Bytes now = card().withState([](skfsim::CardState& s) {
        return s.eccKeys.at({kAppId, kContainerId}).signKey->publicKey;
    });
    EXPECT_NE(now, first);
    // One byte short: refused, the length left as given; exact size works.
    Bytes key(63);
    len = key.size();
    // len keeps the 63 passed in, so this refusal does not tell the caller that 64 are needed.
    EXPECT_EQ(skf().genECCKeyPair(handle(), settings(), kAppId, kContainerId, kBits, key.data(), &len),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 63u);
}

TEST_P(SkfEccOnSafeFrame, SignatureReplyBounds) {
    struct Case {
        Bytes reply;
        uint32_t rc;
        uint32_t bits;
        uint64_t len;
    };
    // The bit length decides how much must follow: 256 asks for 64 bytes, so 60 are refused and 66
    // pass with the last two dropped. It reaches the caller even when the rest is refused.
    // 0xFFFFFFFF bits ask for far more than the 64 bytes present.
    const Case cases[] = {
        {{0x00, 0x00, 0x01}, RECEIVE_DATA_INVALID, 0, 64},
        {concat({be32(256), counting(60)}), RECEIVE_DATA_INVALID, 256, 64},
        {concat({be32(256), counting(64), {0xFF, 0xFF}}), OK, 256, 64},  // later bytes ignored
        {concat({be32(0xFFFFFFFF), counting(64)}), RECEIVE_DATA_INVALID, 0xFFFFFFFF, 64},
    };
    for (const Case& c : cases) {
        card().answerNext(skfsim::Answer::ok(c.reply));
        Bytes signature(64);
        uint64_t len = signature.size();
        uint32_t bits = 0;
        const Bytes digest(32, 1);
        EXPECT_EQ(skf().eccSignData(handle(), settings(), kAppId, kContainerId, 2, nullptr, 0, digest.data(),
                                    digest.size(), &bits, signature.data(), &len),
                  c.rc);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(len, c.len);
    }
}

TEST_P(SkfEccOnSafeFrame, ImportedKeyPairBecomesTheExchangeKey) {
    // The signing key must exist first: the symmetric key is wrapped under its public half, and
    // the card unwraps it with the private one.
    const Bytes signPublic = generate();
    // The caller's pair, its scalar under an SM4 key wrapped for the card.
    const sm2::KeyPair pair = hostKey();
    const Bytes symmKey = counting(16, 0x31);
    const std::optional<Bytes> wrapped = sm2::encrypt(signPublic, symmKey);
    ASSERT_TRUE(wrapped);
    // 32 zero bytes in front of the scalar fill a 64-byte field. That is four whole SM4 blocks, as
    // ECB without padding requires.
    const Bytes encrypted = sm4EcbEncrypt(symmKey, concat({Bytes(32, 0), pair.privateKey}));
    card().clearReceived();
    ASSERT_EQ(skf().importECCKeyPair(handle(), settings(), kAppId, kContainerId, 1, kSm4Ecb, kBits, wrapped->data(),
                                     wrapped->size(), kBits, pair.publicKey.data(), pair.publicKey.size(),
                                     encrypted.data(), encrypted.size()),
              OK);
    // The wrapped key on the wire: point, hash, length of the rest, the rest.
    const Bytes apdu = card().received().at(0);
    // The text behind point and hash begins at offset 96 of the wrapped key; the call puts its
    // length, 16, in between. The encrypted scalar likewise gets its length, 64, in front.
    const Bytes expectedData = concat({{0x00, 0x01, 0x00, 0x02},
                                       be32(1),
                                       be32(kSm4Ecb),
                                       be32(kBits),
                                       Bytes(wrapped->begin(), wrapped->begin() + 96),
                                       be32(16),
                                       Bytes(wrapped->begin() + 96, wrapped->end()),
                                       be32(kBits),
                                       pair.publicKey,
                                       be32(64),
                                       encrypted});
    // The comparison runs to the end of the command, so it also shows that no Le follows the data.
    EXPECT_EQ(Bytes(apdu.begin() + 7, apdu.end()), expectedData);
    EXPECT_EQ(Bytes(apdu.begin(), apdu.begin() + 4), (Bytes{0x80, 0x72, 0x00, 0x00}));
    // The card now holds it: its public key comes back as the exchange key.
    uint8_t eccFlag = 0;
    uint32_t bits = 0;
    Bytes key(64);
    uint64_t len = key.size();
    // Selector 0 asks for the exchange key; 1 would return the signing key generated above.
    ASSERT_EQ(skf().exportPublicKey(handle(), settings(), kAppId, kContainerId, 0, &eccFlag, &bits, key.data(), &len),
              OK);
    EXPECT_EQ(key, pair.publicKey);
    const Bytes scalar = card().withState([](skfsim::CardState& s) {
        return s.eccKeys.at({kAppId, kContainerId}).exchangeKey->privateKey;
    });
    // The public key was sent in clear and could come back right even if the scalar had been
    // decrypted wrongly, so the private half is compared too.
    EXPECT_EQ(scalar, pair.privateKey);
}

TEST_P(SkfEccOnSafeFrame, ImportRefusesAWrappedKeyTooShortToSplit) {
    const Bytes wrapped = counting(96), key = counting(64), encrypted = counting(32);
    card().clearReceived();
    // The buffer has 96 bytes but the call is told 95, one short of a 64-byte point and a 32-byte
    // hash.
    EXPECT_EQ(skf().importECCKeyPair(handle(), settings(), kAppId, kContainerId, 1, kSm4Ecb, kBits, wrapped.data(), 95,
                                     kBits, key.data(), key.size(), encrypted.data(), encrypted.size()),
              ARGUMENTBAD);
    EXPECT_TRUE(card().received().empty());
    // Exactly point and hash: a cipher-text length of 0 goes out.
    card().answerNext(skfsim::Answer::ok());
    EXPECT_EQ(skf().importECCKeyPair(handle(), settings(), kAppId, kContainerId, 1, kSm4Ecb, kBits, wrapped.data(), 96,
                                     kBits, key.data(), key.size(), encrypted.data(), encrypted.size()),
              OK);
    const Bytes apdu = card().received().at(0);
    // The 16 bytes are the ids (4) and three 4-byte fields; point and hash take 96 more, and then
    // comes the length field.
    EXPECT_EQ(Bytes(apdu.begin() + 7 + 16 + 96, apdu.begin() + 7 + 16 + 100), be32(0));
}

TEST_P(SkfEccOnSafeFrame, RefusalsBeforeAnythingIsSent) {
    const Bytes b = counting(64);
    uint64_t len = 64;
    uint32_t bits = 0;
    // With the other fields this makes 4 + 64 + 4 + 70000 + 64 = 70136 data bytes, while a
    // two-byte Lc ends at 65535.
    Bytes big(70000);
    card().clearReceived();
    // In order: no length pointer, no wrapped key, no data to sign, types 3 and 0, type 1 without
    // an id, no signature, no flag pointer, too much data. A null id is accepted with type 2, as
    // the reply tests show.
    const uint32_t results[] = {
        skf().genECCKeyPair(handle(), settings(), kAppId, kContainerId, kBits, nullptr, nullptr),
        skf().importECCKeyPair(handle(), settings(), kAppId, kContainerId, 1, kSm4Ecb, kBits, nullptr, 0, kBits,
                               b.data(), 64, b.data(), 32),
        skf().eccSignData(handle(), settings(), kAppId, kContainerId, 2, nullptr, 0, nullptr, 0, &bits, nullptr, &len),
        skf().eccSignData(handle(), settings(), kAppId, kContainerId, 3, b.data(), 1, b.data(), 32, &bits, nullptr,
                          &len),
        skf().eccSignData(handle(), settings(), kAppId, kContainerId, 0, b.data(), 1, b.data(), 32, &bits, nullptr,
                          &len),
        skf().eccSignData(handle(), settings(), kAppId, kContainerId, 1, nullptr, 0, b.data(), 32, &bits, nullptr,
                          &len),
        skf().eccVerify(handle(), settings(), kBits, b.data(), 64, b.data(), 32, nullptr, 0),
        skf().exportPublicKey(handle(), settings(), kAppId, kContainerId, 1, nullptr, &bits, nullptr, &len),
        // A data field that Lc cannot count.
        skf().eccVerify(handle(), settings(), kBits, b.data(), 64, big.data(), big.size(), b.data(), 64),
    };
    for (uint32_t rc : results) EXPECT_EQ(rc, ARGUMENTBAD);
    EXPECT_TRUE(card().received().empty());
}

TEST_P(SkfEccOnSafeFrame, CardRefusalsLeaveOutputsAlone) {
    const Bytes digest(32, 1);
    uint32_t bits = 77;
    uint64_t len = 64;
    Bytes signature(64, 0xEE);
    // 6982 is the ISO 7816 status "security status not satisfied"; it comes back as DEV_NEED_PIN.
    card().failNext(0x6982);
    EXPECT_EQ(skf().eccSignData(handle(), settings(), kAppId, kContainerId, 2, nullptr, 0, digest.data(), digest.size(),
                                &bits, signature.data(), &len),
              DEV_NEED_PIN);
    EXPECT_EQ(bits, 77u);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(signature, Bytes(64, 0xEE));
    // 90 01 is no success.
    card().answerNext(skfsim::Answer{counting(64), 0x9001});
    len = 64;
    EXPECT_EQ(skf().genECCKeyPair(handle(), settings(), kAppId, kContainerId, kBits, signature.data(), &len), UNKOWN);
    EXPECT_EQ(signature, Bytes(64, 0xEE));
    // The card asks for the user PIN.
    card().withState([](skfsim::CardState& s) { s.applications[kAppId].userVerified = false; });
    EXPECT_EQ(skf().genECCKeyPair(handle(), settings(), kAppId, kContainerId, kBits, nullptr, &len), DEV_NEED_PIN);
}

}  // namespace
