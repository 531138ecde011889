// Session keys through the library's SKF operations against the simulated key.
#include <openssl/rand.h>

#include "SkfSymTestKit.h"

namespace skfsymtest {
namespace {

using SkfSessionKeysTest = SkfSymTest;

// The two trailing bytes, 00 02, ask for a two-byte reply, the new handle. The length field 1C is
// 28: application 2, container 2, algorithm 4, key length 4 and key 16 bytes.
TEST_F(SkfSessionKeysTest, ImportSymmKeySendsTheWorkedExampleAndTheCardKeepsTheKey) {
    const Bytes key = pattern(16, 0x30);
    uint16_t keyHandle = 0;
    ASSERT_EQ(OK, api->importSymmKey(h, s, 1, 2, 0x401, key.data(), key.size(), &keyHandle));
    EXPECT_EQ(concat({hex("80 A2 00 00 00 00 1C 00 01 00 02 00 00 04 01 00 00 00 10"), key, hex("00 02")}), lastApdu());
    EXPECT_NE(0, keyHandle);
    // Reading the simulated card's own table proves that the returned handle names the stored key,
    // which the APDU check alone can't show.
    card.withState([&](skfsim::CardState& state) { EXPECT_EQ(key, state.sessionKeys.at(keyHandle).key); });
}

// Unlike the import command, the key follows the algorithm directly, so the data is 2 + 2 + 4 + 16
// = 24 bytes, 0x18.
TEST_F(SkfSessionKeysTest, SetSymmKeySendsNoLengthField) {
    const Bytes key = pattern(16, 0x40);
    uint16_t keyHandle = 0;
    ASSERT_EQ(OK, api->setSymmKey(h, s, 1, 2, 0x401, key.data(), key.size(), &keyHandle));
    EXPECT_EQ(concat({hex("80 8C 00 00 00 00 18 00 01 00 02 00 00 04 01"), key, hex("00 02")}), lastApdu());
    card.withState([&](skfsim::CardState& state) { EXPECT_EQ(key, state.sessionKeys.at(keyHandle).key); });
}

TEST_F(SkfSessionKeysTest, ImportSymmKeyOfLengthZeroSendsTwelveBytes) {
    // A real address with length 0 gets past the null check, so the command is still built: 2 + 2
    // + 4 + 4 = 12 bytes, 0x0C.
    const uint8_t none = 0;
    // A non-zero start value shows that a refused import leaves the caller's handle untouched.
    uint16_t keyHandle = 0x7777;
    // The card refuses an empty key; the command is what counts here.
    EXPECT_EQ(IN_DATA_INVALID, api->importSymmKey(h, s, 1, 2, 0x401, &none, 0, &keyHandle));
    EXPECT_EQ(hex("80 A2 00 00 00 00 0C 00 01 00 02 00 00 04 01 00 00 00 00 00 02"), lastApdu());
    EXPECT_EQ(0x7777, keyHandle);
}

TEST_F(SkfSessionKeysTest, MissingArgumentsAreRefusedBeforeAnythingIsSent) {
    const uint8_t key[16] = {};
    uint16_t keyHandle = 0;
    // A null key is refused even with length 0, whereas a non-null pointer with length 0 is sent
    // to the card.
    EXPECT_EQ(ARGUMENTBAD, api->importSymmKey(h, s, 1, 2, 0x401, nullptr, 0, &keyHandle));
    EXPECT_EQ(ARGUMENTBAD, api->importSymmKey(h, s, 1, 2, 0x401, key, 16, nullptr));
    EXPECT_EQ(ARGUMENTBAD, api->setSymmKey(h, s, 1, 2, 0x401, nullptr, 0, &keyHandle));
    EXPECT_EQ(ARGUMENTBAD, api->importSessionKey(h, s, 1, 2, 0x401, 0, 0, nullptr, 0, &keyHandle));
    EXPECT_EQ(ARGUMENTBAD, api->importSessionKey(h, s, 1, 2, 0x401, 0, 0, key, 16, nullptr));
    EXPECT_EQ(0u, sent());
}

// The caller passes point, hash and cipher text back to back; the command inserts a four-byte
// cipher length before the cipher text. The block length 0x78 is 4 (bit length) + 64 + 32 + 4 + 16
// = 120, and the whole data is 12 bytes more, 0x84.
TEST_F(SkfSessionKeysTest, ImportSessionKeyInEccFormSendsTheWireForm) {
    const Bytes point = pattern(64, 1), hash = pattern(32, 2), cipher = pattern(16, 3);
    const Bytes wrapped = concat({point, hash, cipher});
    // Both 1 and 0xFF select this form, so the flag is not compared with 1 alone.
    for (uint8_t flag : {uint8_t{1}, uint8_t{0xFF}}) {
        uint16_t keyHandle = 0;
        // The return code is left unchecked because the patterned bytes are no real wrapped key;
        // the command sent is what matters.
        api->importSessionKey(h, s, 1, 2, 0x401, flag, 256, wrapped.data(), wrapped.size(), &keyHandle);
        EXPECT_EQ(concat({hex("80 A0 00 00 00 00 84 00 01 00 02 00 00 04 01 00 00 00 78 00 00 01 00"), point, hash,
                          hex("00 00 00 10"), cipher}),
                  lastApdu());
    }
}

TEST_F(SkfSessionKeysTest, ImportSessionKeyInEccFormWithoutCipherTextSendsLengthZero) {
    const Bytes wrapped = pattern(96, 5);
    uint16_t keyHandle = 0;
    api->importSessionKey(h, s, 1, 2, 0x401, 1, 256, wrapped.data(), wrapped.size(), &keyHandle);
    const Bytes apdu = lastApdu();
    // The header takes 7 bytes; the 20 are application 2, container 2, algorithm 4, block length
    // 4, bit length 4 and cipher length 4. With no cipher text, that last length ends the APDU.
    ASSERT_EQ(7u + 96 + 20, apdu.size());
    EXPECT_EQ(hex("00 00 00 00"), Bytes(apdu.end() - 4, apdu.end()));
}

TEST_F(SkfSessionKeysTest, ImportSessionKeyTooShortForTheEccFormIsRefused) {
    // One byte short of the 64-byte point plus 32-byte hash, the smallest input this form accepts.
    const Bytes wrapped = pattern(95, 5);
    uint16_t keyHandle = 0x1234;
    EXPECT_EQ(ARGUMENTBAD,
              api->importSessionKey(h, s, 1, 2, 0x401, 1, 256, wrapped.data(), wrapped.size(), &keyHandle));
    EXPECT_EQ(0u, sent());
    EXPECT_EQ(0x1234, keyHandle);
}

TEST_F(SkfSessionKeysTest, ImportSessionKeyUnwrapsWithTheContainersRsaExchangeKey) {
    Pkey exchange = rsaKey(1024);
    card.withState([&](skfsim::CardState& state) {
        // The card needs the private half before the import, since it does the unwrapping itself.
        state.rsaKeys[{kApp, kContainer}].exchangeKey = rsaDer(exchange.get());
    });
    const Bytes key = pattern(16, 0x51);
    // A 1024-bit modulus gives a 128-byte block, hence the length 00 00 00 80 in the command.
    const Bytes wrapped = pkeyOp(exchange.get(), RSA_PKCS1_PADDING, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, key);
    uint16_t keyHandle = 0;
    // The bit length is not used with an opaque block.
    ASSERT_EQ(OK, api->importSessionKey(h, s, kApp, kContainer, 0x401, 0, 0xDEAD, wrapped.data(), wrapped.size(),
                                        &keyHandle));
    EXPECT_EQ(concat({hex("80 A0 00 00 00 00 8C 00 01 00 02 00 00 04 01 00 00 00 80"), wrapped}), lastApdu());
    card.withState([&](skfsim::CardState& state) { EXPECT_EQ(key, state.sessionKeys.at(keyHandle).key); });
}

TEST_F(SkfSessionKeysTest, DestroySessionKeyDropsTheKey) {
    const uint16_t keyHandle = importKey(pattern(16, 9));
    ASSERT_EQ(OK, api->destroySessionKey(h, s, kApp, kContainer, keyHandle));
    // The handle's high byte is written as 0, so this expectation holds for handles below 256.
    EXPECT_EQ(concat({hex("80 C4 00 00 00 00 06 00 01 00 02"), {0, static_cast<uint8_t>(keyHandle)}, hex("00 00")}),
              lastApdu());
    card.withState([&](skfsim::CardState& state) { EXPECT_EQ(0u, state.sessionKeys.count(keyHandle)); });
    EXPECT_EQ(DEV_DATA_NOT_FOUND, api->destroySessionKey(h, s, kApp, kContainer, keyHandle));
    // Handle 0 goes to the card like any other.
    EXPECT_EQ(DEV_DATA_NOT_FOUND, api->destroySessionKey(h, s, kApp, kContainer, 0));
    EXPECT_EQ(hex("80 C4 00 00 00 00 06 00 01 00 02 00 00 00 00"), lastApdu());
}

// Replies are data followed by two status bytes: 01 02 03 90 00 succeeds, gives 0x0102 and ignores
// the third data byte.
TEST_F(SkfSessionKeysTest, KeyHandleComesFromTheFirstTwoReplyBytes) {
    const Bytes key = pattern(16, 1);
    uint16_t keyHandle = 0x5555;
    struct Case {
        Bytes reply;
        uint32_t rc;
        uint16_t handle;
    };
    const Case cases[] = {
        {hex("01 02 03 90 00"), OK, 0x0102},
        {hex("01 90 00"), RECEIVE_DATA_INVALID, 0x5555},  // too short for a handle
        {hex("90 00"), RECEIVE_DATA_INVALID, 0x5555},
        {hex("01 02 6A 80"), IN_DATA_INVALID, 0x5555},  // nothing written before the status is mapped
        {hex("01 02 90 01"), UNKOWN, 0x5555},
    };
    for (const Case& c : cases) {
        keyHandle = 0x5555;
        replyNext(c.reply);
        EXPECT_EQ(c.rc, api->importSymmKey(h, s, 1, 2, 0x401, key.data(), key.size(), &keyHandle));
        EXPECT_EQ(c.handle, keyHandle);
        // A scripted reply serves one command, so it is queued again, and the handle is reset
        // because a successful import has overwritten it.
        replyNext(c.reply);
        keyHandle = 0x5555;
        EXPECT_EQ(c.rc, api->setSymmKey(h, s, 1, 2, 0x401, key.data(), key.size(), &keyHandle));
        EXPECT_EQ(c.handle, keyHandle);
    }
}

TEST_F(SkfSessionKeysTest, TheCardRefusesKeysOutsideAnOpenContainer) {
    const Bytes key = pattern(16, 1);
    uint16_t keyHandle = 0;
    // The fixture creates container 2 alone, so 9 does not exist.
    EXPECT_EQ(DEV_DATA_NOT_FOUND, api->importSymmKey(h, s, kApp, 9, 0x401, key.data(), 16, &keyHandle));
    // The container's own open flag stays set; closing the application is enough for the refusal.
    card.withState([](skfsim::CardState& state) { state.applications[kApp].open = false; });
    EXPECT_EQ(DEV_DATA_NOT_FOUND, api->importSymmKey(h, s, kApp, kContainer, 0x401, key.data(), 16, &keyHandle));
}

}  // namespace
}  // namespace skfsymtest
