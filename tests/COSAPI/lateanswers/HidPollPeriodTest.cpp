// The read that drops what already waits before a HID command lasts one
// polling period of the interrupt IN endpoint as Linux schedules it, and
// 1 ms more for the host's first poll of the new transfer: the connection
// takes the period from the bInterval its device declares, read at the bus
// speed (high speed on the emulated bus: 2^(bInterval-1) microframes of
// 125 us for 1 to 16; 0 as 8 ms; above 16 as a full-speed value, 32 as
// 32 ms, 255 as 128 ms). A healthy command on a connection that never owed
// makes exactly one discarded IN transfer: counted from the command's start,
// its discard comes no sooner than the period and the millisecond, and the
// emulated device, which notes how long the transfer stood, sees it stand no
// longer than that and some slack.
#include <gtest/gtest.h>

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
// Room above the read's own length for a loaded machine: the emulated
// device holds each empty reap 5 ms, and the read can end only after one.
constexpr milliseconds kSlack{100};

// One HID device on a connection of its own whose IN endpoint declares the
// given bInterval.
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
    explicit ModulePeriodRig(uint8_t bInterval) : link(kCallerTimeoutMs, 2, bInterval) {}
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
    explicit KeyPeriodRig(uint8_t bInterval)
        : reports(link.testbed(),
                  usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0901, 1, 2, 64)
                      .WithInterval(usbsim::kHidInEndpoint, bInterval),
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

struct PeriodCase {
    const char* name;
    std::function<std::unique_ptr<PeriodRig>(uint8_t)> rig;
    uint8_t bInterval;
    milliseconds period;  // as Linux schedules the endpoint at high speed
};

void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name; }

template <typename T>
std::function<std::unique_ptr<PeriodRig>(uint8_t)> Make() {
    return [](uint8_t bInterval) { return std::make_unique<T>(bInterval); };
}

class TheHidDropRead : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TheHidDropRead, LastsOnePollingPeriodOfTheDeclaredIntervalAndOneMillisecond) {
    const PeriodCase& c = GetParam();
    std::unique_ptr<PeriodRig> rig = c.rig(c.bInterval);
    ASSERT_TRUE(rig->connected());
    // A connection's first command reads for 10 ms at least: the second one
    // shows the period alone.
    ASSERT_EQ(rig->send(0), OK);
    const size_t before = rig->device().DiscardedInTimes(usbsim::kHidInEndpoint).size();
    const std::chrono::steady_clock::time_point commandStart = std::chrono::steady_clock::now();
    ASSERT_EQ(rig->send(1), OK);

    const std::vector<std::chrono::microseconds> stood = rig->device().DiscardedInTimes(usbsim::kHidInEndpoint);
    ASSERT_EQ(stood.size(), before + 1) << "one drop read, nothing else given up";
    RecordProperty("drop_read_us", std::to_string(stood.back().count()));
    // The read's limit runs from libusb's submit, which comes after the
    // command starts and reaches the device later still on a loaded machine:
    // counted from the command's start its discard can only come later.
    const auto discarded = rig->device().DiscardedInAt(usbsim::kHidInEndpoint).back() - commandStart;
    EXPECT_GE(discarded, c.period + milliseconds(1)) << "bInterval " << int(c.bInterval);
    EXPECT_LE(stood.back(), c.period + milliseconds(1) + kSlack) << "bInterval " << int(c.bInterval);
}

INSTANTIATE_TEST_SUITE_P(
    HighSpeed, TheHidDropRead,
    ::testing::Values(PeriodCase{"HidModuleZero", Make<ModulePeriodRig>(), 0, milliseconds(8)},
                      PeriodCase{"HidModuleSeven", Make<ModulePeriodRig>(), 7, milliseconds(8)},
                      PeriodCase{"HidModuleThirteen", Make<ModulePeriodRig>(), 13, milliseconds(512)},
                      PeriodCase{"HidModuleThirtyTwo", Make<ModulePeriodRig>(), 32, milliseconds(32)},
                      PeriodCase{"HidModule255", Make<ModulePeriodRig>(), 255, milliseconds(128)},
                      PeriodCase{"HidKeyZero", Make<KeyPeriodRig>(), 0, milliseconds(8)},
                      PeriodCase{"HidKeySeven", Make<KeyPeriodRig>(), 7, milliseconds(8)},
                      PeriodCase{"HidKeyThirteen", Make<KeyPeriodRig>(), 13, milliseconds(512)},
                      PeriodCase{"HidKeyThirtyTwo", Make<KeyPeriodRig>(), 32, milliseconds(32)},
                      PeriodCase{"HidKey255", Make<KeyPeriodRig>(), 255, milliseconds(128)}),
    [](const ::testing::TestParamInfo<PeriodCase>& param) { return std::string(param.param.name); });

}  // namespace
