// Once a command went wrong on a USB connection (its answer came after the
// caller gave up or ran past the host's room), the commands after it still
// each get their own answer: the vendor-class
// transport and the HID report-train exchange, through the exchange objects
// and the real transports over libusb, against the simulated module and
// fingerprint key on the emulated bus. Every device answers four commands
// with four different replies, so a reply handed to the wrong command shows.
#include <gtest/gtest.h>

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
#include "sim/hidkey/FingerKey.h"
#include "sim/module/ModuleEngine.h"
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
};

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
        return lateanswers::SendModuleCommand(exchange, handle, &settings, &param, kModuleCommands[i], reply);
    }
    void arm(Fault fault) override {
        if (fault == Fault::Late) usb.answerNextLate(kLateBy);
        // Past the transport's whole receive room.
        if (fault == Fault::OverLong) usb.answerNextOverLong(102400);
    }
    usbsim::Device& device() override { return usb.device(); }

private:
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
        return lateanswers::SendModuleCommand(exchange, handle, &settings, &param, kModuleCommands[i], reply);
    }
    void arm(Fault fault) override { ArmReports(module.reports(), fault); }
    usbsim::Device& device() override { return module.device(); }

private:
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

class LateAndStrayAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(LateAndStrayAnswers, EachLaterCommandGetsItsOwnAnswer) {
    const Case& c = GetParam();
    std::unique_ptr<Rig> rig = c.rig();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // A new connection took what already waited, with one read that found
    // nothing.
    const int atConnect = rig->device().Counters().discards;
    EXPECT_EQ(atConnect, 1);
    // The replies of the four commands while the connection is in step.
    std::vector<Bytes> own(kModuleCommands.size());
    for (size_t i = 0; i < own.size(); ++i) ASSERT_EQ(rig->send(i, &own[i]), OK) << i;
    for (size_t i = 1; i < own.size(); ++i) ASSERT_NE(own[i], own[i - 1]);
    // A connection in step never waits for answers that do not come.
    EXPECT_EQ(rig->device().Counters().discards, atConnect);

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

}  // namespace
