// The library interface against the simulated module on an emulated serial
// line: the real serial transport through termios on a pseudo-terminal, the
// serial module exchange, the serial module device management and the
// match-on-chip fingerprint family.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "APIs/DevAPI/ModuleSettings.h"
#include "APIs/TestAPI/TestAPI.h"
#include "COSAPI.h"
#include "COSAPI/modules/CapturePolls.h"
#include "COSInstance.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/tty/TtyModule.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"

namespace {

using modulesim::Bytes;
using modulesim::Fault;
using modulesim::FingerEvent;
using modulesim::ModuleConfig;

constexpr _COSAPI_COSTYPE kModuleCOSType = 20;
constexpr _COSAPI_COSTYPE kPureCOSType = 47;
constexpr int kMaxPolls = 200;

std::vector<uint8_t> codesOf(const std::vector<modulesim::ReceivedCommand>& received) {
    std::vector<uint8_t> codes;
    for (const auto& c : received) codes.push_back(c.code);
    return codes;
}

// The commands in order, each run of one command counted once: a try the
// host repeats after a time-out (a device held up on a crowded machine) is
// the same step.
std::vector<uint8_t> stepsOf(const std::vector<modulesim::ReceivedCommand>& received) {
    std::vector<uint8_t> steps = codesOf(received);
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    return steps;
}

size_t countOf(const std::vector<modulesim::ReceivedCommand>& received, uint8_t code) {
    return static_cast<size_t>(
        std::count_if(received.begin(), received.end(), [code](const auto& c) { return c.code == code; }));
}

Bytes calibrationBurst() {
    Bytes burst;
    for (int i = 0; i < 100; ++i) {
        burst.push_back(0x55);
        burst.push_back(0xAA);
    }
    return burst;
}

class SerialModule : public ::testing::Test {
protected:
    void SetUp() override { start(ModuleConfig::serialMoc()); }

    void TearDown() override {
        disconnect();
        module_.reset();
        engine_.reset();
        testbed_.reset();
    }

    void start(ModuleConfig config) {
        disconnect();
        module_.reset();
        engine_.reset();
        testbed_.reset();
        testbed_ = std::make_unique<simtty::TtyTestbed>();
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        // A port of its own: nothing an earlier case left owed on it.
        simtty::TtyPort* port = testbed_->addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(port, nullptr);
        port_ = port->devNode();
        engine_ = std::make_unique<modulesim::ModuleEngine>(std::move(config));
        module_ = std::make_unique<modulesim::TtyModule>(*port, *engine_);
    }

    _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cosType) const {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cosType;
        std::strcpy(e.devName, port_.c_str());
        return e;
    }

    uint32_t connect(_COSAPI_COSTYPE cosType, const _cosDeviceContext* settings) {
        const _COSAPI_ENUM_ELEMENT e = element(cosType);
        return COSAPI_Connect(&e, settings, &ctx_);
    }

    void disconnect() {
        if (ctx_ != nullptr) COSAPI_DisConnect(ctx_, nullptr);
        ctx_ = nullptr;
    }

    modulesim::ModuleEngine& engine() { return *engine_; }
    std::vector<uint8_t> sentCodes() const { return codesOf(engine_->received()); }

    uint32_t enroll(uint64_t slot, uint64_t presses) {
        _COSAPI_EnrollFPMessage message;
        COSAPI_InitEnrollFPMessage(&message);
        COSAPI_InitFPRecord_Index(&message.record, slot);
        message.pressCount = presses;
        return COSAPI_EnrollFP(ctx_, &settings_, &message);
    }
    uint32_t finishEnroll(_COSAPI_FPRecord* out, std::vector<uint32_t>* states) {
        return capture::FinishEnroll(ctx_, &settings_, out, states, kMaxPolls);
    }
    uint32_t finishVerify(_COSAPI_VerifyFPResult* result, size_t* count) {
        return capture::FinishVerify(ctx_, &settings_, result, count, kMaxPolls);
    }

    std::unique_ptr<simtty::TtyTestbed> testbed_;
    // The port's device node, the name the library lists and connects by.
    std::string port_;
    std::unique_ptr<modulesim::ModuleEngine> engine_;
    std::unique_ptr<modulesim::TtyModule> module_;
    _COSAPIContext* ctx_ = nullptr;
    // The caller's settings of the calls after connecting: the line speed
    // and no time-out of their own.
    _cosDeviceContext settings_ = [] {
        _cosDeviceContext s{};
        s.serialSettings = {57600, 0, 3, 0, 0};
        return s;
    }();
};

TEST_F(SerialModule, PortIsListedUnderBothCOSTypesByItsDeviceNode) {
    size_t count = 0;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), OK);
    std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, elements.data(), &count), OK);
    std::vector<_COSAPI_COSTYPE> onPort;
    for (size_t i = 0; i < count; ++i) {
        if (elements[i].devName == port_) onPort.push_back(elements[i].cosType);
    }
    EXPECT_NE(std::find(onPort.begin(), onPort.end(), kModuleCOSType), onPort.end());
    EXPECT_NE(std::find(onPort.begin(), onPort.end(), kPureCOSType), onPort.end());
}

struct LineCase {
    const char* name;
    SerialPortSettings line;
    unsigned baud;
    bool twoStopBits;
    bool oddParity;
    bool rtsCts;
};

// The pseudo-terminal keeps eight data bits and no parity enable whatever is
// asked; speed, stop bits, odd parity and RTS/CTS read back as set.
const LineCase kLineCases[] = {
    {"Configured115200", {115200, 0, 3, 0, 0}, 115200, false, false, false},
    {"Configured57600", {57600, 0, 3, 0, 0}, 57600, false, false, false},
    {"OddParityTwoStopBitsRtsCts", {9600, 1, 3, 1, 1}, 9600, true, true, true},
    {"UnlistedSpeedGives9600", {1200, 0, 3, 0, 0}, 9600, false, false, false},
};

class SerialLine : public SerialModule, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SerialLine, ConnectionSetsTheLineAndRunsSetUp) {
    const LineCase& c = GetParam();
    _cosDeviceContext settings{};
    settings.serialSettings = c.line;
    ASSERT_EQ(connect(kModuleCOSType, &settings), OK);
    const std::optional<termios> line = module_->lineSettings();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(modulesim::baudOf(*line), c.baud);
    EXPECT_EQ((line->c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ((line->c_cflag & PARODD) != 0, c.oddParity);
    EXPECT_EQ((line->c_cflag & CRTSCTS) != 0, c.rtsCts);
    EXPECT_EQ(line->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    // Calibration burst, identity, set-up; a step may come more than once
    // when the module's answer to a try was late.
    const auto received = engine().received();
    EXPECT_EQ(stepsOf(received), (std::vector<uint8_t>{0xA5, 0xA1, 0xB1}));
    for (const auto& command : received) {
        if (command.code == 0xA5) {
            EXPECT_EQ(command.data, calibrationBurst());
        }
    }
    EXPECT_EQ(engine().calibrations(), countOf(received, 0xA5));
}

void PrintTo(const LineCase& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(lines, SerialLine, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& row) { return row.param.name; });

struct LateSetUpCase {
    const char* name;
    int lateMs;  // the first set-up answer, after the module took the command
};

// Past the set-up's limit of 300 ms, so that the host tries again; the
// late answer then comes inside the second try's wait.
const LateSetUpCase kLateSetUps[] = {
    {"After400ms", 400},
    {"After550ms", 550},
};

class LateSetUp : public SerialModule, public ::testing::WithParamInterface<LateSetUpCase> {};

// The module hands out a fresh IV for every set-up it takes; a set-up
// answered late makes the host send it again, and the late answer (the
// first IV) comes while the module already keeps the second. A connection
// that returns OK must hold the module's latest IV: the session key and a
// signature under it work.
TEST_P(LateSetUp, ConnectionHoldsTheIvTheModuleKeeps) {
    const LateSetUpCase& c = GetParam();
    // A host held up past the late answer reads it within the first try and
    // never tries again: nothing to judge then, so the case is played anew.
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        start(ModuleConfig::serialMoc());
        module_->deliverNext({});  // calibration
        module_->deliverNext({});  // identity
        simtty::Delivery late;
        late.lateMs = c.lateMs;
        module_->deliverNext(late);
        ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
        const auto setUp = engine().received();
        if (countOf(setUp, 0xB1) < 2) continue;

        uint8_t key[16];
        ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
        ASSERT_EQ(COSAPI_SetCommCryptKey(ctx_, nullptr, key, sizeof key), OK);
        uint8_t challenge[32];
        ASSERT_EQ(RAND_bytes(challenge, sizeof challenge), 1);
        uint8_t signature[64];
        size_t length = sizeof signature;
        ASSERT_EQ(COSAPI_SignWithSM2(ctx_, nullptr, challenge, sizeof challenge, signature, &length), OK)
            << "set-up commands taken: " << countOf(setUp, 0xB1);
        ASSERT_EQ(length, 64u);
        const auto publicKey = ModuleSettings::modulePublicKey();
        EXPECT_EQ(CommUtil_sm2_verify_signature_core(publicKey.data(), 64, challenge, 32, signature, 64), 0u);
        return;
    }
    GTEST_SKIP() << "the late set-up answer never made the host try again in " << kAttempts << " attempts";
}

void PrintTo(const LateSetUpCase& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(setup, LateSetUp, ::testing::ValuesIn(kLateSetUps),
                         [](const ::testing::TestParamInfo<LateSetUpCase>& row) { return row.param.name; });

TEST_F(SerialModule, DeviceInformationSessionKeyAndSignature) {
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    _COSAPI_DevInfo info{};
    engine().clearReceived();
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x61818 | 0x8000, &info), OK);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xB7, 0xA9}));
    const ModuleConfig config = engine().config();
    EXPECT_EQ(std::string(info.serialNumber, 32), config.serialNumber);
    EXPECT_EQ(info.stateWord, 0x08000001u);
    EXPECT_EQ(info.maxRecordCount, 100u);
    EXPECT_EQ(info.enrollPressCount, 6u);
    EXPECT_EQ(info.enrollAcceptCount, 6u);
    EXPECT_STREQ(info.firmwareVersion, "V1.0.9_01|");
    // The module data group is not a serial one.
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x200000, &info), NOT_SUPPORTED);

    uint8_t key[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    engine().clearReceived();
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx_, nullptr, key, sizeof key), OK);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xB5}));
    ASSERT_TRUE(engine().sessionKey().has_value());
    EXPECT_EQ(*engine().sessionKey(), Bytes(key, key + 16));

    uint8_t challenge[32];
    ASSERT_EQ(RAND_bytes(challenge, sizeof challenge), 1);
    uint8_t signature[64];
    size_t length = sizeof signature;
    engine().clearReceived();
    ASSERT_EQ(COSAPI_SignWithSM2(ctx_, nullptr, challenge, sizeof challenge, signature, &length), OK);
    ASSERT_EQ(length, 64u);
    const auto publicKey = ModuleSettings::modulePublicKey();
    EXPECT_EQ(CommUtil_sm2_verify_signature_core(publicKey.data(), 64, challenge, 32, signature, 64), 0u);
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x10, &info), OK);
    const auto received = engine().received();
    ASSERT_EQ(codesOf(received), (std::vector<uint8_t>{0xB4, 0xA1}));
    for (const auto& c : received) EXPECT_TRUE(c.encrypted) << int(c.code);

    // Back to plain traffic without a word to the module.
    engine().clearReceived();
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx_, nullptr, nullptr, 0), OK);
    EXPECT_TRUE(engine().received().empty());
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x10, &info), OK);
    EXPECT_FALSE(engine().received().back().encrypted);
}

TEST_F(SerialModule, ModuleThatTakesNoSessionKeyKeepsAPlainLink) {
    start([] {
        ModuleConfig config = ModuleConfig::serialMoc();
        config.cosWord = {0x05, 0x00, 0x00, 0x08};  // a family whose modules take no key
        return config;
    }());
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    engine().clearReceived();
    uint8_t key[16] = {1, 2, 3};
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx_, nullptr, key, sizeof key), OK);
    EXPECT_TRUE(engine().received().empty());
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x8010, &info), OK);
    const auto received = engine().received();
    ASSERT_EQ(codesOf(received), (std::vector<uint8_t>{0xA1, 0xA9}));
    for (const auto& c : received) EXPECT_FALSE(c.encrypted) << int(c.code);
    EXPECT_STREQ(info.firmwareVersion, "V1.0.9_01|");
}

TEST_F(SerialModule, SessionKeyOfAnotherLengthIsRefusedBeforeSending) {
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    engine().clearReceived();
    uint8_t key[24] = {};
    EXPECT_EQ(COSAPI_SetCommCryptKey(ctx_, nullptr, key, sizeof key), ARGUMENTBAD);
    EXPECT_TRUE(engine().received().empty());
}

TEST_F(SerialModule, EnrolmentAndVerificationOverTheLine) {
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    uint8_t key[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx_, nullptr, key, sizeof key), OK);

    engine().pushFingerEvents({FingerEvent::of(FingerEvent::Kind::NoFinger)});
    engine().pushFingerEvents(modulesim::pressesWithLift(7, 4));
    ASSERT_EQ(COSAPI_AbortFP(ctx_, &settings_), OK);
    ASSERT_EQ(enroll(3, 4), OK);
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    std::vector<uint32_t> states;
    ASSERT_EQ(finishEnroll(&out, &states), OK);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0], DEV_FP_NO_FINGER);
    EXPECT_NE(std::find(states.begin(), states.end(), DEV_FP_GOOD_FINGER), states.end());
    ASSERT_EQ(COSAPI_AbortFP(ctx_, &settings_), OK);
    EXPECT_EQ(engine().templates().count(3), 1u);

    engine().pushFingerEvents({FingerEvent::press(7)});
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageRecord;
    COSAPI_InitFPRecord_Index(&verify.record, 3);
    ASSERT_EQ(COSAPI_VerifyFP(ctx_, &settings_, &verify), OK);
    _COSAPI_VerifyFPResult result{};
    size_t count = 0;
    ASSERT_EQ(finishVerify(&result, &count), OK);
    EXPECT_EQ(result.record.type, kFPRecordIndex);
    EXPECT_EQ(result.record.index, 3u);
    ASSERT_EQ(COSAPI_AbortFP(ctx_, &settings_), OK);

    engine().pushFingerEvents({FingerEvent::press(8)});
    ASSERT_EQ(COSAPI_VerifyFP(ctx_, &settings_, &verify), OK);
    EXPECT_NE(finishVerify(&result, &count), OK);
    ASSERT_EQ(COSAPI_AbortFP(ctx_, &settings_), OK);

    // Every fingerprint command went encrypted.
    for (const auto& c : engine().received()) {
        if (c.code != 0xA5 && c.code != 0xA1 && c.code != 0xB1 && c.code != 0xB5) {
            EXPECT_TRUE(c.encrypted) << int(c.code);
        }
    }
}

struct LineFaultCase {
    const char* name;
    std::function<void(modulesim::ModuleEngine&, modulesim::SerialLineAdapter&)> inject;
    uint32_t result;
    size_t sends;  // how often the host sent the command
};

const LineFaultCase kLineFaults[] = {
    {"NoisyPrefixBeforeTheSyncBytes",
     [](modulesim::ModuleEngine&, modulesim::SerialLineAdapter& line) { line.injectNoise({0x00, 0x13, 0xEF, 0x37}); },
     OK, 1},
    {"BadCrc", [](modulesim::ModuleEngine& e, modulesim::SerialLineAdapter&) { e.injectFault(Fault::wrongCrc()); },
     RECEIVE_DATA_INVALID, 1},
    {"SilentModuleIsAskedFiveTimes",
     [](modulesim::ModuleEngine& e, modulesim::SerialLineAdapter&) { e.injectFault(Fault::silence().repeat(5)); },
     DEV_TIMEOUT, 5},
    {"SilentOnceThenAnswering",
     [](modulesim::ModuleEngine& e, modulesim::SerialLineAdapter&) { e.injectFault(Fault::silence()); }, OK, 2},
    {"BusyTwiceThenAnswering",
     [](modulesim::ModuleEngine& e, modulesim::SerialLineAdapter&) {
         e.injectFault(Fault::withStatus(0xFF).repeat(2));
     },
     OK, 3},
    {"BusyElevenTimes",
     [](modulesim::ModuleEngine& e, modulesim::SerialLineAdapter&) {
         e.injectFault(Fault::withStatus(0xFF).repeat(11));
     },
     DEV_FP_RETRY, 11},
};

class SerialLineFault : public SerialModule, public ::testing::WithParamInterface<LineFaultCase> {};

TEST_P(SerialLineFault, InformationCommandEndsAsTheExchangeDecides) {
    const LineFaultCase& c = GetParam();
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    engine().clearReceived();
    c.inject(engine(), module_->adapter());
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x10, &info), c.result);
    EXPECT_EQ(sentCodes(), std::vector<uint8_t>(c.sends, 0xA1));
    if (c.result == OK) {
        EXPECT_EQ(info.stateWord, 0x08000001u);
    }
}

void PrintTo(const LineFaultCase& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(faults, SerialLineFault, ::testing::ValuesIn(kLineFaults),
                         [](const ::testing::TestParamInfo<LineFaultCase>& row) { return row.param.name; });

TEST_F(SerialModule, SetUpGoesOnWhenTheCalibrationIsNotAnswered) {
    engine().injectFault(Fault::silence().on(0xA5).repeat(5));
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA1, 0xB1}));
}

TEST_F(SerialModule, SpeedSwitchSendsTheRateIndex) {
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    engine().clearReceived();
    EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx_, nullptr, 4800, 0, 3, 0, 0), ARGUMENTBAD);
    EXPECT_TRUE(engine().received().empty());

    const struct {
        uint32_t baud;
        uint8_t index;
    } rates[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}};
    for (const auto& rate : rates) {
        engine().clearReceived();
        ASSERT_EQ(COSAPI_SwitchSerialParameter(ctx_, nullptr, rate.baud, 0, 3, 0, 0), OK) << rate.baud;
        const auto received = engine().received();
        ASSERT_EQ(codesOf(received), (std::vector<uint8_t>{0xA0}));
        EXPECT_EQ(received[0].data, Bytes{rate.index});
        EXPECT_EQ(engine().rateIndex(), rate.index);
    }
    // The host side keeps its rate: the module is still reached at 57600.
    _COSAPI_DevInfo info{};
    engine().clearReceived();
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x10, &info), OK);
    EXPECT_EQ(modulesim::baudOf(*module_->lineSettings()), 57600u);
}

TEST_F(SerialModule, SerialNumberIsWrittenAsGiven) {
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    engine().clearReceived();
    EXPECT_EQ(COSAPI_FPModule_WriteSN(ctx_, nullptr, nullptr, 4), ARGUMENTBAD);
    EXPECT_TRUE(engine().received().empty());
    const std::string serial = "SIM0020MODULE777W5-0000000000009";
    ASSERT_EQ(COSAPI_FPModule_WriteSN(ctx_, nullptr, reinterpret_cast<const uint8_t*>(serial.data()), serial.size()),
              OK);
    ASSERT_EQ(codesOf(engine().received()), (std::vector<uint8_t>{0xA2}));
    EXPECT_EQ(engine().received()[0].data, Bytes(serial.begin(), serial.end()));
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x8, &info), OK);
    EXPECT_EQ(std::string(info.serialNumber, 32), serial);
}

// A serial number of no bytes is the command 0xA2 alone; only a missing
// pointer is refused.
TEST_F(SerialModule, SerialNumberOfNoBytesSendsTheCommandWithoutData) {
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    engine().clearReceived();
    const uint8_t none[1] = {0x5A};
    ASSERT_EQ(COSAPI_FPModule_WriteSN(ctx_, nullptr, none, 0), OK);
    const auto received = engine().received();
    ASSERT_EQ(codesOf(received), (std::vector<uint8_t>{0xA2}));
    EXPECT_TRUE(received[0].data.empty());
    EXPECT_EQ(received[0].replyStatus, 0x00);
    engine().clearReceived();
    EXPECT_EQ(COSAPI_FPModule_WriteSN(ctx_, nullptr, nullptr, 0), ARGUMENTBAD);
    EXPECT_TRUE(engine().received().empty());
}

TEST_F(SerialModule, LoaderSwitchIsWrittenWithoutWaitingForAnAnswer) {
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    engine().clearReceived();
    EXPECT_EQ(COSAPI_FPModule_ToLoader(ctx_, nullptr, 0, 0), OK);
    ASSERT_TRUE(engine().waitForReceived(1, std::chrono::seconds(2)));
    const auto received = engine().received();
    EXPECT_EQ(received[0].code, 0xFD);
    const auto guard = ModuleSettings::loaderGuard();
    EXPECT_EQ(received[0].data, Bytes(guard.begin(), guard.end()));
    EXPECT_EQ(engine().mode(), modulesim::ModuleMode::Loader);
}

TEST_F(SerialModule, SelfTestsOfTheSerialFamily) {
    ASSERT_EQ(connect(kModuleCOSType, &settings_), OK);
    TestAPI* test = ctx_->instance->testAPI();
    ASSERT_NE(test, nullptr);
    // The module's feature flags call for the validity check.
    engine().clearReceived();
    EXPECT_EQ(test->checkDeviceValid(ctx_->handle, nullptr), COMMAND_INVALID);
    ASSERT_EQ(codesOf(engine().received()), (std::vector<uint8_t>{0x08}));
    engine().clearReceived();
    EXPECT_EQ(test->testSM4(ctx_->handle, nullptr, 7), COMMAND_INVALID);
    ASSERT_EQ(codesOf(engine().received()), (std::vector<uint8_t>{0xFE}));
    EXPECT_EQ(engine().received()[0].data, Bytes{0x01});
    EXPECT_EQ(test->writeIndexFile(ctx_->handle, nullptr, 0, 0, nullptr), NOT_SUPPORTED);
}

TEST_F(SerialModule, RawModuleCoreSendsOnlyWhatItIsGiven) {
    ASSERT_EQ(connect(kPureCOSType, &settings_), OK);
    EXPECT_TRUE(engine().received().empty());
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x10, &info), NOT_SUPPORTED);
    EXPECT_EQ(ctx_->instance->fpAPI(), nullptr);

    // 0xA9 as a module frame without its CRC; the reply frame comes back
    // without its CRC.
    const uint8_t request[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    size_t length = 0;
    ASSERT_EQ(COSAPI_SendCommand(ctx_, nullptr, request, sizeof request, nullptr, &length), OK);
    const std::string version = "V1.0.9_01|";
    ASSERT_EQ(length, 8u + 1u + version.size());
    std::vector<uint8_t> reply(length);
    ASSERT_EQ(COSAPI_SendCommand(ctx_, nullptr, request, sizeof request, reply.data(), &length), OK);
    EXPECT_EQ(reply[8], 0x00);
    EXPECT_EQ(std::string(reply.begin() + 9, reply.end()), version);
    size_t small = length - 1;
    EXPECT_EQ(COSAPI_SendCommand(ctx_, nullptr, request, sizeof request, reply.data(), &small), BUFFER_TOO_SMALL);
    EXPECT_EQ(small, length - 1);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx_, nullptr, 3, request, sizeof request, reply.data(), &length), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx_, nullptr, 1, nullptr, 0, reply.data(), &length), BASEAPI_INVALID);
}

struct SlowAnswerCase {
    const char* name;
    simtty::Delivery delivery;
    uint32_t rc;
};

// The caller's time-out of each read in the row below. Each part of a slow
// answer comes well inside it, so that a device held up on a crowded
// machine still falls inside; the whole answer comes past it.
constexpr int kEachReadMs = 1000;

// Noise trickling in a byte at a time for seconds, 100 ms apart, then the
// answer.
simtty::Delivery NoiseTrickle() { return simtty::Trickled(Bytes(20, 0x55)); }

// The sync bytes a little over half the caller's time-out after the
// request, the rest as long again later: each read within the time-out,
// the whole answer not.
simtty::Delivery AnswerOverTwoPauses() {
    simtty::Delivery delivery;
    delivery.lateMs = kEachReadMs * 11 / 20;
    delivery.pauseAfter = 4;
    delivery.pauseMs = kEachReadMs * 11 / 20;
    return delivery;
}

// The sync bytes at once, the rest only after three times the caller's
// time-out: a read whose bytes do not come within it.
simtty::Delivery StalledAfterTheSyncBytes() {
    simtty::Delivery delivery;
    delivery.pauseAfter = 4;
    delivery.pauseMs = 3 * kEachReadMs;
    return delivery;
}

// Each read of an answer (each byte of the sync search, the header, the
// body) waits up to the caller's time-out of its own: an answer whose parts
// each come within it is read whole, however long it takes in all; a read
// whose bytes do not come within it ends the command.
TEST_F(SerialModule, EachReadOfTheAnswerHasTheCallersTimeOut) {
    const SlowAnswerCase cases[] = {
        {"NoiseTrickle", NoiseTrickle(), OK},
        {"AnswerOverTwoPauses", AnswerOverTwoPauses(), OK},
        {"AnswerStalledAfterItsSyncBytes", StalledAfterTheSyncBytes(), DEV_TIMEOUT},
    };
    _cosDeviceContext settings = settings_;
    settings.timeoutValid = 1;
    settings.timeout = kEachReadMs;
    // 0xA9 as a module frame without its CRC.
    const uint8_t request[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    ASSERT_EQ(connect(kPureCOSType, &settings), OK);
    uint8_t healthy[64];
    size_t healthyLength = sizeof healthy;
    ASSERT_EQ(COSAPI_SendCommand(ctx_, &settings, request, sizeof request, healthy, &healthyLength), OK);
    disconnect();
    size_t answers = 1;
    for (const SlowAnswerCase& c : cases) {
        ASSERT_EQ(connect(kPureCOSType, &settings), OK);
        module_->deliverNext(c.delivery);
        uint8_t reply[64];
        size_t length = sizeof reply;
        const auto start = std::chrono::steady_clock::now();
        const uint32_t rc = COSAPI_SendCommand(ctx_, &settings, request, sizeof request, reply, &length);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // A stalled read gives up after its own limit, before the rest comes.
        EXPECT_EQ(rc, c.rc) << c.name << " after " << took.count() << " ms";
        if (rc == OK) {
            EXPECT_EQ(Bytes(reply, reply + length), Bytes(healthy, healthy + healthyLength)) << c.name;
        }
        // The answer is out before the next connection drops what is left.
        ASSERT_TRUE(module_->waitForAnswers(++answers, 10000)) << c.name;
        disconnect();
    }
    ASSERT_EQ(connect(kPureCOSType, &settings), OK);
    uint8_t reply[64];
    size_t length = sizeof reply;
    EXPECT_EQ(COSAPI_SendCommand(ctx_, &settings, request, sizeof request, reply, &length), OK);
}

}  // namespace
