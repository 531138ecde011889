// Enrolment, verification, listing and deletion through the library
// interface against the simulated module behind an emulated vendor-class USB
// device: the caller lists, connects and installs a session key as a real
// caller does; the real transport, libusb and the vendor-tag exchange carry
// every command, and the module answers from its own template slots,
// identifier area and scripted finger events.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "COSAPI/modules/CapturePolls.h"
#include "DeviceIo/DeviceIoRet.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/FreshBus.h"

namespace {

using modulesim::FingerEvent;
using Bytes = std::vector<uint8_t>;

// The service's module model: device type 117 offers it as COS type 202.
constexpr _COSAPI_COSTYPE kModuleCOSType = 202;
// Polls a capture may take before the test gives up on it.
constexpr int kMaxPolls = 64;

class MatchOnChipModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        // As a caller does: find the module among the listed devices,
        // connect, and install a fresh session key.
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(Listed(&element));
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
        ASSERT_NE(ctx, nullptr);
        uint8_t key[16];
        ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
        ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, key, sizeof key), OK);
        ASSERT_TRUE(engine.sessionKey().has_value());
        ASSERT_EQ(*engine.sessionKey(), Bytes(key, key + sizeof key));
        engine.clearReceived();
    }
    void TearDown() override {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }

    // Waits for the module to be listed under its present name.
    bool Listed(_COSAPI_ENUM_ELEMENT* found) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string name = usb.pathName();
            size_t count = 0;
            if (!name.empty() && COSAPI_EnumDevice(nullptr, nullptr, &count) == OK && count != 0) {
                std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
                if (COSAPI_EnumDevice(nullptr, elements.data(), &count) == OK) {
                    for (size_t i = 0; i < count; ++i) {
                        if (elements[i].cosType == kModuleCOSType && name == elements[i].devName) {
                            *found = elements[i];
                            return true;
                        }
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    uint32_t Enroll(uint64_t slot, uint64_t presses) {
        _COSAPI_EnrollFPMessage message;
        COSAPI_InitEnrollFPMessage(&message);
        COSAPI_InitFPRecord_Index(&message.record, slot);
        message.pressCount = presses;
        return COSAPI_EnrollFP(ctx, &settings, &message);
    }
    // Polls the enrolment until it ends; the states seen on the way.
    uint32_t FinishEnroll(_COSAPI_FPRecord* out, std::vector<uint32_t>* states) {
        return capture::FinishEnroll(ctx, &settings, out, states, kMaxPolls);
    }
    uint32_t FinishVerify(_COSAPI_VerifyFPResult* result, size_t* count) {
        return capture::FinishVerify(ctx, &settings, result, count, kMaxPolls);
    }
    uint32_t VerifyList(std::vector<_COSAPI_FPRecord> records) {
        _COSAPI_VerifyFPMessage message{};
        message.kind = kVerifyFPMessageList;
        message.records = records.data();
        message.recordCount = records.size();
        return COSAPI_VerifyFP(ctx, &settings, &message);
    }
    static _COSAPI_FPRecord Index(uint64_t slot) {
        _COSAPI_FPRecord record;
        COSAPI_InitFPRecord(&record);
        COSAPI_InitFPRecord_Index(&record, slot);
        return record;
    }
    std::vector<uint64_t> ListSlots() {
        std::vector<_COSAPI_FPRecord> records(100);
        for (auto& r : records) COSAPI_InitFPRecord(&r);
        size_t count = records.size();
        EXPECT_EQ(COSAPI_GetFPList(ctx, &settings, records.data(), &count), OK);
        std::vector<uint64_t> slots;
        for (size_t i = 0; i < count; ++i) slots.push_back(records[i].index);
        return slots;
    }

    usbsim::Testbed testbed;
    modulesim::ModuleEngine engine{modulesim::ModuleConfig::kvz7081()};
    // On a bus of the case's own: what an earlier case left owed on the
    // module's path (a module that fell silent leaves its answer owed) is
    // not waited for here.
    modulesim::UsbModule usb{testbed, engine, usbsim::FreshBus()};
    _cosDeviceContext settings = [] {
        _cosDeviceContext s{};
        s.timeoutValid = 1;
        s.timeout = 1000;
        return s;
    }();
    _COSAPIContext* ctx = nullptr;
};

TEST_F(MatchOnChipModule, AFullEnrolmentLandsOnItsSlotWithItsIdentifier) {
    engine.pushFingerEvents({FingerEvent::of(FingerEvent::Kind::NoFinger), FingerEvent::press(7),
                             FingerEvent::of(FingerEvent::Kind::Lift), FingerEvent::of(FingerEvent::Kind::Redundant),
                             FingerEvent::of(FingerEvent::Kind::BadImage), FingerEvent::of(FingerEvent::Kind::Partial)});
    engine.pushFingerEvents(modulesim::pressesWithLift(7, 4));
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);
    ASSERT_EQ(Enroll(3, 5), OK);
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    COSAPI_InitFPRecord_Buffer(&out, 1);  // asks for the identifier record
    std::vector<uint32_t> states;
    ASSERT_EQ(FinishEnroll(&out, &states), OK);
    ASSERT_GE(states.size(), 6u);
    EXPECT_EQ(states[0], DEV_FP_NO_FINGER);
    EXPECT_EQ(states[1], DEV_FP_GOOD_FINGER);
    EXPECT_EQ(states[2], DEV_FP_WAIT_FINGEROFF);
    EXPECT_EQ(states[3], DEV_FP_REDUNDANT);
    EXPECT_EQ(states[4], DEV_FP_BAD_IMAGE);
    EXPECT_EQ(states[5], DEV_FP_NOT_FULL_FINGER);
    EXPECT_EQ(COSAPI_AbortFP(ctx, &settings), OK);

    EXPECT_EQ(engine.templates().count(3), 1u);
    ASSERT_EQ(out.type, kFPRecordData);
    ASSERT_EQ(out.length, 34u);
    EXPECT_EQ(out.data[0], 0x00);
    EXPECT_EQ(out.data[1], 0x03);
    // The module's area holds the record: 00, slot little-endian, 32, identifier.
    const Bytes area = engine.identifierArea(3 * 64, 64);
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 4), (Bytes{0x00, 0x03, 0x00, 0x20}));
    EXPECT_EQ(Bytes(area.begin() + 4, area.begin() + 36), Bytes(out.data + 2, out.data + 34));

    // The identifier comes back from the list and from a match.
    std::vector<_COSAPI_FPRecord> records(4);
    for (auto& r : records) COSAPI_InitFPRecord(&r);
    COSAPI_InitFPRecord_Buffer(&records[0], 1);
    size_t count = records.size();
    ASSERT_EQ(COSAPI_GetFPList(ctx, &settings, records.data(), &count), OK);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(records[0].length, 34u);
    EXPECT_EQ(Bytes(records[0].data, records[0].data + 34), Bytes(out.data, out.data + 34));
    COSAPI_FreeFPRecord(&records[0]);

    engine.pushFingerEvents({FingerEvent::press(7)});
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageRecord;
    COSAPI_InitFPRecord_Data(&verify.record, out.data, static_cast<size_t>(out.length));
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, &verify), OK);
    COSAPI_FreeFPRecord(&verify.record);
    _COSAPI_VerifyFPResult result{};
    COSAPI_InitFPRecord_Buffer(&result.record, 1);
    ASSERT_EQ(FinishVerify(&result, &count), OK);
    ASSERT_EQ(result.record.length, 34u);
    EXPECT_EQ(Bytes(result.record.data, result.record.data + 34), Bytes(out.data, out.data + 34));
    COSAPI_FreeFPRecord(&result.record);
    COSAPI_FreeFPRecord(&out);
}

TEST_F(MatchOnChipModule, VerificationMatchesDoesNotMatchAndIsAborted) {
    ASSERT_TRUE(engine.setTemplate(2, 11));
    ASSERT_TRUE(engine.setTemplate(5, 12));

    engine.pushFingerEvents({FingerEvent::of(FingerEvent::Kind::NoFinger), FingerEvent::press(12)});
    ASSERT_EQ(VerifyList({Index(2), Index(5)}), OK);
    _COSAPI_VerifyFPResult result{};
    size_t count = 0;  // no room, and the match is written all the same
    ASSERT_EQ(FinishVerify(&result, &count), OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(result.record.type, kFPRecordIndex);
    EXPECT_EQ(result.record.index, 5u);
    EXPECT_EQ(result.matchValue, engine.config().matchValue);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);

    engine.pushFingerEvents({FingerEvent::press(99)});
    ASSERT_EQ(VerifyList({Index(2), Index(5)}), OK);
    count = 0;
    EXPECT_EQ(FinishVerify(&result, &count), DEV_FP_COMMON_ERROR);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);

    // Aborted while it waits for a finger: the capture is gone.
    ASSERT_EQ(VerifyList({Index(2)}), OK);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, &result, &count), DEV_WAITING);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, &result, &count), DEV_STATE_INVALID);
}

TEST_F(MatchOnChipModule, ListAndDeletionOfOneSeveralAndAll) {
    for (size_t slot : {1u, 4u, 9u, 15u, 20u}) ASSERT_TRUE(engine.setTemplate(slot, 40 + static_cast<uint32_t>(slot)));
    EXPECT_EQ(ListSlots(), (std::vector<uint64_t>{1, 4, 9, 15, 20}));
    size_t count = 0;
    ASSERT_EQ(COSAPI_GetFPList(ctx, &settings, nullptr, &count), OK);
    EXPECT_EQ(count, 5u);
    // Room for fewer: the number needed, and 0xFFFFFFFF where the other
    // devices answer BUFFER_TOO_SMALL; no record is written.
    _COSAPI_FPRecord shortRoom[2] = {Index(77), Index(77)};
    count = 2;
    EXPECT_EQ(COSAPI_GetFPList(ctx, &settings, shortRoom, &count), 0xFFFFFFFFu);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(shortRoom[0].index, 77u);
    EXPECT_EQ(shortRoom[1].index, 77u);

    const _COSAPI_FPRecord one = Index(4);
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, &one, 1), OK);
    EXPECT_EQ(ListSlots(), (std::vector<uint64_t>{1, 9, 15, 20}));

    const _COSAPI_FPRecord several[2] = {Index(1), Index(20)};
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, several, 2), OK);
    EXPECT_EQ(ListSlots(), (std::vector<uint64_t>{9, 15}));

    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, nullptr, 0), OK);
    EXPECT_TRUE(ListSlots().empty());
    EXPECT_TRUE(engine.templates().empty());
}

// The module's view of the literal commands: what it received, as bytes.
TEST_F(MatchOnChipModule, TheModuleReceivesTheLiteralCommands) {
    engine.updateConfig([](modulesim::ModuleConfig& c) { c.matchValue = 300; });
    engine.clearReceived();
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    COSAPI_InitFPRecord_Index(&message.record, 5);
    message.pressCount = 5;
    message.option1 = true;
    message.option3 = true;
    ASSERT_EQ(COSAPI_EnrollFP(ctx, &settings, &message), OK);
    // An index beyond the identifier area is refused before anything is sent.
    COSAPI_InitFPRecord_Index(&message.record, 0x1234);
    EXPECT_EQ(COSAPI_EnrollFP(ctx, &settings, &message), ARGUMENTBAD);
    engine.pushFingerEvents(modulesim::pressesWithLift(3, 5));
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    std::vector<uint32_t> states;
    ASSERT_EQ(FinishEnroll(&out, &states), OK);
    EXPECT_EQ(out.index, 5u);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);

    ASSERT_TRUE(engine.setTemplate(0, 4));
    ASSERT_TRUE(engine.setTemplate(7, 6));
    ASSERT_TRUE(engine.setTemplate(15, 8));
    engine.pushFingerEvents({FingerEvent::press(6)});
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageRecord;
    verify.record = Index(7);
    verify.verifyParam = 1;
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, &verify), OK);
    _COSAPI_VerifyFPResult result{};
    size_t count = 0;
    ASSERT_EQ(FinishVerify(&result, &count), OK);
    EXPECT_EQ(result.record.index, 7u);
    EXPECT_EQ(result.matchValue, 300u);  // the reply 00 07 01 2C
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);
    const _COSAPI_FPRecord seven = Index(7);
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, &seven, 1), OK);
    EXPECT_EQ(ListSlots(), (std::vector<uint64_t>{0, 5, 15}));  // table 21 80

    std::vector<std::pair<uint8_t, Bytes>> seen;
    for (const auto& c : engine.received()) {
        EXPECT_TRUE(c.encrypted) << int(c.code);
        if (c.code != 0xF1 && c.code != 0xF2) seen.push_back({c.code, c.data});
    }
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen[0], (std::pair<uint8_t, Bytes>{0x31, {0x00, 0x05, 0x05, 0x00, 0x05}}));
    EXPECT_EQ(seen[1], (std::pair<uint8_t, Bytes>{0xA6, {0x01, 0x40, 0x00, 0x40}}));
    EXPECT_EQ(seen[2].first, 0xA5);
    ASSERT_EQ(seen[2].second.size(), 4u + 64u);
    EXPECT_EQ(Bytes(seen[2].second.begin(), seen[2].second.begin() + 8),
              (Bytes{0x01, 0x40, 0x00, 0x40, 0x00, 0x05, 0x00, 0x20}));
    EXPECT_EQ(seen[3], (std::pair<uint8_t, Bytes>{0x32, {0x00, 0x07, 0x00, 0x01}}));
    EXPECT_EQ(seen[4], (std::pair<uint8_t, Bytes>{0x0C, {0x00, 0x07, 0x00, 0x01}}));
    EXPECT_EQ(seen[5], (std::pair<uint8_t, Bytes>{0x1F, {}}));
}

TEST_F(MatchOnChipModule, AModuleThatFallsSilentEndsThePollWithTheTransportCode) {
    engine.pushFingerEvents({FingerEvent::press(2), FingerEvent::of(FingerEvent::Kind::Silence)});
    ASSERT_EQ(Enroll(1, 3), OK);
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, &settings, &out), DEV_FP_GOOD_FINGER);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, &settings, &out), COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));
    EXPECT_EQ(out.type, kFPRecordEmpty);
}

}  // namespace
