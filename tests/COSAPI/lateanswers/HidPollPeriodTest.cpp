// The read that drops what already waits before a HID command lasts one
// polling period of the interrupt IN endpoint as Linux schedules it, and
// 1 ms more for the host's first poll of the new transfer: the connection
// takes the period from the bInterval its device declares, read at the bus
// speed the device runs at (at high speed 2^(bInterval-1) microframes of
// 125 us for 1 to 16, 0 as 8 ms, above 16 as a full-speed value, 32 as
// 32 ms, 255 as 128 ms; at full and low speed bInterval frames of 1 ms, 0 as
// 10, rounded down to a power of two of at most 128 frames). A healthy
// command on a connection that never owed makes exactly one discarded IN
// transfer. Counted from the command's start, which comes before libusb
// starts the read's clock, its discard comes no sooner than the period and
// the millisecond; a crowded machine can only make it later, and seldom does
// so for every one of several commands, so the soonest of them shows the
// read's limit: within the period, the millisecond and a room smaller than
// what a longer reading of the interval would add.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "COSAPI/lateanswers/LinkCommands.h"
#include "COSAPI/lateanswers/UsbLinks.h"
#include "COSCommon.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "sim/hid/HidReportDevice.h"
#include "sim/hidkey/FingerKey.h"
#include "sim/usb/UsbSimDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

constexpr uint64_t kCallerTimeoutMs = 300;
// Room above the soonest discard: the emulated device holds each empty reap
// 5 ms, and a read can end only after one. It stays below the 127 ms that
// the 128 ms periods would gain read as 255 ms.
constexpr milliseconds kRoom{100};

// One HID device on a connection of its own, at the given bus speed, whose
// IN endpoint declares the given bInterval.
class PeriodRig {
public:
    virtual ~PeriodRig() = default;
    // One healthy command of the device's own.
    virtual uint32_t send(size_t i) = 0;
    virtual usbsim::Device& device() = 0;
    virtual bool connected() const = 0;
};

// The module behind HID report trains (0x7e4b:0x0f01, device type 29).
class ModulePeriodRig : public PeriodRig {
public:
    ModulePeriodRig(const std::string& speed, uint8_t bInterval) : link(kCallerTimeoutMs, 2, bInterval, speed) {}
    uint32_t send(size_t i) override {
        static const Bytes kCodes = {0xA9, 0xA7};
        Bytes reply;
        return link.sendCommand(kCodes[i % kCodes.size()], &reply);
    }
    usbsim::Device& device() override { return link.device(); }
    bool connected() const override { return link.connected(); }

private:
    lateanswers::HidModuleLink link;
};

// The HID fingerprint key (0x7e4b:0x0901, device type 10).
class KeyPeriodRig : public PeriodRig {
public:
    KeyPeriodRig(const std::string& speed, uint8_t bInterval)
        : reports(link.testbed(),
                  usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0901, 1, 2, 64)
                      .WithInterval(usbsim::kHidInEndpoint, bInterval)
                      .WithSpeed(speed),
                  hidsim::TrainFormat{}, [this](const Bytes& apdu) { return std::optional<Bytes>(key.handle(apdu)); }) {
        link.connect(10, reports.pathName());
    }
    uint32_t send(size_t i) override {
        static const std::vector<Bytes> kApdus = {{0x80, 0x30, 0x00, 0x00}, {0x80, 0x39, 0x00, 0x00}};
        ProtocalParam_HIDKey param;
        Bytes reply;
        return lateanswers::SendApdu(exchange, link.handle(), link.settings(), &param, kApdus[i % kApdus.size()],
                                     &reply);
    }
    usbsim::Device& device() override { return reports.device(); }
    bool connected() const override { return link.connected(); }

private:
    lateanswers::DeviceLink link{kCallerTimeoutMs};
    BaseAPIEx_HIDKey exchange;
    hidkeysim::FingerKey key{hidkeysim::KeyConfig{}};
    hidsim::HidReportDevice reports;
};

using MakeRig = std::function<std::unique_ptr<PeriodRig>(const std::string&, uint8_t)>;

struct PeriodCase {
    const char* name;
    MakeRig rig;
    const char* speed;
    uint8_t bInterval;
    milliseconds period;  // as Linux schedules the endpoint at that speed
    // The healthy commands whose drop reads the row times.
    size_t commands = 6;
};

void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name; }

template <typename T>
MakeRig Make() {
    return [](const std::string& speed, uint8_t bInterval) { return std::make_unique<T>(speed, bInterval); };
}

class TheHidDropRead : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TheHidDropRead, LastsOnePollingPeriodOfTheDeclaredIntervalAndOneMillisecond) {
    const PeriodCase& c = GetParam();
    std::unique_ptr<PeriodRig> rig = c.rig(c.speed, c.bInterval);
    ASSERT_TRUE(rig->connected());
    // A connection's first command reads for 10 ms at least: the later ones
    // show the period alone.
    ASSERT_EQ(rig->send(0), OK);
    std::chrono::microseconds soonest = std::chrono::microseconds::max();
    std::string discards;
    for (size_t i = 1; i <= c.commands; ++i) {
        const size_t before = rig->device().DiscardedInTimes(usbsim::kHidInEndpoint).size();
        const std::chrono::steady_clock::time_point commandStart = std::chrono::steady_clock::now();
        ASSERT_EQ(rig->send(i), OK) << "command " << i;

        const std::vector<std::chrono::microseconds> stood = rig->device().DiscardedInTimes(usbsim::kHidInEndpoint);
        ASSERT_EQ(stood.size(), before + 1) << "one drop read, nothing else given up, command " << i;
        const auto discarded = std::chrono::duration_cast<std::chrono::microseconds>(
            rig->device().DiscardedInAt(usbsim::kHidInEndpoint).back() - commandStart);
        EXPECT_GE(discarded, c.period + milliseconds(1)) << "bInterval " << int(c.bInterval) << ", command " << i;
        soonest = std::min(soonest, discarded);
        discards += (discards.empty() ? "" : " ") + std::to_string(discarded.count());
    }
    RecordProperty("drop_reads_us", discards);
    EXPECT_LE(soonest, c.period + milliseconds(1) + kRoom)
        << "bInterval " << int(c.bInterval) << ", discards after the commands' start (us): " << discards;
}

INSTANTIATE_TEST_SUITE_P(
    BusSpeeds, TheHidDropRead,
    ::testing::Values(
        PeriodCase{"HidModuleZero", Make<ModulePeriodRig>(), usbsim::kHighSpeed, 0, milliseconds(8)},
        PeriodCase{"HidModuleSeven", Make<ModulePeriodRig>(), usbsim::kHighSpeed, 7, milliseconds(8)},
        PeriodCase{"HidModuleThirteen", Make<ModulePeriodRig>(), usbsim::kHighSpeed, 13, milliseconds(512)},
        PeriodCase{"HidModuleThirtyTwo", Make<ModulePeriodRig>(), usbsim::kHighSpeed, 32, milliseconds(32)},
        PeriodCase{"HidModule255", Make<ModulePeriodRig>(), usbsim::kHighSpeed, 255, milliseconds(128)},
        PeriodCase{"HidKeyZero", Make<KeyPeriodRig>(), usbsim::kHighSpeed, 0, milliseconds(8)},
        PeriodCase{"HidKeySeven", Make<KeyPeriodRig>(), usbsim::kHighSpeed, 7, milliseconds(8)},
        PeriodCase{"HidKeyThirteen", Make<KeyPeriodRig>(), usbsim::kHighSpeed, 13, milliseconds(512)},
        PeriodCase{"HidKeyThirtyTwo", Make<KeyPeriodRig>(), usbsim::kHighSpeed, 32, milliseconds(32)},
        PeriodCase{"HidKey255", Make<KeyPeriodRig>(), usbsim::kHighSpeed, 255, milliseconds(128)},
        PeriodCase{"FullSpeedHidModule255", Make<ModulePeriodRig>(), usbsim::kFullSpeed, 255, milliseconds(128)},
        PeriodCase{"FullSpeedHidKey255", Make<KeyPeriodRig>(), usbsim::kFullSpeed, 255, milliseconds(128)},
        PeriodCase{"FullSpeedHidKeyTen", Make<KeyPeriodRig>(), usbsim::kFullSpeed, 10, milliseconds(8)},
        PeriodCase{"FullSpeedHidKeyZero", Make<KeyPeriodRig>(), usbsim::kFullSpeed, 0, milliseconds(8)},
        PeriodCase{"LowSpeedHidModuleThirteen", Make<ModulePeriodRig>(), usbsim::kLowSpeed, 13, milliseconds(8)}),
    [](const ::testing::TestParamInfo<PeriodCase>& param) { return std::string(param.param.name); });

}  // namespace
