// The match-on-chip module on the HID transport, through the library
// interface: the real HID transport over libusb on an emulated HID
// interface, the report-train exchange, the device core the factory builds
// for COS type 24 and its families, against the simulated module that reads
// the trains with its own codec.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "COSInstance.h"
#include "APIs/YAVLAPI/YAVLAPI.h"
#include "APIs/TestAPI/TestAPI.h"
#include "COSAPI/hid/HidRig.h"
#include "COSAPI/modules/CapturePolls.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/ModuleFrame.h"
#include "sim/module/hid/HidModule.h"
#include "sim/usb/FreshBus.h"

namespace {

using hidtest::Bytes;
using modulesim::FingerEvent;
using modulesim::Fault;

constexpr _COSAPI_COSTYPE kHidModuleCOSType = 24;
constexpr int kMaxPolls = 64;

std::vector<uint8_t> Codes(const modulesim::ModuleEngine& engine) {
    std::vector<uint8_t> codes;
    for (const auto& c : engine.received()) codes.push_back(c.code);
    return codes;
}

class HidModule : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testbed.InMockEnvironment()); }
    void TearDown() override {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }

    void Connect(_COSAPI_COSTYPE cosType, const std::string& name) {
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(hidtest::Listed(name, cosType, &element)) << cosType;
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
        ASSERT_NE(ctx, nullptr);
    }

    uint32_t FinishEnroll(_COSAPI_FPRecord* out) {
        std::vector<uint32_t> states;
        return capture::FinishEnroll(ctx, &settings, out, &states, kMaxPolls);
    }
    uint32_t FinishVerify(_COSAPI_VerifyFPResult* result, size_t* count) {
        return capture::FinishVerify(ctx, &settings, result, count, kMaxPolls);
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
    static _COSAPI_FPRecord Index(uint64_t slot) {
        _COSAPI_FPRecord record;
        COSAPI_InitFPRecord(&record);
        COSAPI_InitFPRecord_Index(&record, slot);
        return record;
    }

    usbsim::Testbed testbed;
    // The case's own bus: nothing an earlier case left owed on its devices' paths.
    const uint8_t bus = usbsim::FreshBus();
    modulesim::ModuleEngine engine{modulesim::ModuleConfig::kvz7081()};
    modulesim::HidModule module{testbed, engine, bus};
    _cosDeviceContext settings = [] {
        _cosDeviceContext s{};
        s.timeoutValid = 1;
        s.timeout = 1000;
        return s;
    }();
    _COSAPIContext* ctx = nullptr;
};

TEST_F(HidModule, EveryHidKindIsListedUnderTheCOSTypesOfItsRow) {
    struct Row {
        uint16_t product;
        hidsim::TrainFormat format;
        std::vector<_COSAPI_COSTYPE> cosTypes;
    };
    const std::vector<Row> rows = {
        {0x0b01, {}, {7, 40, 41}},                       // Kolbrin keys, device type 11
        {0x0c01, {}, {16}},                              // module keys, 22
        {0x0f23, {}, {136}},                             // module with the authenticator extras, 91
        {0x0803, hidsim::TrainFormat::Legacy(), {70}},   // first-generation keys, 45
        {0x0f22, {}, {53, 135}},                         // one id in the rows of types 46 and 90
    };
    std::vector<std::unique_ptr<hidsim::HidReportDevice>> devices;
    uint8_t address = 3;
    for (const Row& row : rows) {
        devices.push_back(std::make_unique<hidsim::HidReportDevice>(
            testbed,
            usbsim::DeviceDescription::HidInterrupt(0x7e4b, row.product, bus, address++,
                                                    static_cast<uint16_t>(row.format.reportSize)),
            row.format, nullptr));
    }
    // A vendor-class interface under a HID row's id is not a HID device.
    auto& vendor = testbed.AddDevice(usbsim::DeviceDescription::VendorBulk(0x7e4b, 0x0f01, bus, 20));
    _COSAPI_ENUM_ELEMENT element{};
    ASSERT_TRUE(hidtest::Listed(devices.back()->pathName(), rows.back().cosTypes.back(), &element));
    // One listing holds them all (each listing scans the bus once per row).
    size_t count = 0;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), OK);
    std::vector<_COSAPI_ENUM_ELEMENT> all(count);
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, all.data(), &count), OK);
    auto listed = [&](const std::string& name, _COSAPI_COSTYPE cosType) {
        for (size_t i = 0; i < count; ++i) {
            if (all[i].cosType == cosType && name == all[i].devName) return true;
        }
        return false;
    };
    EXPECT_TRUE(listed(module.pathName(), kHidModuleCOSType));
    for (size_t i = 0; i < rows.size(); ++i) {
        for (_COSAPI_COSTYPE cosType : rows[i].cosTypes) {
            EXPECT_TRUE(listed(devices[i]->pathName(), cosType)) << std::hex << rows[i].product << " " << std::dec
                                                                 << cosType;
        }
    }
    for (size_t i = 0; i < count; ++i) EXPECT_NE(vendor.PathName(0), all[i].devName);
}

TEST_F(HidModule, ConnectionRunsSetUpInReportTrains) {
    Connect(kHidModuleCOSType, module.pathName());
    EXPECT_EQ(Codes(engine), (std::vector<uint8_t>{0xA1, 0xB1}));
    const auto commands = module.reports().commands();
    ASSERT_EQ(commands.size(), 2u);
    const auto out = module.device().OutTransfers();
    ASSERT_FALSE(out.empty());
    // "TRVX", channel C0, the frame's length and its first 57 bytes.
    EXPECT_EQ(out[0].data, hidtest::FirstReport(commands[0]));
    for (const auto& report : out) {
        EXPECT_EQ(report.endpoint, usbsim::kHidOutEndpoint);
        EXPECT_EQ(report.data.size(), 64u);
    }
    EXPECT_EQ(module.reports().refusedReports(), 0u);
    // Each answer was read whole, with its trailing report: nothing is left
    // for the next command to mistake for its answer.
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoStateWord, nullptr), ARGUMENTBAD);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoStateWord, &info), OK);
}

TEST_F(HidModule, DeviceInformationInGroups) {
    Connect(kHidModuleCOSType, module.pathName());
    _COSAPI_DevInfo info{};
    const uint32_t mask = kDevInfoSerialNumber | kDevInfoStateWord | kDevInfoMaxRecordCount |
                          kDevInfoStartEnrollIndex | kDevInfoEnrollCounts | kDevInfoFirmwareVersion;
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, mask, &info), OK);
    EXPECT_EQ(std::string(info.serialNumber, 32), engine.config().serialNumber);
    EXPECT_EQ(info.maxRecordCount, engine.config().maxRecordCount);
    EXPECT_EQ(info.enrollPressCount, engine.config().enrollPressCount);
    EXPECT_EQ(info.enrollAcceptCount, engine.config().enrollPressCount);
    EXPECT_STREQ(info.firmwareVersion, engine.config().firmwareVersion.c_str());
    // The HID module has no module data group.
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoModuleData, &info), NOT_SUPPORTED);

    // A second request on the same connection.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoFirmwareVersion, &info), OK);
    EXPECT_STREQ(info.firmwareVersion, engine.config().firmwareVersion.c_str());
}

TEST_F(HidModule, SessionKeyThenEncryptedCommands) {
    Connect(kHidModuleCOSType, module.pathName());
    uint8_t key[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, key, sizeof key), OK);
    ASSERT_TRUE(engine.sessionKey().has_value());
    EXPECT_EQ(*engine.sessionKey(), Bytes(key, key + sizeof key));

    // Management commands and self-tests alike go under the key, and their
    // encrypted answers are read back whole.
    engine.clearReceived();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoFirmwareVersion | kDevInfoStateWord, &info), OK);
    EXPECT_STREQ(info.firmwareVersion, engine.config().firmwareVersion.c_str());
    engine.injectFault(Fault::withStatus(0x00));
    EXPECT_EQ(ctx->instance->testAPI()->testSM4(ctx->handle, &settings, 1), OK);
    const auto received = engine.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received.back().code, 0xFE);
    for (const auto& c : received) EXPECT_TRUE(c.encrypted) << int(c.code);

    // Back to plain traffic: nothing is sent for it.
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, nullptr, 0), OK);
    EXPECT_EQ(engine.received().size(), 3u);
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoStateWord, &info), OK);
    EXPECT_FALSE(engine.received().back().encrypted);
}

// The self-test family of the HID module cores: module commands in report
// trains, the status mapped as for every module command.
TEST_F(HidModule, SelfTestsAreModuleCommandsInReportTrains) {
    Connect(kHidModuleCOSType, module.pathName());
    TestAPI* test = ctx->instance->testAPI();
    ASSERT_NE(test, nullptr);
    struct Case {
        uint8_t selector;
        uint8_t data;
    };
    for (const Case& c : {Case{1, 0x01}, Case{0x80, 0x01}, Case{0, 0x02}}) {
        engine.clearReceived();
        engine.injectFault(Fault::withStatus(0x00));
        EXPECT_EQ(test->testSM4(ctx->handle, &settings, c.selector), OK);
        const auto received = engine.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].code, 0xFE);
        EXPECT_EQ(received[0].data, Bytes{c.data});
    }
    // A refusal comes back as its code.
    engine.clearReceived();
    EXPECT_EQ(test->testSM4(ctx->handle, &settings, 1), COMMAND_INVALID);

    // The module's COS word grants the validity check: 0x08 with no data.
    engine.clearReceived();
    engine.injectFault(Fault::withStatus(0x00));
    EXPECT_EQ(test->checkDeviceValid(ctx->handle, &settings), OK);
    ASSERT_EQ(engine.received().size(), 1u);
    EXPECT_EQ(engine.received()[0].code, 0x08);
    EXPECT_TRUE(engine.received()[0].data.empty());
    EXPECT_EQ(test->writeIndexFile(ctx->handle, &settings, 0, 0, nullptr), NOT_SUPPORTED);
}

TEST_F(HidModule, SM2SelfTestResultSpansReports) {
    Connect(kHidModuleCOSType, module.pathName());
    TestAPI* test = ctx->instance->testAPI();
    ASSERT_NE(test, nullptr);
    // A result longer than two reports hold.
    Bytes result(150);
    for (size_t i = 0; i < result.size(); ++i) result[i] = static_cast<uint8_t>(i * 7);
    Bytes seen;
    module.setAnswerOverride([&](const Bytes& frame) -> std::optional<Bytes> {
        const auto decoded = modulesim::ModuleFrame::parse(frame);
        if (decoded.fault != modulesim::ModuleFrame::Fault::None || decoded.encrypted) return std::nullopt;
        if (decoded.payload != Bytes{0xFE, 0x00}) return std::nullopt;
        seen = decoded.payload;
        Bytes payload{0x00};
        payload.insert(payload.end(), result.begin(), result.end());
        return modulesim::ModuleFrame::build(payload, false);
    });
    uint64_t length = 0;
    ASSERT_EQ(test->testSM2(ctx->handle, &settings, nullptr, &length), OK);
    EXPECT_EQ(seen, (Bytes{0xFE, 0x00}));
    EXPECT_EQ(length, result.size());
    Bytes out(result.size());
    uint64_t small = result.size() - 1;
    EXPECT_EQ(test->testSM2(ctx->handle, &settings, out.data(), &small), BUFFER_TOO_SMALL);
    EXPECT_EQ(small, result.size() - 1);
    ASSERT_EQ(test->testSM2(ctx->handle, &settings, out.data(), &length), OK);
    EXPECT_EQ(out, result);
    EXPECT_EQ(test->testSM2(ctx->handle, &settings, nullptr, nullptr), ARGUMENTBAD);
}

TEST_F(HidModule, ValidityCheckNeedsItsFeature) {
    // A module whose COS word grants no features.
    modulesim::ModuleEngine plainEngine{[] {
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        config.cosWord = {0x00, 0x00, 0x00, 0x00};
        return config;
    }()};
    modulesim::HidModule plain{testbed, plainEngine, bus, 9};
    Connect(kHidModuleCOSType, plain.pathName());
    plainEngine.clearReceived();
    EXPECT_EQ(ctx->instance->testAPI()->checkDeviceValid(ctx->handle, &settings), NOT_SUPPORTED);
    EXPECT_TRUE(plainEngine.received().empty());
}

TEST_F(HidModule, EnrolmentVerificationListAndDeletion) {
    Connect(kHidModuleCOSType, module.pathName());
    engine.pushFingerEvents(modulesim::pressesWithLift(7, 6));
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    COSAPI_InitFPRecord_Index(&message.record, 3);
    message.pressCount = 6;
    ASSERT_EQ(COSAPI_EnrollFP(ctx, &settings, &message), OK);
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    ASSERT_EQ(FinishEnroll(&out), OK);
    EXPECT_EQ(engine.templates().count(3), 1u);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);

    ASSERT_TRUE(engine.setTemplate(5, 12));
    EXPECT_EQ(ListSlots(), (std::vector<uint64_t>{3, 5}));

    engine.pushFingerEvents({FingerEvent::press(12)});
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageRecord;
    verify.record = Index(5);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, &verify), OK);
    _COSAPI_VerifyFPResult result{};
    size_t count = 1;
    ASSERT_EQ(FinishVerify(&result, &count), OK);
    EXPECT_EQ(result.record.index, 5u);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);

    const _COSAPI_FPRecord one = Index(3);
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, &one, 1), OK);
    EXPECT_EQ(ListSlots(), (std::vector<uint64_t>{5}));
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, nullptr, 0), OK);
    EXPECT_TRUE(ListSlots().empty());
    COSAPI_FreeFPRecord(&out);
}

// The verification poll and the abort wait the module's own limits (900
// and 1000 ms a report) whatever the caller's time-out; a command the module
// gives no limit of its own keeps the caller's.
TEST_F(HidModule, PollAndAbortKeepTheirOwnLimitsOverAShorterCallersTimeOut) {
    using namespace std::chrono_literals;
    Connect(kHidModuleCOSType, module.pathName());
    ASSERT_TRUE(engine.setTemplate(5, 12));
    engine.pushFingerEvents({FingerEvent::press(12)});
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageRecord;
    verify.record = Index(5);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, &verify), OK);

    // Each answer comes after the caller's time-out, and far within the
    // module's: a device or reader a crowded machine holds up has 600 ms
    // of room before the poll's limit.
    settings.timeout = 100;
    constexpr auto kLate = 300ms;
    module.reports().answerNextLate(kLate);
    _COSAPI_VerifyFPResult result{};
    size_t count = 1;
    ASSERT_EQ(FinishVerify(&result, &count), OK);
    EXPECT_EQ(result.record.index, 5u);
    module.reports().answerNextLate(kLate);
    EXPECT_EQ(COSAPI_AbortFP(ctx, &settings), OK);

    // This answer comes far after the caller's time-out, so that a reader a
    // crowded machine holds up past its limit still gives up long before it,
    // and well within the transport's own 10 s, which would take it.
    module.reports().answerNextLate(5s);
    std::vector<_COSAPI_FPRecord> records(8);
    for (auto& r : records) COSAPI_InitFPRecord(&r);
    count = records.size();
    EXPECT_EQ(COSAPI_GetFPList(ctx, &settings, records.data(), &count), DEV_TIMEOUT);
}

TEST_F(HidModule, AuthenticatorExtrasOnCOSType136) {
    modulesim::ModuleEngine yavlEngine{modulesim::ModuleConfig::kvz7081()};
    modulesim::HidModule yavl{testbed, yavlEngine, bus, 9, 0x7e4b, 0x0f23};
    Connect(136, yavl.pathName());
    YAVLAPI* extras = ctx->instance->yavlAPI();
    ASSERT_NE(extras, nullptr);
    ASSERT_NE(ctx->instance->testAPI(), nullptr);
    ASSERT_NE(ctx->instance->fpAPI(), nullptr);
    yavlEngine.clearReceived();
    // The module decides what it keeps; the commands and their data are the
    // library's: the index byte, then the name zero-filled to 96 bytes.
    const _COSAPI_FPRecord finger = Index(2);
    extras->setFingerName(ctx->handle, &settings, &finger, "left thumb");
    extras->setMultiFingerFlag(ctx->handle, &settings, 2);
    const uint8_t hash[32] = {0xAB};
    extras->setHash(ctx->handle, &settings, &finger, hash, sizeof hash);
    const auto received = yavlEngine.received();
    ASSERT_EQ(received.size(), 3u);
    Bytes name(97, 0);
    name[0] = 0x02;
    std::memcpy(name.data() + 1, "left thumb", 10);
    EXPECT_EQ(received[0].code, 0x55);
    EXPECT_EQ(received[0].data, name);
    EXPECT_EQ(received[1].code, 0xA6);
    EXPECT_EQ(received[1].data, Bytes{0x55});
    EXPECT_EQ(received[2].code, 0x53);
    ASSERT_EQ(received[2].data.size(), 33u);
    EXPECT_EQ(received[2].data[1], 0xAB);
    EXPECT_EQ(extras->setSelfData(ctx->handle, &settings, hash, 31), DATA_LEN_ERROR);
    EXPECT_EQ(yavlEngine.received().size(), 3u);
}

}  // namespace
