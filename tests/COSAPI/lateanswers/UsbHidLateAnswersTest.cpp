// Once a command went wrong on a USB connection (its answer came after the
// caller gave up, ran past or filled the host's room, or a reply the
// exchange refused came first), the commands after it still each get their
// own answer, and a refused reply costs the next command a short quiet, not
// a window: the vendor-class transport and the HID report-train exchange,
// through the exchange objects and the real transports over libusb, against
// the simulated module and fingerprint keys on the emulated bus. Connecting
// makes no transfer. Every device answers four commands with four different
// replies, so a reply handed to the wrong command shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "COSAPI/lateanswers/LinkCommands.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "Protocols/ProtocalParam_HIDLegacyKey.h"
#include "Protocols/ProtocalParam_WBFKey.h"
#include "sim/hid/HidReportDevice.h"
#include "sim/hid/ReportTrain.h"
#include "sim/hidkey/FingerKey.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/ModuleFrame.h"
#include "sim/module/VendorTagAdapter.h"
#include "sim/module/hid/HidModule.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/UsbSimTestbed.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// The caller's limit, and how long after the command a late answer comes.
constexpr uint64_t kCallerTimeoutMs = 200;
constexpr auto kLateBy = 600ms;

// Module commands with replies of their own: firmware version, product
// information, enrolment press count, module data.
const Bytes kModuleCommands = {0xA9, 0xA7, 0xB7, 0xFC};
// Key APDUs with replies of their own: device information, serial, state
// word, and an instruction the key refuses.
const std::vector<Bytes> kKeyApdus = {
    {0x80, 0x30, 0x00, 0x00}, {0x80, 0x39, 0x00, 0x00}, {0x80, 0x3A, 0x00, 0x00}, {0x80, 0x00, 0x00, 0x00}};

// How the device goes wrong on the first command.
enum class Fault {
    Late,           // answers after the caller's time-out
    OverLong,       // answers with more bytes than the host reads for it
    // A reply the exchange refuses is the whole answer.
    Refused,
    // A reply the exchange refuses, then the real answer kRefusedGap later.
    RefusedThenAnswer,
    // A module frame of ten bytes without payload, then the real answer.
    ShortFrameThenAnswer,
    // The answer fills the host's whole room of 102,400 bytes exactly.
    FillsRoom,
};

// The gap between a refused reply and the answer behind it.
constexpr auto kRefusedGap = 150ms;
// The vendor-class transport's receive room.
constexpr size_t kVendorRoom = 102400;

// A module answer frame whose CRC is off: the exchange refuses it.
Bytes BadCrcFrame() { return modulesim::ModuleFrame::build({0x00}, false, true); }
// A module frame without payload: ten bytes.
Bytes FrameWithoutPayload() { return modulesim::ModuleFrame::build({}, false); }

// The reports of an answer in the 64-byte "TRVX" trains on channel C0.
void QueueTrainBeforeAnswer(hidsim::HidReportDevice& reports, const Bytes& answer) {
    for (Bytes& report : hidsim::ReportTrain(hidsim::TrainFormat{}).cut(answer)) {
        reports.queueBeforeAnswer(std::move(report));
    }
}

// The first command's fault, played by a device of report trains.
void ArmReports(hidsim::HidReportDevice& reports, Fault fault) {
    if (fault == Fault::Late) reports.answerNextLate(kLateBy);
    if (fault == Fault::OverLong) reports.answerNextOverLong(16);
}

// One device on one transport, behind the exchange object that drives it.
class Rig {
public:
    virtual ~Rig() {
        if (handle != nullptr) DeviceIo_DisConnect_Ex(handle, nullptr);
    }
    // Command i of the device's four; the reply with its status.
    virtual uint32_t send(size_t i, Bytes* reply) = 0;
    virtual void arm(Fault fault) = 0;
    virtual usbsim::Device& device() = 0;
    // From now on the commands give no time-out of their own: the
    // transport's default (10 s) holds.
    void dropCallerTimeOut() { settings.timeoutValid = 0; }
    // Module rigs send their commands as frames they head themselves
    // (answered with the frame, refused with ARGUMENTBAD when too short).
    virtual void sendHeadedFrames() {}

protected:
    void connect(uint32_t devType, const std::string& path) {
        DeviceIoEnumRecord record{};
        record.devType = devType;
        std::snprintf(record.path, sizeof record.path, "%s", path.c_str());
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
    }

    usbsim::Testbed testbed;
    DeviceIoHandle* handle = nullptr;
    _cosDeviceContext settings = [] {
        _cosDeviceContext s{};
        s.timeoutValid = 1;
        s.timeout = kCallerTimeoutMs;
        return s;
    }();
};

// The module on the vendor-class transport (0x9c6d:0x7081, device type 117).
class VendorModuleRig : public Rig {
public:
    VendorModuleRig() { connect(117, usb.pathName()); }
    uint32_t send(size_t i, Bytes* reply) override {
        ProtocalParam_WBFKey param;
        if (headedFrames) {
            return lateanswers::SendModuleFrame(exchange, handle, &settings, &param, kModuleCommands[i], reply);
        }
        return lateanswers::SendModuleCommand(exchange, handle, &settings, &param, kModuleCommands[i], reply);
    }
    void arm(Fault fault) override {
        using modulesim::VendorTagAdapter;
        if (fault == Fault::Late) usb.answerNextLate(kLateBy);
        // Past the transport's whole receive room.
        if (fault == Fault::OverLong) usb.answerNextOverLong(kVendorRoom);
        if (fault == Fault::Refused || fault == Fault::RefusedThenAnswer) {
            usb.answerNextAfterJunk(VendorTagAdapter::frame(BadCrcFrame()));
        }
        if (fault == Fault::Refused) usb.loseNextAnswer();
        if (fault == Fault::RefusedThenAnswer) usb.answerNextLate(kRefusedGap);
        if (fault == Fault::ShortFrameThenAnswer) usb.answerNextAfterJunk(VendorTagAdapter::frame(FrameWithoutPayload()));
        if (fault == Fault::FillsRoom) usb.answerNextFillingTo(kVendorRoom);
    }
    usbsim::Device& device() override { return usb.device(); }
    void sendHeadedFrames() override { headedFrames = true; }

private:
    bool headedFrames = false;
    modulesim::ModuleEngine engine{modulesim::ModuleConfig::kvz7081()};
    modulesim::UsbModule usb{testbed, engine};
    BaseAPIEx_WBFKey exchange;
};

// The module on the HID transport (0x7e4b:0x0f01, device type 29): module
// frames in 64-byte report trains on channel C0, with a trailing report.
class HidModuleRig : public Rig {
public:
    HidModuleRig() {
        connect(29, module.pathName());
        const std::string name = module.pathName();
        exchange.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name.c_str()), name.size());
    }
    uint32_t send(size_t i, Bytes* reply) override {
        ProtocalParam_HIDKey param;
        if (headedFrames) {
            return lateanswers::SendModuleFrame(exchange, handle, &settings, &param, kModuleCommands[i], reply);
        }
        return lateanswers::SendModuleCommand(exchange, handle, &settings, &param, kModuleCommands[i], reply);
    }
    void arm(Fault fault) override {
        ArmReports(module.reports(), fault);
        if (fault == Fault::ShortFrameThenAnswer) QueueTrainBeforeAnswer(module.reports(), FrameWithoutPayload());
    }
    usbsim::Device& device() override { return module.device(); }
    void sendHeadedFrames() override { headedFrames = true; }

private:
    bool headedFrames = false;
    modulesim::ModuleEngine engine{modulesim::ModuleConfig::kvz7081()};
    modulesim::HidModule module{testbed, engine};
    BaseAPIEx_HIDKey exchange;
};

// A first-generation key (0x7e4b:0x0803, device type 45): F1/F2 reports of
// 255 bytes, no channel byte, so nothing filters a stray report out.
class LegacyKeyRig : public Rig {
public:
    LegacyKeyRig() { connect(45, reports.pathName()); }
    uint32_t send(size_t i, Bytes* reply) override {
        ProtocalParam_HIDLegacyKey param;
        return lateanswers::SendBytes(exchange, handle, &settings, &param, kKeyApdus[i], std::nullopt, reply);
    }
    void arm(Fault fault) override { ArmReports(reports, fault); }
    usbsim::Device& device() override { return reports.device(); }

private:
    hidkeysim::FingerKey key{hidkeysim::KeyConfig{}};
    hidsim::HidReportDevice reports{testbed,
                                    usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0803, 1, 2, 255),
                                    hidsim::TrainFormat::Legacy(),
                                    [this](const Bytes& apdu) { return std::optional<Bytes>(key.handle(apdu)); }};
    BaseAPIEx_HIDKey exchange;
};

// The HID fingerprint key (0x7e4b:0x0901, device type 10): APDUs in 64-byte
// "TRVX" trains on channel C0; each answer is the data, then the status word.
class FingerKeyRig : public Rig {
public:
    FingerKeyRig() { connect(10, reports.pathName()); }
    uint32_t send(size_t i, Bytes* reply) override {
        ProtocalParam_HIDKey param;
        return lateanswers::SendApdu(exchange, handle, &settings, &param, kKeyApdus[i], reply);
    }
    void arm(Fault fault) override {
        ArmReports(reports, fault);
        // One byte: no status word to read, so the exchange refuses it.
        if (fault == Fault::Refused) oneByteNext = true;
        if (fault == Fault::RefusedThenAnswer) {
            QueueTrainBeforeAnswer(reports, kOneByte);
            reports.answerNextLate(kRefusedGap);
        }
    }
    usbsim::Device& device() override { return reports.device(); }

private:
    const Bytes kOneByte{0x90};
    std::atomic<bool> oneByteNext{false};
    hidkeysim::FingerKey key{hidkeysim::KeyConfig{}};
    hidsim::HidReportDevice reports{testbed, usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0901, 1, 2, 64),
                                    hidsim::TrainFormat{}, [this](const Bytes& apdu) {
                                        Bytes answer = key.handle(apdu);
                                        return std::optional<Bytes>(oneByteNext.exchange(false) ? kOneByte : answer);
                                    }};
    BaseAPIEx_HIDKey exchange;
};

struct Case {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
    Fault fault;
    size_t faulted;            // the command the device answers wrongly
    uint32_t faultedResult;    // what that command returns
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

template <typename T>
std::function<std::unique_ptr<Rig>()> Make() {
    return [] { return std::make_unique<T>(); };
}

// Connecting makes no transfer: the device saw nothing, in or out, between
// the connect and the first command.
void ExpectNoTransferSinceConnect(usbsim::Device& device) {
    const usbsim::DeviceCounters counters = device.Counters();
    EXPECT_EQ(counters.inServed, 0) << "IN transfers answered at connect";
    EXPECT_EQ(counters.discards, 0) << "IN transfers given up at connect";
    EXPECT_TRUE(device.OutTransfers().empty()) << "OUT transfers at connect";
}

class LateAndStrayAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(LateAndStrayAnswers, EachLaterCommandGetsItsOwnAnswer) {
    const Case& c = GetParam();
    std::unique_ptr<Rig> rig = c.rig();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    ExpectNoTransferSinceConnect(rig->device());
    // The replies of the four commands while the connection is in step.
    std::vector<Bytes> own(kModuleCommands.size());
    ASSERT_EQ(rig->send(0, &own[0]), OK);
    // Whatever the first command dropped before it was written, a
    // connection in step never waits for answers that do not come.
    const int afterFirst = rig->device().Counters().discards;
    for (size_t i = 1; i < own.size(); ++i) ASSERT_EQ(rig->send(i, &own[i]), OK) << i;
    for (size_t i = 1; i < own.size(); ++i) ASSERT_NE(own[i], own[i - 1]);
    EXPECT_EQ(rig->device().Counters().discards, afterFirst);

    rig->arm(c.fault);
    const usbsim::DeviceCounters before = rig->device().Counters();
    Bytes reply;
    EXPECT_EQ(rig->send(c.faulted, &reply), c.faultedResult);
    if (c.faultedResult == OK) {
        EXPECT_EQ(reply, own[c.faulted]);
    }
    if (c.fault == Fault::Late) {
        // The caller's limit held: one read, given up, and nothing served.
        const usbsim::DeviceCounters after = rig->device().Counters();
        EXPECT_EQ(after.inServed, before.inServed);
        EXPECT_EQ(after.discards, before.discards + 1);
        // The answer is now waiting in the pipe.
        std::this_thread::sleep_for(kLateBy);
    }

    for (size_t n = 1; n <= 3; ++n) {
        const size_t i = (c.faulted + n) % own.size();
        reply.clear();
        ASSERT_EQ(rig->send(i, &reply), OK) << "command " << i;
        EXPECT_EQ(reply, own[i]) << "command " << i;
    }
    // What was left was read away once, by one read more that found
    // nothing; the connection was in step again after that.
    const int givenUp = c.fault == Fault::Late ? 1 : 0;
    EXPECT_EQ(rig->device().Counters().discards, before.discards + givenUp + 1);
}

INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, LateAndStrayAnswers,
    ::testing::Values(Case{"VendorClassLate", Make<VendorModuleRig>(), Fault::Late, 0, DEV_TIMEOUT},
                      Case{"VendorClassOverLong", Make<VendorModuleRig>(), Fault::OverLong, 0, OK},
                      Case{"HidModuleLate", Make<HidModuleRig>(), Fault::Late, 0, DEV_TIMEOUT},
                      Case{"HidKeyLate", Make<LegacyKeyRig>(), Fault::Late, 0, DEV_TIMEOUT},
                      Case{"HidKeyOverLong", Make<LegacyKeyRig>(), Fault::OverLong, 0, OK}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Without a time-out of the caller's, a reply the exchange refused (short
// replies refused as bad arguments among them) or an answer that filled the
// host's room says the device is answering: what it still sends comes soon.
// The next command, answered at once, gets its own answer within a second,
// not after a window of twice the transport's 10 s; an answer 150 ms behind
// the refused reply is still dropped, and every later command gets its own.
struct RefusedCase {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
    Fault fault;
    uint32_t faultedResult;
    bool headedFrames;  // module commands as frames the caller heads
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

constexpr auto kWithinASecond = 1000ms;

class AfterARefusedReply : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(AfterARefusedReply, TheNextCommandsGetTheirOwnAnswersWithinASecond) {
    const RefusedCase& c = GetParam();
    std::unique_ptr<Rig> rig = c.rig();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    rig->dropCallerTimeOut();
    if (c.headedFrames) rig->sendHeadedFrames();
    std::vector<Bytes> own(kModuleCommands.size());
    for (size_t i = 0; i < own.size(); ++i) ASSERT_EQ(rig->send(i, &own[i]), OK) << i;
    for (size_t i = 1; i < own.size(); ++i) ASSERT_NE(own[i], own[i - 1]);

    rig->arm(c.fault);
    Bytes reply;
    const uint32_t faulted = rig->send(0, &reply);
    EXPECT_EQ(faulted, c.faultedResult);
    if (faulted == OK) {
        EXPECT_EQ(reply, own[0]);
    }
    for (size_t round = 0; round < 2; ++round) {
        for (size_t i = round == 0 ? 1 : 0; i < own.size(); ++i) {
            reply.clear();
            const auto sent = std::chrono::steady_clock::now();
            ASSERT_EQ(rig->send(i, &reply), OK) << "command " << i << ", round " << round;
            const auto took = std::chrono::steady_clock::now() - sent;
            EXPECT_EQ(reply, own[i]) << "command " << i << ", round " << round;
            if (round == 0 && i == 1) {
                EXPECT_LT(took, kWithinASecond)
                    << "the first command after the fault took "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, AfterARefusedReply,
    ::testing::Values(
        RefusedCase{"VendorClassRefused", Make<VendorModuleRig>(), Fault::Refused, RECEIVE_DATA_INVALID, false},
        RefusedCase{"HidKeyOneByte", Make<FingerKeyRig>(), Fault::Refused, RECEIVE_DATA_INVALID, false},
        RefusedCase{"VendorClassRefusedThenAnswer", Make<VendorModuleRig>(), Fault::RefusedThenAnswer,
                    RECEIVE_DATA_INVALID, false},
        RefusedCase{"HidKeyOneByteThenAnswer", Make<FingerKeyRig>(), Fault::RefusedThenAnswer, RECEIVE_DATA_INVALID,
                    false},
        RefusedCase{"VendorClassShortFrameThenAnswer", Make<VendorModuleRig>(), Fault::ShortFrameThenAnswer,
                    ARGUMENTBAD, true},
        RefusedCase{"HidModuleShortFrameThenAnswer", Make<HidModuleRig>(), Fault::ShortFrameThenAnswer, ARGUMENTBAD,
                    true},
        RefusedCase{"VendorClassFillsTheRoom", Make<VendorModuleRig>(), Fault::FillsRoom, OK, false}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return std::string(param.param.name); });

}  // namespace
