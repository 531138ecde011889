// SM2 key agreement between two containers of the simulated key: the
// initiator's two steps and the responder's one arrive at the same session
// key, which the card then wraps for a holder by its key handle.
#include <gtest/gtest.h>

#include "COSAPI/skf/SkfEccHost.h"

namespace {

using namespace skfecc;
using skftest::Kind;
namespace sm2 = skfsim::sm2;

constexpr uint16_t kInitiator = kContainerId;
// It must differ from kInitiator, since each side uses the exchange key pair of its own container
// on the same card.
constexpr uint16_t kResponder = 3;

class SkfEccAgreement : public skftest::SkfKeyTest {
protected:
    void SetUp() override {
        skftest::SkfKeyTest::SetUp();
        // Only opens the containers. Exchange keys are left to the tests, because one of them
        // needs a container that has none.
        openContainers(card(), {kInitiator, kResponder});
    }

    // The namespace has to be spelled out: inside the class the plain name finds this member,
    // which hides the free function of the same name.
    Bytes importExchangeKey(uint16_t containerId) { return skfecc::importExchangeKey(key(), containerId); }

    // The session key of a handle, wrapped by the card for a holder and
    // unwrapped by it.
    Bytes unwrapSessionKey(uint16_t containerId, uint16_t keyHandle) {
        // A session key stays on the card and is known only by its handle, so it is made visible
        // by exporting it under the public key of a holder whose private key the test has.
        const sm2::KeyPair holder = hostKey();
        Bytes cipher(200);
        uint64_t len = cipher.size();
        uint32_t bits = 0;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return one.
        EXPECT_EQ(
            skf().eccExportSessionKeyEx(handle(), settings(), kAppId, containerId, keyHandle, kBits,
                                        holder.publicKey.data(), holder.publicKey.size(), &bits, cipher.data(), &len),
            OK);
        cipher.resize(len);
        // A failed unwrap gives empty bytes. Two failures would compare equal, so callers must
        // check the size before they compare keys.
        return sm2::decrypt(holder.privateKey, cipher).value_or(Bytes{});
    }

    // One agreement: the initiator's first step, the responder's, the
    // initiator's second; each side's session key as a holder unwraps it.
    void agree(const Bytes& initiatorPublic, const Bytes& responderPublic, Bytes* keyA, Bytes* keyB) {
        // Results go out through pointers so that the method can be void, as ASSERT requires.
        // After a failed step keyA and keyB keep what the caller put in them.
        const Bytes idA = text("ALICE123@YAHOO.COM"), idB = text("BILL456@YAHOO.COM");
        uint32_t bitsA = 0, agreementHandle = 0;
        Bytes tempA(64);
        uint64_t lenA = tempA.size();
        // The first step needs nothing from the other side: it takes the initiator's identifier
        // and gives a temporary public key and a 32-bit agreement handle. That handle names the
        // unfinished agreement and is not the 16-bit handle of a session key.
        ASSERT_EQ(skf().generateAgreementDataWithECC(handle(), settings(), kAppId, kInitiator, kSm4Ecb, idA.data(),
                                                     idA.size(), &bitsA, tempA.data(), &lenA, &agreementHandle),
                  OK);
        ASSERT_EQ(bitsA, kBits);
        ASSERT_EQ(lenA, 64u);
        uint32_t bitsB = 0;
        uint16_t handleB = 0;
        Bytes tempB(64);
        uint64_t lenB = tempB.size();
        // The responder already has all it needs, the initiator's fixed and temporary public keys
        // and both identifiers, so one call gives its own temporary key and the session key
        // handle. Its own identifier comes first, the initiator's second.
        ASSERT_EQ(skf().generateAgreementDataAndKeyWithECC(
                      handle(), settings(), kAppId, kResponder, kSm4Ecb, bitsA, initiatorPublic.data(),
                      initiatorPublic.size(), bitsA, tempA.data(), tempA.size(), idB.data(), idB.size(), idA.data(),
                      idA.size(), &bitsB, tempB.data(), &lenB, &handleB),
                  OK);
        ASSERT_EQ(lenB, 64u);
        uint16_t handleA = 0;
        // The agreement handle leads back to the first step, so only the responder's data are
        // passed: its fixed key, its temporary key and its identifier.
        ASSERT_EQ(skf().generateKeyWithECC(handle(), settings(), kAppId, kInitiator, agreementHandle, bitsB,
                                           responderPublic.data(), responderPublic.size(), bitsB, tempB.data(),
                                           tempB.size(), idB.data(), idB.size(), &handleA),
                  OK);
        // Both session keys live on one card. With equal handles the two exports could read the
        // same key, and their equality would prove nothing.
        EXPECT_NE(handleA, handleB);
        *keyA = unwrapSessionKey(kInitiator, handleA);
        *keyB = unwrapSessionKey(kResponder, handleB);
    }
};

// Suites are split by class because each instantiation binds its values to one suite name: tests
// with exact command and reply bytes run on SafeFrame, the full agreement on UKey and Hid.
class SkfEccAgreementOnSafeFrame : public SkfEccAgreement {};
INSTANTIATE_TEST_SUITE_P(SafeFrame, SkfEccAgreementOnSafeFrame, ::testing::Values(Kind::SafeFrame), skftest::KindName);
class SkfEccAgreementRoles : public SkfEccAgreement {};
INSTANTIATE_TEST_SUITE_P(Bindings, SkfEccAgreementRoles, ::testing::Values(Kind::UKey, Kind::Hid), skftest::KindName);

TEST_P(SkfEccAgreementRoles, BothSidesArriveAtTheSameKey) {
    const Bytes initiatorPublic = importExchangeKey(kInitiator);
    const Bytes responderPublic = importExchangeKey(kResponder);
    Bytes keyA, keyB;
    agree(initiatorPublic, responderPublic, &keyA, &keyB);
    // The size comes first because unwrapSessionKey returns empty bytes on failure, and two empty
    // keys would be equal.
    ASSERT_EQ(keyA.size(), 16u);
    EXPECT_EQ(keyA, keyB);
    // The agreement is spent.
    EXPECT_TRUE(card().withState([](skfsim::CardState& s) { return s.agreements.empty(); }));
}

TEST_P(SkfEccAgreementOnSafeFrame, AgreementDataReplies) {
    const Bytes id = text("id");
    // One prepared reply and what the caller must find afterwards. The outputs are listed even for
    // failures, since some are already written when a later part of the reply proves bad.
    struct Case {
        const char* name;
        Bytes reply;
        uint64_t capacity;
        uint32_t rc;
        uint32_t bits;       // 0x55: untouched
        uint32_t agreement;  // 0xAAAA: untouched
        uint64_t len;
    };
    // The reply is a 4-byte bit length, the temporary key and a 4-byte agreement handle. The key's
    // size follows from the bit length, rounded down: 257 bits still mean 64 bytes, and the handle
    // 9 is read right after them, with the extra 0xEE ignored. With 0 bits the handle follows at
    // once. A buffer of 63 bytes is too small, yet the handle 5 is still given and the length
    // stays 63. A cut handle leaves the bit length written and the handle untouched.
    const Case cases[] = {
        {"256 bits", concat({be32(256), counting(64), be32(0x01020304)}), 64, OK, 256, 0x01020304, 64},
        {"no key", concat({be32(0), be32(7)}), 64, OK, 0, 7, 0},
        {"257 bits", concat({be32(257), counting(64), be32(9), {0xEE}}), 64, OK, 257, 9, 64},
        {"short buffer", concat({be32(256), counting(64), be32(5)}), 63, BUFFER_TOO_SMALL, 256, 5, 63},
        {"handle cut", concat({be32(256), counting(64), {0, 0, 5}}), 64, RECEIVE_DATA_INVALID, 256, 0xAAAA, 64},
        {"three bytes", {0, 1, 0}, 64, RECEIVE_DATA_INVALID, 0x55, 0xAAAA, 64},
        {"huge bit length", concat({be32(0xFFFFFFFF), counting(64), be32(5)}), 64, RECEIVE_DATA_INVALID, 0xFFFFFFFF,
         0xAAAA, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card().answerNext(skfsim::Answer::ok(c.reply));
        // Start values that no case expects from the card, so an output the call left alone can be
        // told from one it wrote.
        uint32_t bits = 0x55, agreement = 0xAAAA;
        Bytes key(c.capacity);
        uint64_t len = c.capacity;
        EXPECT_EQ(skf().generateAgreementDataWithECC(handle(), settings(), kAppId, kInitiator, kSm4Ecb, id.data(),
                                                     id.size(), &bits, key.data(), &len, &agreement),
                  c.rc);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(agreement, c.agreement);
        EXPECT_EQ(len, c.len);
    }
}

TEST_P(SkfEccAgreementOnSafeFrame, KeyHandleFieldsAndCommandBytes) {
    // Gives a valid address for the inputs of length zero, because a null pointer is refused even
    // when its length is 0.
    const uint8_t z = 0;
    // Every length zero: 24 data bytes of containers, algorithm, bit lengths
    // and id lengths.
    card().clearReceived();
    card().answerNext(skfsim::Answer::ok(concat({be32(0), {0x00, 0x01, 0x00, 0x2A}})));
    uint32_t bits = 0;
    uint16_t keyHandle = 0;
    uint64_t len = 0;
    EXPECT_EQ(skf().generateAgreementDataAndKeyWithECC(handle(), settings(), kAppId, kResponder, kSm4Ecb, 0, &z, 0, 0,
                                                       &z, 0, &z, 0, &z, 0, &bits, nullptr, &len, &keyHandle),
              OK);
    // The handle field has four bytes, 00 01 00 2A, and only the lower two become the key handle.
    EXPECT_EQ(keyHandle, 0x002A);
    // Data length 0x18 is 24: two containers fields of 2 bytes and five numbers of 4. Index 0 is
    // this command only because the record was cleared before the call.
    EXPECT_EQ(card().received().at(0), concat({{0x80, 0x84, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x01, 0x00, 0x03},
                                               be32(kSm4Ecb),
                                               be32(0),
                                               be32(0),
                                               be32(0),
                                               be32(0),
                                               {0x00, 0x00}}));
    // The initiator's second step asks for four bytes back.
    card().clearReceived();
    card().answerNext(skfsim::Answer::ok({0xFF, 0xFF, 0x12, 0x34}));
    keyHandle = 0;
    EXPECT_EQ(skf().generateKeyWithECC(handle(), settings(), kAppId, kInitiator, 0x0A0B0C0D, 256, &z, 0, 256, &z, 0, &z,
                                       0, &keyHandle),
              OK);
    // The upper half FF FF is dropped without complaint; the lower half 12 34 is the handle.
    EXPECT_EQ(keyHandle, 0x1234);
    // 0x14 is 20 bytes: 2 and 2, then four numbers of 4. The bit lengths go out as 256 although
    // the keys passed have no bytes, so they are not worked out from the byte lengths.
    EXPECT_EQ(card().received().at(0), concat({{0x80, 0x86, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x01, 0x00, 0x02},
                                               be32(0x0A0B0C0D),
                                               be32(256),
                                               be32(256),
                                               be32(0),
                                               {0x00, 0x04}}));
    // A reply of three bytes leaves the handle alone.
    card().answerNext(skfsim::Answer::ok({0, 0, 7}));
    // A value the reply does not contain, to show that a failed call writes nothing here.
    keyHandle = 0xBEEF;
    EXPECT_EQ(skf().generateKeyWithECC(handle(), settings(), kAppId, kInitiator, 1, 256, &z, 0, 256, &z, 0, &z, 0,
                                       &keyHandle),
              RECEIVE_DATA_INVALID);
    EXPECT_EQ(keyHandle, 0xBEEF);
}

TEST_P(SkfEccAgreementOnSafeFrame, RefusalsBeforeSendingAndByTheCard) {
    const uint8_t z = 0;
    uint32_t bits = 0, agreement = 0;
    uint16_t keyHandle = 0;
    uint64_t len = 0;
    card().clearReceived();
    // Each call has just one null pointer: in turn the identifier, the agreement handle output,
    // the initiator's public key, the initiator's identifier, the responder's identifier and the
    // key handle output. The list runs in order before anything is checked, so the empty record
    // below covers all six calls.
    const uint32_t results[] = {
        skf().generateAgreementDataWithECC(handle(), settings(), kAppId, kInitiator, kSm4Ecb, nullptr, 0, &bits,
                                           nullptr, &len, &agreement),
        skf().generateAgreementDataWithECC(handle(), settings(), kAppId, kInitiator, kSm4Ecb, &z, 0, &bits, nullptr,
                                           &len, nullptr),
        skf().generateAgreementDataAndKeyWithECC(handle(), settings(), kAppId, kResponder, kSm4Ecb, 0, nullptr, 0, 0,
                                                 &z, 0, &z, 0, &z, 0, &bits, nullptr, &len, &keyHandle),
        skf().generateAgreementDataAndKeyWithECC(handle(), settings(), kAppId, kResponder, kSm4Ecb, 0, &z, 0, 0, &z, 0,
                                                 &z, 0, nullptr, 0, &bits, nullptr, &len, &keyHandle),
        skf().generateKeyWithECC(handle(), settings(), kAppId, kInitiator, 1, 0, &z, 0, 0, &z, 0, nullptr, 0,
                                 &keyHandle),
        skf().generateKeyWithECC(handle(), settings(), kAppId, kInitiator, 1, 0, &z, 0, 0, &z, 0, &z, 0, nullptr),
    };
    for (uint32_t rc : results) EXPECT_EQ(rc, ARGUMENTBAD);
    EXPECT_TRUE(card().received().empty());
    // No exchange key pair in the container: the card says so.
    const Bytes id = text("id");
    // Has to run before the import below, while the initiator's container is open but has no
    // exchange key pair.
    EXPECT_EQ(skf().generateAgreementDataWithECC(handle(), settings(), kAppId, kInitiator, kSm4Ecb, id.data(),
                                                 id.size(), &bits, nullptr, &len, &agreement),
              DEV_DATA_NOT_FOUND);
    // An agreement handle the card never gave.
    const Bytes point = hostKey().publicKey;
    // A missing key pair and an unknown agreement handle give the same error. With the key pair in
    // place, the refusal that follows can be put down to the handle 0x999.
    importExchangeKey(kInitiator);
    EXPECT_EQ(skf().generateKeyWithECC(handle(), settings(), kAppId, kInitiator, 0x999, 256, point.data(), 64, 256,
                                       point.data(), 64, id.data(), id.size(), &keyHandle),
              DEV_DATA_NOT_FOUND);
}

}  // namespace
