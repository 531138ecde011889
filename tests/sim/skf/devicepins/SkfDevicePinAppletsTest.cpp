// The simulated key's device and PIN areas, driven with literal APDUs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "sim/skf/SkfCard.h"

namespace {

using skfsim::Bytes;
using skfsim::SkfCard;

// The status word is the last two bytes, high byte first: 0x90 0x00 gives 0x9000. The reply must
// hold at least two bytes, because size() - 2 is unsigned and would wrap.
uint16_t swOf(const Bytes& reply) { return static_cast<uint16_t>(reply[reply.size() - 2] << 8 | reply.back()); }

// Needs the two status bytes as well; a reply that is only a status word gives empty data.
Bytes dataOf(const Bytes& reply) { return Bytes(reply.begin(), reply.end() - 2); }

// An extended case-3 APDU.
Bytes apdu(uint8_t cla, uint8_t ins, uint8_t p2, const Bytes& data) {
    // P1 is fixed at 0. The zero after P2 marks the extended form, and the length follows in two
    // bytes, high byte first: 33 data bytes give 00 00 21.
    Bytes out{cla, ins, 0, p2, 0, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    // Room first: g++ 12 misreads the growing insert as a bounds fault.
    out.reserve(out.size() + data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Encrypts whole blocks without padding, so the input length must be a multiple of 16 and the
// output is as long as the input.
Bytes sm4EcbEncrypt(const Bytes& key, const Bytes& block) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(block.size() + 16);
    int n = 0;
    int tail = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail);
    // The buffer was made one block larger than the input; this cuts it to the bytes written. With
    // padding off the final call adds none, so 16 bytes in give 16 out.
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// A command without data: the last two bytes are the expected length, here 8 bytes of random.
const Bytes kGetChallenge{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08};

// The device authentication data for the challenge the card just gave.
Bytes authData(const Bytes& key, const Bytes& challenge) {
    // The challenge has 8 bytes and the cipher block 16, so the rest is filled with zeros before
    // encryption.
    Bytes block(challenge);
    block.resize(16, 0);
    return sm4EcbEncrypt(key, block);
}

TEST(SkfDeviceApplet, DeviceInformationCarriesLabelAndSerialAtTheirOffsets) {
    SkfCard card;
    card.withState([](skfsim::CardState& s) { s.device.info.serialNumber = "SERIAL-42"; });
    ASSERT_EQ(swOf(card.handle(apdu(0x80, 0x02, 0, Bytes{'a', 'b', 'c'}))), 0x9000);
    // An extended expected length of 00 00 asks for as much as the card has, up to 65536 bytes.
    const Bytes reply = card.handle(Bytes{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(swOf(reply), 0x9000);
    const Bytes info = dataOf(reply);
    ASSERT_EQ(info.size(), 234u);
    // The label field starts at 132, and the zero after "abc" shows where the text ends. The
    // serial number starts at 164, 32 bytes further on, which is the longest label the card takes.
    EXPECT_EQ(Bytes(info.begin() + 132, info.begin() + 136), (Bytes{'a', 'b', 'c', 0}));
    EXPECT_EQ(Bytes(info.begin() + 164, info.begin() + 173), (Bytes{'S', 'E', 'R', 'I', 'A', 'L', '-', '4', '2'}));
    EXPECT_EQ(info[198], 0x03);  // firmware version, big-endian
    EXPECT_EQ(info[199], 0x04);
}

TEST(SkfDeviceApplet, LabelOfThirtyThreeBytesIsRefused) {
    SkfCard card;
    // The longest accepted label is set first, with a different letter from the refused one, so
    // the last check also shows that a refused command leaves the stored label as it was.
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x02, 0, Bytes(32, 'x')))), 0x9000);
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x02, 0, Bytes(33, 'y')))), 0x6700);
    EXPECT_EQ(card.withState([](skfsim::CardState& s) { return s.device.label; }), std::string(32, 'x'));
}

TEST(SkfDeviceApplet, RandomBytesAsAskedAndTheirHeadIsTheChallenge) {
    SkfCard card;
    // Asks for 16 bytes, twice the challenge length, to tell the head that is kept from the rest.
    const Bytes reply = card.handle(Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x10});
    ASSERT_EQ(swOf(reply), 0x9000);
    const Bytes random = dataOf(reply);
    ASSERT_EQ(random.size(), 16u);
    const auto challenge = card.withState([](skfsim::CardState& s) { return s.device.challenge; });
    ASSERT_TRUE(challenge.has_value());
    EXPECT_EQ(*challenge, Bytes(random.begin(), random.begin() + 8));
}

TEST(SkfDeviceApplet, DeviceAuthenticationWithTheRightKeyOnceAWrongKeyNever) {
    SkfCard card;
    const Bytes key = card.withState([](skfsim::CardState& s) { return s.device.devAuthKey; });

    Bytes challenge = dataOf(card.handle(kGetChallenge));
    // A block made with another key is answered with 0x6300. A new challenge is drawn afterwards,
    // so the good attempt does not depend on what the failed one did to the first.
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x10, 0, authData(Bytes(16, 0x22), challenge)))), 0x6300);

    challenge = dataOf(card.handle(kGetChallenge));
    const Bytes good = apdu(0x80, 0x10, 0, authData(key, challenge));
    EXPECT_EQ(swOf(card.handle(good)), 0x9000);
    EXPECT_TRUE(card.withState([](skfsim::CardState& s) { return s.device.authenticated; }));
    // The challenge answered one command: the same data again is refused.
    EXPECT_EQ(swOf(card.handle(good)), 0x6985);
}

TEST(SkfDeviceApplet, DeviceAuthenticationOnlyUnderSm4) {
    SkfCard card;
    const Bytes key = card.withState([](skfsim::CardState& s) { return s.device.devAuthKey; });
    const Bytes challenge = dataOf(card.handle(kGetChallenge));
    // Key, challenge and data are all right and only P2 differs from the accepted command (2
    // instead of 0), so the refusal can only come from P2.
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x10, 2, authData(key, challenge)))), 0x6A86);
}

TEST(SkfDeviceApplet, PlainKeyChangeNeedsDeviceAuthentication) {
    SkfCard card;
    // This key has the right length, so 0x6982 comes from the missing authentication alone.
    // Setting the flag directly in the state then lets the length check be seen on its own: 15
    // bytes fail, 16 pass.
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x12, 0, Bytes(16, 0x33)))), 0x6982);
    card.withState([](skfsim::CardState& s) { s.device.authenticated = true; });
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x12, 0, Bytes(15, 0x33)))), 0x6700);
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x12, 0, Bytes(16, 0x33)))), 0x9000);
    EXPECT_EQ(card.withState([](skfsim::CardState& s) { return s.device.devAuthKey; }), Bytes(16, 0x33));
}

class SkfPinAppletTest : public ::testing::Test {
protected:
    // Puts one open application straight into the card state, without the commands that would
    // create it. Its id 0x0102 is the 01 02 that leads the data of the commands below. Maximum and
    // remaining tries differ (5 and 3), so a reply that swapped them would be noticed.
    void SetUp() override {
        card.withState([](skfsim::CardState& s) {
            skfsim::SkfApplication app;
            app.id = 0x0102;
            app.name = "APP";
            app.adminPin = {'1', '2', '3', '4', '5', '6'};
            app.userPin = {'6', '5', '4', '3', '2', '1'};
            app.userMaxRetries = 5;
            app.userRetriesLeft = 3;
            app.open = true;
            s.applications[app.id] = app;
        });
    }
    SkfCard card;
};

TEST_F(SkfPinAppletTest, PinInformationIsMaxLeftAndDefault) {
    // The data are the two id bytes, with their length 00 02 before them and the expected length
    // 00 03 after them. P2 = 1 picks the user PIN, whose counters are 5 and 3.
    const Bytes reply = card.handle(Bytes{0x80, 0x14, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x03});
    EXPECT_EQ(reply, (Bytes{5, 3, 1, 0x90, 0x00}));
}

TEST_F(SkfPinAppletTest, CommandsOnAnApplicationNotOpenAreRefused) {
    // The application stays in the map and only its open flag is cleared, so the refusal does not
    // come from an unknown id.
    card.withState([](skfsim::CardState& s) { s.applications[0x0102].open = false; });
    EXPECT_EQ(swOf(card.handle(Bytes{0x80, 0x14, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x03})), 0x6A88);
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x1C, 0, Bytes{0x01, 0x02}))), 0x6A88);
}

TEST_F(SkfPinAppletTest, WrongProofsCountDownToLockOut) {
    // The fixture leaves 3 tries. The first wrong proof leaves 2 (0x63C2), the second 1 (0x63C1),
    // and the third leaves none, which is reported as 0x6983 and not as 0x63C0. The fourth gets
    // 0x6983 again and the counter stays at 0.
    const uint16_t expected[] = {0x63C2, 0x63C1, 0x6983, 0x6983};
    for (uint16_t sw : expected) {
        // Each attempt gets its own challenge, so that it fails on the proof and not for want of a
        // challenge.
        card.handle(kGetChallenge);
        Bytes data{0x01, 0x02};
        // Two id bytes and a 16-byte proof that is wrong.
        data.resize(18, 0xAA);
        EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x18, 1, data))), sw);
    }
    EXPECT_EQ(card.withState([](skfsim::CardState& s) { return s.applications[0x0102].userRetriesLeft; }), 0);
}

TEST_F(SkfPinAppletTest, PinChangeOnlyUnderSecureMessaging) {
    Bytes data{0x01, 0x02};
    data.resize(38, 0);
    // Both commands go out with class byte 0x80, as the plain commands do, and are refused with
    // 0x6988 before any PIN is changed.
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x16, 1, data))), 0x6988);
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x1A, 0, data))), 0x6988);
}

TEST_F(SkfPinAppletTest, ClearingTheSecurityStateDropsVerifiedPins) {
    // Both flags are set, so clearing just one of them would fail the check at the end.
    card.withState([](skfsim::CardState& s) {
        s.applications[0x0102].userVerified = true;
        s.applications[0x0102].adminVerified = true;
    });
    EXPECT_EQ(swOf(card.handle(apdu(0x80, 0x1C, 0, Bytes{0x01, 0x02}))), 0x9000);
    EXPECT_FALSE(card.withState([](skfsim::CardState& s) {
        return s.applications[0x0102].userVerified || s.applications[0x0102].adminVerified;
    }));
}

}  // namespace
