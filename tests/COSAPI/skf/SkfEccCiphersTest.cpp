// Session keys exported under a caller's ECC public key, and the ECC
// operations with keys the caller gives: the card's results checked with
// OpenSSL on the host's side, the reply bounds with scripted answers.
#include <gtest/gtest.h>

#include "COSAPI/skf/SkfEccHost.h"

namespace {

using namespace skfecc;
using skftest::Kind;
namespace sm2 = skfsim::sm2;

// Runs session-key export and the caller-key ECC calls against a simulated card in two ways. Where
// the cryptography matters, the card computes and the host decrypts or verifies with a key pair
// from hostKey(). Where reply parsing matters, answerNext() scripts the reply, so keys and ciphers
// may be plain counting bytes. Tests that look at a sent command call clearReceived() first, so
// that received().at(0) is the command under test.
class SkfEccCiphers : public EccContainerTest {
protected:
    struct Exported {
        uint32_t rc = 0;
        uint32_t bits = 0;
        Bytes cipher;
        uint16_t handle = 0;
    };
    // eccExportSessionKey with a buffer of capacity bytes (none: a size query).
    Exported exportNew(const Bytes& publicKey, std::optional<uint64_t> capacity = 512) {
        // The same number sizes the buffer and goes in as len, so the call sees the true capacity.
        // Without a capacity the pointer is null and len starts at 0.
        Exported out;
        out.cipher.resize(capacity.value_or(0));
        uint64_t len = capacity.value_or(0);
        out.rc = skf().eccExportSessionKey(handle(), settings(), kAppId, kContainerId, kBits, publicKey.data(),
                                           publicKey.size(), kSm4Ecb, &out.bits, capacity ? out.cipher.data() : nullptr,
                                           &len, &out.handle);
        // After OK len is the cipher's length, after BUFFER_TOO_SMALL still the capacity. After a
        // size query this yields that many zero bytes, so only the size means something.
        out.cipher.resize(len);
        return out;
    }

    // The plain key as the card stores it, to hold against what the holder unwraps; the export
    // itself returns only the wrapped form.
    Bytes sessionKey(uint16_t keyHandle) {
        return card().withState([&](skfsim::CardState& s) { return s.sessionKeys.at(keyHandle).key; });
    }
    size_t sessionKeyCount() {
        return card().withState([](skfsim::CardState& s) { return s.sessionKeys.size(); });
    }
};

class SkfEccCiphersOnSafeFrame : public SkfEccCiphers {};
INSTANTIATE_TEST_SUITE_P(SafeFrame, SkfEccCiphersOnSafeFrame, ::testing::Values(Kind::SafeFrame), skftest::KindName);
class SkfEccCiphersOnUKey : public SkfEccCiphers {};
INSTANTIATE_TEST_SUITE_P(UKey, SkfEccCiphersOnUKey, ::testing::Values(Kind::UKey), skftest::KindName);

TEST_P(SkfEccCiphersOnSafeFrame, SessionKeyUnwrapsWithTheHoldersPrivateKey) {
    const sm2::KeyPair holder = hostKey();
    card().clearReceived();
    const Exported e = exportNew(holder.publicKey);
    ASSERT_EQ(e.rc, OK);
    // The length 0x4C is 76: two 2-byte ids, the 4-byte bit length, the 64-byte key and the 4-byte
    // algorithm. It is an extended length behind a zero byte, and the last two zeros are the
    // extended Le.
    EXPECT_EQ(card().received().at(0),
              concat({{0x80, 0x78, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00},
                      holder.publicKey,
                      {0x00, 0x00, 0x04, 0x01, 0x00, 0x00}}));
    EXPECT_EQ(e.bits, kBits);
    ASSERT_EQ(e.cipher.size(), 64u + 32u + 16u);
    const std::optional<Bytes> key = sm2::decrypt(holder.privateKey, e.cipher);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, sessionKey(e.handle));

    // The same key once more, wrapped for another holder by its handle.
    const sm2::KeyPair other = hostKey();
    Bytes cipher(200);
    uint64_t len = cipher.size();
    uint32_t bits = 0;
    card().clearReceived();
    ASSERT_EQ(skf().eccExportSessionKeyEx(handle(), settings(), kAppId, kContainerId, e.handle, kBits,
                                          other.publicKey.data(), other.publicKey.size(), &bits, cipher.data(), &len),
              OK);
    // The length 0x4A is 74: the ids, the 2-byte key handle, the bit length and the 64-byte key.
    // No algorithm is sent, since the key already exists on the card.
    EXPECT_EQ(card().received().at(0),
              concat({{0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00, 0x01, 0x00, 0x02},
                      {static_cast<uint8_t>(e.handle >> 8), static_cast<uint8_t>(e.handle), 0x00, 0x00, 0x01, 0x00},
                      other.publicKey,
                      {0x00, 0x00}}));
    cipher.resize(len);
    // Both sides are optionals and key is known to hold a value, so a failed decryption fails this
    // comparison too.
    EXPECT_EQ(sm2::decrypt(other.privateKey, cipher), key);
    // An unknown handle is the card's to refuse.
    EXPECT_EQ(skf().eccExportSessionKeyEx(handle(), settings(), kAppId, kContainerId, 0x7777, kBits,
                                          other.publicKey.data(), other.publicKey.size(), &bits, cipher.data(), &len),
              DEV_DATA_NOT_FOUND);
}

// A size query runs the whole command and the card keeps the new key. A caller who asks for the
// length first and then exports leaves two keys on the card.
TEST_P(SkfEccCiphersOnSafeFrame, SizeQueryMakesASessionKeyEveryTime) {
    const sm2::KeyPair holder = hostKey();
    const Exported first = exportNew(holder.publicKey, std::nullopt);
    ASSERT_EQ(first.rc, OK);
    EXPECT_EQ(first.cipher.size(), 112u);  // the length only
    EXPECT_EQ(first.bits, kBits);
    const Exported second = exportNew(holder.publicKey, std::nullopt);
    ASSERT_EQ(second.rc, OK);
    EXPECT_NE(first.handle, second.handle);
    EXPECT_EQ(sessionKeyCount(), 2u);
    // One byte short: BUFFER_TOO_SMALL, the capacity kept, handle and bit
    // length written all the same; the card made a third key.
    const Exported third = exportNew(holder.publicKey, 111);
    EXPECT_EQ(third.rc, BUFFER_TOO_SMALL);
    EXPECT_EQ(third.cipher.size(), 111u);
    EXPECT_EQ(third.bits, kBits);
    EXPECT_NE(third.handle, 0);
    EXPECT_EQ(sessionKeyCount(), 3u);
}

TEST_P(SkfEccCiphersOnSafeFrame, CipherReplyBounds) {
    // The ranges do not overlap (0x10 to 0x4F, 0x60 to 0x7F, 0xA0 to 0xAF), so a part copied from
    // the wrong offset shows in the bytes.
    const Bytes point = counting(64, 0x10), hash = counting(32, 0x60), text16 = counting(16, 0xA0);
    // 4 + 64 + 32 + 4 + 16 + 2 = 122 bytes: bit length, point, hash, text length, text, key handle
    // 5. The caller's buffer gets the 112 bytes of point, hash and text.
    const Bytes full = concat({be32(256), point, hash, be32(16), text16, {0x00, 0x05}});
    const Bytes key = counting(64);
    struct Case {
        const char* name;
        Bytes reply;
        uint32_t rc;
        uint32_t bits;       // after the call (0x55 untouched)
        uint16_t keyHandle;  // after the call (0xAAAA untouched)
        uint64_t len;        // after the call (capacity 300 untouched)
    };
    // The bit length is written once its four bytes are there, even if the call then fails; handle
    // and length stay untouched in the refused rows. 256 bits mean a 64-byte point, 0 bits none.
    // For the text length 0xFFFFFFFF, 104 + 0xFFFFFFFF in 32 bits would be 103 and seem to fit in
    // 122 bytes. Behind its bit length the last reply is laid out like "no point", so a point size
    // wrapped to zero would pass.
    const Case cases[] = {
        {"complete", full, OK, 256, 5, 112},
        {"trailing bytes ignored", concat({full, {0x01, 0x02}}), OK, 256, 5, 112},
        {"handle cut", Bytes(full.begin(), full.end() - 1), RECEIVE_DATA_INVALID, 256, 0xAAAA, 300},
        {"three bytes", {0x00, 0x00, 0x01}, RECEIVE_DATA_INVALID, 0x55, 0xAAAA, 300},
        {"no point", concat({be32(0), hash, be32(0), {0x00, 0x09}}), OK, 0, 9, 32},
        {"empty cipher text", concat({be32(256), point, hash, be32(0), {0x00, 0x07}}), OK, 256, 7, 96},
        // A declared length far past the reply: no wrap in 32 bits.
        {"length near 2^32", concat({be32(256), point, hash, be32(0xFFFFFFFF), text16, {0x00, 0x05}}),
         RECEIVE_DATA_INVALID, 256, 0xAAAA, 300},
        {"bit length near 2^32", concat({be32(0xFFFFFFFC), hash, be32(0), {0x00, 0x05}}), RECEIVE_DATA_INVALID,
         0xFFFFFFFC, 0xAAAA, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card().answerNext(skfsim::Answer::ok(c.reply));
        uint32_t bits = 0x55;
        uint16_t keyHandle = 0xAAAA;
        Bytes cipher(300);
        uint64_t len = cipher.size();
        EXPECT_EQ(skf().eccExportSessionKey(handle(), settings(), kAppId, kContainerId, kBits, key.data(), key.size(),
                                            kSm4Ecb, &bits, cipher.data(), &len, &keyHandle),
                  c.rc);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(keyHandle, c.keyHandle);
        EXPECT_EQ(len, c.len);
        // The std::string makes this a comparison of characters, not of pointers. The call joins
        // the three parts without their length fields.
        if (c.rc == OK && c.name == std::string("complete")) {
            cipher.resize(len);
            EXPECT_EQ(cipher, concat({point, hash, text16}));
        }
    }
    // Without the handle the same 120 bytes are a complete reply to the
    // other two cipher replies.
    const Bytes shorter(full.begin(), full.end() - 2);
    // The buffer has exactly 112 bytes, so both calls also show that an exact fit is enough. Key
    // handle 3 need not exist, as the answer is scripted.
    for (int op = 0; op < 2; ++op) {
        card().answerNext(skfsim::Answer::ok(shorter));
        uint32_t bits = 0;
        Bytes cipher(112);
        uint64_t len = cipher.size();
        const uint32_t rc = op == 0 ? skf().eccExportSessionKeyEx(handle(), settings(), kAppId, kContainerId, 3, kBits,
                                                                  key.data(), key.size(), &bits, cipher.data(), &len)
                                    : skf().extECCEncrypt(handle(), settings(), kBits, key.data(), key.size(),
                                                          key.data(), 16, &bits, cipher.data(), &len);
        EXPECT_EQ(rc, OK);
        EXPECT_EQ(cipher, concat({point, hash, text16}));
    }
}

// Encryption goes both ways between card and host, so a cipher layout that only the card
// understands would fail. The keys travel in the commands; no application or container is named.
TEST_P(SkfEccCiphersOnSafeFrame, ExternalOperationsCrossCheckedWithOpenSSL) {
    const sm2::KeyPair host = hostKey();
    const Bytes plain = text("plain text for the external keys");
    // The card encrypts under the host's public key; the host decrypts.
    Bytes cipher(256);
    uint64_t len = cipher.size();
    uint32_t bits = 0;
    ASSERT_EQ(skf().extECCEncrypt(handle(), settings(), kBits, host.publicKey.data(), host.publicKey.size(),
                                  plain.data(), plain.size(), &bits, cipher.data(), &len),
              OK);
    cipher.resize(len);
    EXPECT_EQ(bits, kBits);
    EXPECT_EQ(sm2::decrypt(host.privateKey, cipher), plain);
    // The host encrypts; the card decrypts with the private key it is given.
    const std::optional<Bytes> hostCipher = sm2::encrypt(host.publicKey, plain);
    ASSERT_TRUE(hostCipher);
    Bytes back(64);
    len = back.size();
    ASSERT_EQ(skf().extECCDecrypt(handle(), settings(), kBits, host.privateKey.data(), host.privateKey.size(),
                                  hostCipher->data(), hostCipher->size(), back.data(), &len),
              OK);
    back.resize(len);
    EXPECT_EQ(back, plain);
    // The card signs a digest with the given private key; OpenSSL verifies.
    const Bytes digest = sm2::sm3(plain);
    Bytes signature(64);
    len = signature.size();
    ASSERT_EQ(skf().extECCSign(handle(), settings(), kBits, host.privateKey.data(), host.privateKey.size(),
                               digest.data(), digest.size(), signature.data(), &len),
              OK);
    EXPECT_TRUE(sm2::verifyDigest(host.publicKey, digest, signature));
    // A tampered cipher is the card's to refuse.
    Bytes tampered = *hostCipher;
    // Byte 70 lies in the hash (64 to 95), so the point stays on the curve and the hash check is
    // what fails.
    tampered[70] ^= 1;
    len = back.size();
    EXPECT_EQ(skf().extECCDecrypt(handle(), settings(), kBits, host.privateKey.data(), host.privateKey.size(),
                                  tampered.data(), tampered.size(), back.data(), &len),
              IN_DATA_INVALID);
}

// Runs one caller-key command over the second binding and judges it by the signature alone, which
// must verify on the host.
TEST_P(SkfEccCiphersOnUKey, ExternalSigningOnTheUsbKey) {
    const sm2::KeyPair host = hostKey();
    const Bytes digest = sm2::sm3(text("over the vendor-class pipes"));
    Bytes signature(64);
    uint64_t len = signature.size();
    ASSERT_EQ(skf().extECCSign(handle(), settings(), kBits, host.privateKey.data(), host.privateKey.size(),
                               digest.data(), digest.size(), signature.data(), &len),
              OK);
    EXPECT_TRUE(sm2::verifyDigest(host.publicKey, digest, signature));
}

// Checks field offsets in the sent commands and length limits in the replies. Every answer here is
// scripted, so counting bytes can serve as keys and ciphers.
TEST_P(SkfEccCiphersOnSafeFrame, ExternalFieldsAndBounds) {
    const Bytes key = counting(64), priv = counting(32, 0x40);
    // Empty data still sends its length field: 72 bytes in all.
    card().clearReceived();
    card().answerNext(skfsim::Answer::ok(concat({be32(256), counting(96), be32(0)})));
    uint32_t bits = 0;
    uint64_t len = 0;
    // Empty data still needs a real pointer: the call refuses null data even with length 0, as the
    // null-argument test shows.
    const uint8_t none = 0;
    EXPECT_EQ(skf().extECCEncrypt(handle(), settings(), kBits, key.data(), key.size(), &none, 0, &bits, nullptr, &len),
              OK);
    EXPECT_EQ(len, 96u);
    const Bytes sent = card().received().at(0);
    // 72 is 4 + 64 + 4: bit length, key and data length. Around it stand 7 bytes of header with
    // extended length and 2 bytes of Le.
    EXPECT_EQ(sent.size(), 7u + 72u + 2u);
    EXPECT_EQ(Bytes(sent.begin() + 75, sent.begin() + 79), be32(0));

    // Decrypt: 112-byte cipher → 152 data bytes with a length field of 16;
    // 96 → field 0; 95 → nothing sent.
    struct Case {
        size_t cipherLen;
        uint32_t rc;
        size_t dataBytes;
        uint32_t textLen;
    };
    // The cipher must at least hold point and hash, 64 + 32 = 96 bytes. 112 gives 4 + 32 + 96 + 4
    // + 16 = 152 data bytes; 96 leaves an empty text and 136.
    const Case cases[] = {{112, OK, 152, 16}, {96, OK, 136, 0}, {95, ARGUMENTBAD, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipherLen);
        const Bytes cipher = counting(c.cipherLen, 0x80);
        card().clearReceived();
        if (c.rc == OK) card().answerNext(skfsim::Answer::ok(be32(0)));
        Bytes plain(8, 0xEE);
        len = plain.size();
        EXPECT_EQ(skf().extECCDecrypt(handle(), settings(), kBits, priv.data(), priv.size(), cipher.data(),
                                      cipher.size(), plain.data(), &len),
                  c.rc);
        if (c.rc != OK) {
            EXPECT_TRUE(card().received().empty());
            continue;
        }
        EXPECT_EQ(len, 0u);  // an empty plaintext
        const Bytes apdu = card().received().at(0);
        ASSERT_EQ(apdu.size(), 7u + c.dataBytes + 2u);
        EXPECT_EQ(Bytes(apdu.begin() + 7, apdu.begin() + 11), be32(256));
        EXPECT_EQ(Bytes(apdu.begin() + 11, apdu.begin() + 43), priv);
        // 132 is 4 + 32 + 96: the call puts the length field between hash and text, though the
        // caller passed the cipher in one piece.
        EXPECT_EQ(Bytes(apdu.begin() + 7 + 132, apdu.begin() + 7 + 136), be32(c.textLen));
    }
    // Plaintext replies: the declared length must have arrived.
    struct Plain {
        Bytes reply;
        uint32_t rc;
    };
    // In the third row 4 + 0xFFFFFFFF in 32 bits is 3 and would seem to fit in the 7 bytes
    // received. The last reply is too short for the length field itself.
    const Plain plains[] = {{concat({be32(3), {1, 2, 3}}), OK},
                            {concat({be32(4), {1, 2, 3}}), RECEIVE_DATA_INVALID},
                            {concat({be32(0xFFFFFFFF), {1, 2, 3}}), RECEIVE_DATA_INVALID},
                            {{0, 0, 0}, RECEIVE_DATA_INVALID}};
    const Bytes cipher = counting(100);
    for (const Plain& p : plains) {
        card().answerNext(skfsim::Answer::ok(p.reply));
        Bytes plain(8);
        len = plain.size();
        EXPECT_EQ(skf().extECCDecrypt(handle(), settings(), kBits, priv.data(), priv.size(), cipher.data(),
                                      cipher.size(), plain.data(), &len),
                  p.rc);
        EXPECT_EQ(len, p.rc == OK ? 3u : 8u);
    }
    // Signatures: 64 bytes of 70 kept, 63 refused, a size query after the
    // command has run.
    const Bytes digest(32, 9);
    struct Sig {
        size_t replyBytes;
        uint32_t rc;
    };
    // A signature reply has no length field; the 64 bytes expected follow from the bit length
    // passed in. Longer replies are cut to that size, shorter ones refused.
    for (const Sig& s : {Sig{64, OK}, Sig{70, OK}, Sig{63, RECEIVE_DATA_INVALID}}) {
        card().answerNext(skfsim::Answer::ok(counting(s.replyBytes)));
        Bytes signature(64);
        len = signature.size();
        EXPECT_EQ(skf().extECCSign(handle(), settings(), kBits, priv.data(), priv.size(), digest.data(), digest.size(),
                                   signature.data(), &len),
                  s.rc);
        if (s.rc == OK) {
            EXPECT_EQ(signature, counting(64));
        }
    }
    card().clearReceived();
    card().answerNext(skfsim::Answer::ok(counting(64)));
    len = 0;
    // 257 bits give the same 64 bytes as 256: the odd bit is dropped, not rounded up to 66 bytes.
    // The null buffer yields only the length, yet the command is sent.
    EXPECT_EQ(skf().extECCSign(handle(), settings(), 257, priv.data(), priv.size(), digest.data(), digest.size(),
                               nullptr, &len),
              OK);
    EXPECT_EQ(len, 64u);  // 257 bits split as 256
    EXPECT_EQ(card().received().size(), 1u);
}

TEST_P(SkfEccCiphersOnSafeFrame, NullArgumentsAreRefusedBeforeSending) {
    const Bytes b = counting(112);
    uint32_t bits = 0;
    uint64_t len = 0;
    uint16_t keyHandle = 0;
    card().clearReceived();
    // Each call has a null that is not allowed, in order: key handle, public key, bit length,
    // plaintext, length, private key. A null output buffer alone is a size query, as the tests
    // above use it for export, encryption and signing. The lengths passed are valid, so they do
    // not cause the refusals.
    const uint32_t results[] = {
        skf().eccExportSessionKey(handle(), settings(), kAppId, kContainerId, kBits, b.data(), 64, kSm4Ecb, &bits,
                                  nullptr, &len, nullptr),
        skf().eccExportSessionKey(handle(), settings(), kAppId, kContainerId, kBits, nullptr, 64, kSm4Ecb, &bits,
                                  nullptr, &len, &keyHandle),
        skf().eccExportSessionKeyEx(handle(), settings(), kAppId, kContainerId, 1, kBits, b.data(), 64, nullptr,
                                    nullptr, &len),
        skf().extECCEncrypt(handle(), settings(), kBits, b.data(), 64, nullptr, 0, &bits, nullptr, &len),
        skf().extECCDecrypt(handle(), settings(), kBits, b.data(), 32, b.data(), 112, nullptr, nullptr),
        skf().extECCSign(handle(), settings(), kBits, nullptr, 32, b.data(), 32, nullptr, &len),
    };
    for (uint32_t rc : results) EXPECT_EQ(rc, ARGUMENTBAD);
    // One check after the six calls is enough, because a command sent by any of them would still
    // be in the list.
    EXPECT_TRUE(card().received().empty());
}

}  // namespace
