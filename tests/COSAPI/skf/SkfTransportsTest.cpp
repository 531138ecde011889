// The SKF keys' five transports through the library: the family's raw
// command reaches the one simulated card with the same APDU bytes on every
// binding, each in its own framing, and brings the card's answer back as it
// came, error status words included.
#include <gtest/gtest.h>

#include <set>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "COSAPI/skf/SkfKeyFixture.h"

namespace {

using skftest::Bytes;
using skftest::Kind;

class SkfTransports : public skftest::SkfKeyTest {
protected:
    // The raw command with room for the reply; its code, the reply in out.
    uint32_t raw(const Bytes& apdu, Bytes* out) {
        const Bytes request = key().rawRequest(apdu);
        uint64_t length = 512;
        out->assign(length, 0);
        const uint32_t rc = skf().sendCommand(handle(), settings(), request.data(), request.size(), out->data(), &length);
        out->resize(rc == OK ? length : 0);
        return rc;
    }
};

TEST_P(SkfTransports, TheSameApduReachesTheCardAndItsAnswerComesBack) {
    const Bytes apdu{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    card().answerNext(skfsim::Answer::ok({0x01, 0x02, 0x03}));
    Bytes reply;
    ASSERT_EQ(raw(apdu, &reply), OK);
    EXPECT_EQ(key().rawAnswer(reply), (Bytes{0x01, 0x02, 0x03, 0x90, 0x00}));
    ASSERT_EQ(card().received().size(), 1u);
    EXPECT_EQ(card().received().back(), apdu);
}

TEST_P(SkfTransports, AnErrorStatusWordStillComesBackWithSuccess) {
    const Bytes apdu{0x80, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34};
    card().failNext(0x6A88);
    Bytes reply;
    ASSERT_EQ(raw(apdu, &reply), OK);
    EXPECT_EQ(key().rawAnswer(reply), (Bytes{0x6A, 0x88}));
    // An instruction no applet knows is the card's own refusal.
    ASSERT_EQ(raw(apdu, &reply), OK);
    EXPECT_EQ(key().rawAnswer(reply), (Bytes{0x6D, 0x00}));
    EXPECT_EQ(card().received(), (std::vector<Bytes>{apdu, apdu}));
}

// A long APDU crosses several reports, cascade chunks and frames alike.
TEST_P(SkfTransports, LongCommandsAndAnswersTravelWhole) {
    Bytes apdu{0x80, 0xD6, 0x00, 0x00, 0x00, 0x01, 0x2C};
    for (int i = 0; i < 300; ++i) apdu.push_back(static_cast<uint8_t>(i));
    Bytes data(400);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xFF - i);
    card().answerNext(skfsim::Answer::ok(data));
    Bytes reply;
    ASSERT_EQ(raw(apdu, &reply), OK);
    data.push_back(0x90);
    data.push_back(0x00);
    EXPECT_EQ(key().rawAnswer(reply), data);
    EXPECT_EQ(card().received().back(), apdu);
}

INSTANTIATE_TEST_SUITE_P(Bindings, SkfTransports, ::testing::ValuesIn(skftest::kEveryKind), skftest::KindName);

// The serial key under a session key: the device management's raw command
// (an APDU in a module frame) travels encrypted both ways, and the card
// still sees the plain APDU.
TEST(SkfSerialSession, FramesTravelEncryptedUnderTheSessionKey) {
    skftest::SkfKey key(Kind::Serial);
    ASSERT_EQ(key.connectResult(), OK);
    key.useSessionKey(Bytes(16, 0x5A), Bytes(16, 0xA5));
    key.card().answerNext(skfsim::Answer::ok({0x42}));
    const Bytes apdu{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes reply(64);
    size_t length = reply.size();
    ASSERT_EQ(key.instance().devAPI()->sendCommand(key.handle(), key.settings(), apdu.data(), apdu.size(),
                                                    reply.data(), &length),
              OK);
    reply.resize(length);
    EXPECT_EQ(reply, (Bytes{0x42, 0x90, 0x00}));
    EXPECT_EQ(key.encryptedFrames(), 1u);
    EXPECT_EQ(key.card().received().back(), apdu);
}

// Every command of the 6375 key carries a fresh tag from the strong random
// source: commands in the same second do not share one, and each answer is
// taken only under its own command's tag.
TEST(SkfSafeFrameTags, EveryCommandDrawsAFreshTag) {
    skftest::SkfKey key(Kind::SafeFrame);
    ASSERT_EQ(key.connectResult(), OK);
    const Bytes apdu{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes out(512);  // the device record
    for (int i = 0; i < 4; ++i) {
        uint64_t length = out.size();
        ASSERT_EQ(key.skf().sendCommand(key.handle(), key.settings(), apdu.data(), apdu.size(), out.data(), &length),
                  OK);
    }
    std::set<uint16_t> tags;
    for (const simsafekey::Request& request : key.safeFrameKey()->requests()) {
        EXPECT_EQ(request.classWord, 0x0470);
        tags.insert(request.tag);
    }
    // Four equal draws of 16 bits would be a time-seeded generator's doing.
    EXPECT_GT(tags.size(), 1u);

    simsafekey::Faults faults;
    faults.wrongTag = true;
    key.safeFrameKey()->setFaults(faults);
    uint64_t length = out.size();
    EXPECT_NE(key.skf().sendCommand(key.handle(), key.settings(), apdu.data(), apdu.size(), out.data(), &length), OK);
}

// The HID keys' exchange makes its named lock for the device at set-up.
TEST(SkfHidLock, SetUpMakesTheDevicesNamedLock) {
    skftest::SkfKey key(Kind::Hid);
    ASSERT_EQ(key.connectResult(), OK);
    auto* exchange = dynamic_cast<BaseAPIEx_HIDKey*>(key.instance().baseAPI());
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(exchange->lockName(), "COSAPI_Lock_" + key.deviceName());
}

}  // namespace
