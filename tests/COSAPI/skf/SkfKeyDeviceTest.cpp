// Device management of the SKF keys over their transports: device
// information from the key's device-information record (APDU 80 04) on the
// four transports that have it, and the raw command's output rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "APIs/DevAPI/keys/DevAPI_SKFKeyBase.h"
#include "COSAPI/skf/SkfKeyFixture.h"

namespace {

using skftest::Bytes;
using skftest::Kind;

const Bytes kInfoApdu{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};

// A device-information record of 200 bytes and more: serial number at
// 164..195, firmware version word at 198..199.
Bytes Record(size_t size = 300) {
    Bytes record(size, 0xEE);
    for (size_t i = 0; i < 32 && 164 + i < size; ++i) record[164 + i] = static_cast<uint8_t>('A' + i % 26);
    if (size >= 200) {
        record[198] = 0x34;
        record[199] = 0x12;
    }
    return record;
}

class SkfKeyDevice : public skftest::SkfKeyTest {
protected:
    uint32_t info(uint32_t mask, _COSAPI_DevInfo* out) {
        return key().instance().devAPI()->getDeviceInfo(handle(), settings(), mask, out);
    }
};

TEST_P(SkfKeyDevice, EveryGroupFromTheRecord) {
    card().answerNext(skfsim::Answer::ok(Record()));
    _COSAPI_DevInfo out{};
    std::memset(&out, 0x77, sizeof out);
    // Through the library interface, which fills the COS type itself.
    ASSERT_EQ(COSAPI_GetDeviceInfo(key().ctx(), settings(), SKFKeyDeviceInfo::kSupportedMask | kDevInfoCOSType, &out),
              OK);
    EXPECT_EQ(out.cosType, skftest::CosTypeOf(GetParam()));
    EXPECT_EQ(card().received(), (std::vector<Bytes>{kInfoApdu}));
    // The 32 bytes as they are, no NUL added.
    EXPECT_EQ(std::memcmp(out.serialNumber, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", 32), 0);
    EXPECT_EQ(out.stateWord, 0x1234u);
    EXPECT_EQ(out.maxRecordCount, 10u);
    EXPECT_EQ(out.startEnrollIndex, 0u);
    EXPECT_EQ(out.enrollPressCount, 10u);
    EXPECT_EQ(out.enrollAcceptCount, 8u);
    uint32_t mask = 0;
    ASSERT_EQ(key().instance().devAPI()->getSupportedDevInfo(&mask), OK);
    EXPECT_EQ(mask, 0x121818u);
}

TEST_P(SkfKeyDevice, MaskZeroStillAsksAndAnUnknownGroupAsksNothing) {
    card().answerNext(skfsim::Answer::ok(Record()));
    _COSAPI_DevInfo out{};
    EXPECT_EQ(info(0, &out), OK);
    EXPECT_EQ(card().received().size(), 1u);
    EXPECT_EQ(info(0x20, &out), NOT_SUPPORTED);
    EXPECT_EQ(info(0x8 | 0x20, &out), NOT_SUPPORTED);
    EXPECT_EQ(card().received().size(), 1u);
}

TEST_P(SkfKeyDevice, ShortRecordsAndRefusalsWriteNothing) {
    struct Case {
        const char* what;
        skfsim::Answer answer;
        uint32_t mask;
        uint32_t rc;
    };
    const Case cases[] = {
        {"serial from 199 bytes", skfsim::Answer::ok(Record(199)), 0x8, RECEIVE_DATA_INVALID},
        {"state word from 199 bytes", skfsim::Answer::ok(Record(199)), 0x10, RECEIVE_DATA_INVALID},
        {"nothing", skfsim::Answer::ok({}), 0x8 | 0x800, RECEIVE_DATA_INVALID},
        {"refused", skfsim::Answer::status(0x6A88), 0x8, DEV_DATA_NOT_FOUND},
        {"90 01", skfsim::Answer{Record(), 0x9001}, 0x8, UNKOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card().answerNext(c.answer);
        _COSAPI_DevInfo out;
        std::memset(&out, 0x77, sizeof out);
        EXPECT_EQ(info(c.mask, &out), c.rc);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof out, [](uint8_t b) { return b == 0x77; }));
    }
    // The groups that do not read the record need none of it; 6FD1 is success.
    card().answerNext(skfsim::Answer{Record(10), 0x6FD1});
    _COSAPI_DevInfo out{};
    EXPECT_EQ(info(0x800 | 0x1000 | 0x20000, &out), OK);
    EXPECT_EQ(out.maxRecordCount, 10u);
    EXPECT_EQ(out.enrollPressCount, 10u);
}

// The raw command of the device management: the caller's bytes as the
// binding's raw command carries them, the reply as it came, under the
// output rules.
TEST_P(SkfKeyDevice, RawCommandOutputRules) {
    const Bytes apdu{0x80, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The serial key's raw command is an APDU that the exchange frames.
    const Bytes request = GetParam() == Kind::Serial ? apdu : key().rawRequest(apdu);
    const skfsim::Answer answer = skfsim::Answer::ok({1, 2, 3, 4, 5, 6, 7, 8});
    card().answerNext(answer);
    size_t length = 0;
    ASSERT_EQ(COSAPI_SendCommand(key().ctx(), settings(), request.data(), request.size(), nullptr, &length), OK);
    ASSERT_GT(length, 0u);
    const size_t whole = length;

    card().answerNext(answer);
    Bytes out(whole, 0xCC);
    length = whole - 1;
    EXPECT_EQ(COSAPI_SendCommand(key().ctx(), settings(), request.data(), request.size(), out.data(), &length),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(length, whole - 1);
    EXPECT_EQ(out, Bytes(whole, 0xCC));

    card().answerNext(answer);
    length = whole;
    ASSERT_EQ(COSAPI_SendCommand(key().ctx(), settings(), request.data(), request.size(), out.data(), &length), OK);
    EXPECT_EQ(length, whole);
    const Bytes reply = GetParam() == Kind::Serial ? out : key().rawAnswer(out).value_or(Bytes{});
    EXPECT_EQ(reply, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}));
    EXPECT_EQ(card().received(), (std::vector<Bytes>{apdu, apdu, apdu}));

    // No input or no length: refused before anything is sent.
    EXPECT_EQ(COSAPI_SendCommand(key().ctx(), settings(), nullptr, 4, out.data(), &length), BASEAPI_INVALID);
    EXPECT_EQ(COSAPI_SendCommand(key().ctx(), settings(), request.data(), request.size(), out.data(), nullptr),
              BASEAPI_INVALID);
    EXPECT_EQ(card().received().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Keys, SkfKeyDevice,
                         ::testing::Values(Kind::UKey, Kind::UartUKey, Kind::Hid, Kind::HidMos, Kind::Serial),
                         skftest::KindName);

}  // namespace
