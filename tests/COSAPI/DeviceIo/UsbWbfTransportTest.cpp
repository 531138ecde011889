// The vendor-class USB transport through the real libusb against emulated
// devices on the far side of usbdevfs.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/USBWBF.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"

using namespace std::chrono_literals;
using usbsim::Bytes;
using usbsim::DeviceDescription;

namespace {

constexpr uint32_t kTypeCommon80 = 106;
constexpr uint32_t kTypeCommon160 = 117;
constexpr uint32_t kTypeMochQmr = 48;

// The module plays: every OUT transfer is answered by one IN transfer
// holding "R" followed by what came.
void AnswerEcho(usbsim::Device& device, std::chrono::milliseconds delay = {}) {
    device.SetOutHandler([delay](usbsim::Device& dev, uint8_t, const Bytes& data) {
        Bytes answer{'R'};
        answer.insert(answer.end(), data.begin(), data.end());
        dev.QueueIn(0x81, answer, delay);
        return usbsim::OutResult::Accept();
    });
}

_deviceContext Context(uint32_t mode, uint64_t timeoutMs) {
    _deviceContext ctx{};
    ctx.mode = mode;
    ctx.timeoutValid = timeoutMs != 0 ? 1 : 0;
    ctx.timeout = timeoutMs;
    return ctx;
}

// The limit of a command that is meant to run out, and one far past any
// hold-up of the caller's thread, for commands the device answers at once:
// a thread held past its limit inside the transfer gets a time-out from
// libusb even when the answer came meanwhile.
constexpr uint64_t kRunsOutMs = 60;
constexpr uint64_t kFarPastAHoldMs = 5000;

class UsbWbfTransport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testbed.InMockEnvironment()); }
    void TearDown() override {
        for (DeviceIoHandle* handle : handles) DeviceIo_DisConnect_Ex(handle, nullptr);
    }

    DeviceIoHandle* Connect(uint32_t type, const std::string& path, uint32_t* result = nullptr) {
        DeviceIoEnumRecord record{};
        record.devType = type;
        std::snprintf(record.path, sizeof record.path, "%s", path.c_str());
        DeviceIoHandle* handle = nullptr;
        const uint32_t rc = DeviceIo_Connect_Ex(&record, nullptr, &handle);
        if (result != nullptr) *result = rc;
        if (rc == DeviceIoRet::OK) handles.push_back(handle);
        return handle;
    }

    void Disconnect(DeviceIoHandle* handle) {
        ASSERT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
        handles.erase(std::find(handles.begin(), handles.end(), handle));
    }

    uint32_t Exchange(DeviceIoHandle* handle, const _deviceContext* ctx, const Bytes& in, Bytes* out,
                      uint32_t room = 1024) {
        out->assign(room, 0);
        uint32_t outLen = room;
        const uint32_t rc = DeviceIo_SendCmd_Ex(handle, ctx, in.data(), static_cast<uint32_t>(in.size()), out->data(),
                                                &outLen);
        out->resize(std::min(outLen, room));
        return rc;
    }

    // A first-model module on a bus of the case's own, for the cases that
    // exchange: what an earlier case left owed on its path is not waited for
    // or dropped here.
    usbsim::Device& PlugCommon80() {
        return testbed.AddDevice(DeviceDescription::VendorBulk(0x7e4b, 0x1055, usbsim::FreshBus(), 2));
    }

    usbsim::Testbed testbed;
    std::vector<DeviceIoHandle*> handles;
};

DeviceDescription Common80(uint8_t bus, uint8_t address, uint16_t product = 0x1055) {
    return DeviceDescription::VendorBulk(0x7e4b, product, bus, address);
}

// ---------------------------------------------------------------- enumeration

TEST_F(UsbWbfTransport, EnumerationFindsExactlyTheVendorClassDevices) {
    testbed.AddDevice(Common80(1, 2));
    testbed.AddDevice(Common80(1, 4, 0x802a));                       // inside the 0x8020..0x802f range
    testbed.AddDevice(DeviceDescription::VendorBulk(0x9c6d, 0x7081, 3, 7));  // the second module model
    // The same ids on a HID interface only: not a vendor-class device.
    DeviceDescription hidOnly = Common80(1, 5);
    hidOnly.interfaces[0].altSettings[0].interfaceClass = 0x03;
    testbed.AddDevice(hidOnly);
    // 0f09 answers on a HID interface 0 and a vendor-class interface 1.
    DeviceDescription twoInterfaces = DeviceDescription::VendorBulk(0x7e4b, 0x0f09, 2, 3);
    twoInterfaces.interfaces[0].altSettings[0].interfaceClass = 0x03;
    usbsim::InterfaceDescription vendor = twoInterfaces.interfaces[0];
    vendor.number = 1;
    vendor.altSettings[0].interfaceClass = 0xFF;
    vendor.altSettings[0].endpoints = {{0x02, usbsim::kEpBulk, 64, 0}, {0x82, usbsim::kEpBulk, 64, 0}};
    twoInterfaces.interfaces.push_back(vendor);
    testbed.AddDevice(twoInterfaces);
    testbed.AddDevice(DeviceDescription::VendorBulk(0x1234, 0x5678, 1, 9));  // a stranger

    DeviceIoEnumRecord records[64];
    uint32_t count = 64;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::OK);
    std::set<std::pair<uint32_t, std::string>> vendorClass;
    std::set<uint32_t> vendorTypes;
#define USBWBF_TYPE(type, name) vendorTypes.insert(type);
    USBWBF_ENUMERATORS(USBWBF_TYPE)
#undef USBWBF_TYPE
    for (uint32_t i = 0; i < count; ++i) {
        if (vendorTypes.count(records[i].devType) != 0) vendorClass.insert({records[i].devType, records[i].path});
    }
    EXPECT_EQ(vendorClass, (std::set<std::pair<uint32_t, std::string>>{{kTypeCommon80, "0001:0002:00"},
                                                                       {kTypeCommon80, "0001:0004:00"},
                                                                       {kTypeCommon160, "0003:0007:00"},
                                                                       {kTypeMochQmr, "0002:0003:01"}}));
}

TEST_F(UsbWbfTransport, EnumeratorOutputFollowsTheBufferConvention) {
    testbed.AddDevice(Common80(1, 2));
    testbed.AddDevice(Common80(1, 3, 0x1056));
    const char expected[] = "0001:0002:00\0" "0001:0003:00\0";  // and the closing NUL
    uint32_t size = 0;
    uint32_t count = 0;
    ASSERT_EQ(USBWBF_EnumDevice_Common80_Ex(nullptr, nullptr, &size, &count), DeviceIoRet::OK);
    EXPECT_EQ(size, sizeof expected);
    EXPECT_EQ(count, 2u);

    char small[8];
    size = sizeof small;
    EXPECT_EQ(USBWBF_EnumDevice_Common80_Ex(nullptr, small, &size, &count), DeviceIoRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(size, sizeof expected);
    EXPECT_EQ(count, 2u);

    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    size = sizeof buffer;
    ASSERT_EQ(USBWBF_EnumDevice_Common80_Ex(nullptr, buffer, &size, &count), DeviceIoRet::OK);
    ASSERT_EQ(size, sizeof expected);
    // Two names of 12 characters, each with its NUL, then one more NUL; the
    // order is the bus's.
    const std::set<std::string> names{std::string(buffer), std::string(buffer + 13)};
    EXPECT_EQ(names, (std::set<std::string>{"0001:0002:00", "0001:0003:00"}));
    EXPECT_EQ(buffer[26], '\0');

    EXPECT_EQ(USBWBF_EnumDevice_Common80_Ex(nullptr, buffer, nullptr, &count), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(USBWBF_EnumDevice_Common80_Ex(nullptr, buffer, &size, nullptr), DeviceIoRet::ARGUMENTBAD);
}

TEST_F(UsbWbfTransport, EnumerationOverABusWithoutMatchesIsEmpty) {
    testbed.AddDevice(DeviceDescription::VendorBulk(0x1234, 0x5678, 1, 2));
    char buffer[64];
    uint32_t size = sizeof buffer;
    uint32_t count = 99;
    ASSERT_EQ(USBWBF_EnumDevice_Common160_Ex(nullptr, buffer, &size, &count), DeviceIoRet::OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(count, 0u);
}

// ----------------------------------------------------------------- connection

TEST_F(UsbWbfTransport, ConnectRefusesNamesWithoutAVendorClassInterface) {
    uint32_t rc = 0;
    EXPECT_EQ(Connect(kTypeCommon80, "0001:0002:00", &rc), nullptr);
    EXPECT_EQ(rc, DeviceIoRet::UNKOWN);  // empty bus

    testbed.AddDevice(Common80(1, 2));
    DeviceDescription hidOnly = Common80(1, 3);
    hidOnly.interfaces[0].altSettings[0].interfaceClass = 0x03;
    testbed.AddDevice(hidOnly);
    DeviceDescription noBulkIn = Common80(1, 4);
    noBulkIn.interfaces[0].altSettings[0].endpoints = {{0x01, usbsim::kEpBulk, 64, 0}, {0x81, usbsim::kEpInterrupt, 8, 1}};
    testbed.AddDevice(noBulkIn);
    for (const char* path : {"0001:0002:01", "0001:0003:00", "0001:0004:00", "0001:0002:0", "1:2:0"}) {
        EXPECT_EQ(Connect(kTypeCommon80, path, &rc), nullptr) << path;
        EXPECT_EQ(rc, DeviceIoRet::UNKOWN) << path;
    }
    void* transport = reinterpret_cast<void*>(1);
    EXPECT_EQ(USBWBF_Connect_Ex(nullptr, nullptr, &transport), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(USBWBF_Connect_Ex("", nullptr, &transport), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(USBWBF_Connect_Ex("0001:0002:00", nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
}

TEST_F(UsbWbfTransport, ConnectDetachesABoundKernelDriverAndClaims) {
    DeviceDescription desc = Common80(1, 2);
    desc.interfaces[0].kernelDriver = "usbfp";
    auto& device = testbed.AddDevice(desc);
    ASSERT_NE(Connect(kTypeCommon80, "0001:0002:00"), nullptr);
    EXPECT_EQ(device.BoundDriver(0), "usbfs");
    EXPECT_EQ(device.Counters().detaches, 1);
    EXPECT_EQ(device.Counters().claims, 1);
}

TEST_F(UsbWbfTransport, EntryPointsRefuseNullHandles) {
    Bytes out(8);
    uint32_t outLen = 8;
    EXPECT_EQ(USBWBF_SendCmd_Ex(nullptr, nullptr, out.data(), 1, out.data(), &outLen), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(USBWBF_DisConnect_Ex(nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(USBWBF_Reset_Ex(nullptr, nullptr, nullptr, nullptr), DeviceIoRet::OK);
}

// ------------------------------------------------------------------- exchange

TEST_F(UsbWbfTransport, WriteThenReadWithoutContext) {
    auto& device = PlugCommon80();
    AnswerEcho(device);
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    const Bytes frame{'T', 'R', 'V', 'X', 0xC0, 0x00, 0x04, 0x80, 0x30, 0x00, 0x00};
    Bytes reply;
    ASSERT_EQ(Exchange(handle, nullptr, frame, &reply), DeviceIoRet::OK);
    Bytes expected{'R'};
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(reply, expected);
    ASSERT_EQ(device.OutTransfers().size(), 1u);
    EXPECT_EQ(device.OutTransfers()[0].data, frame);
    EXPECT_EQ(device.OutTransfers()[0].endpoint, 0x01);
    EXPECT_EQ(DeviceIo_Reset_Ex(handle, nullptr, nullptr, nullptr), DeviceIoRet::OK);
}

TEST_F(UsbWbfTransport, ModesWriteOnlyAndReadOnly) {
    auto& device = PlugCommon80();
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    const _deviceContext writeOnly = Context(kDevCtxModeWriteOnly, kFarPastAHoldMs);
    const Bytes command{1, 2, 3, 4};
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &writeOnly, command.data(), 4, nullptr, nullptr), DeviceIoRet::OK);
    EXPECT_EQ(device.WaitingInTransfers(0x81), 0u);  // nothing read
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &writeOnly, nullptr, 4, nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);

    // A read-only call sends nothing; an answer larger than the caller's
    // buffer is refused with the length it needs.
    const _deviceContext readOnly = Context(kDevCtxModeReadOnly, kFarPastAHoldMs);
    device.QueueIn(0x81, Bytes(200, 0x5A));
    Bytes out(64);
    uint32_t outLen = 64;
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &readOnly, nullptr, 0, out.data(), &outLen), DeviceIoRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(outLen, 200u);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &readOnly, nullptr, 0, nullptr, &outLen), DeviceIoRet::ARGUMENTBAD);
    device.QueueIn(0x81, {9, 8, 7});
    outLen = 64;
    ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &readOnly, nullptr, 0, out.data(), &outLen), DeviceIoRet::OK);
    EXPECT_EQ(outLen, 3u);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(device.OutTransfers().size(), 1u);

    // Write then read needs all three buffers.
    const _deviceContext both = Context(0, 200);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &both, command.data(), 4, nullptr, &outLen), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &both, nullptr, 4, out.data(), &outLen), DeviceIoRet::ARGUMENTBAD);
}

// How long after the command a late answer comes: well past kRunsOutMs.
constexpr auto kLateBy = 200ms;

// The device's record shows a host held up past its limit until the late
// answer was there: it asked for the answer only once it was ready, or it
// asked nothing from before its limit ran out until the answer came. Such a
// host never saw its limit pass first, and rightly takes the answer (or
// still finds its time up).
bool HostHeldUntilTheAnswer(const usbsim::Device& device, size_t servedBefore, uint64_t limitMs) {
    const std::vector<usbsim::InServed> served = device.ServedIn(0x81);
    return std::any_of(served.begin() + static_cast<std::ptrdiff_t>(std::min(servedBefore, served.size())),
                       served.end(), [limitMs](const usbsim::InServed& in) {
                           return in.urbErrno == 0 && in.length > 0 &&
                                  (in.submittedAt >= in.readyAt ||
                                   in.hostAskedAt < in.submittedAt + std::chrono::milliseconds(limitMs));
                       });
}

TEST_F(UsbWbfTransport, DeviceFaultsGiveTransportCodesAndFreeTheLock) {
    auto& device = PlugCommon80();
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    DeviceIoHandle* second = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(second, nullptr);
    const _deviceContext runsOut = Context(0, kRunsOutMs);
    const _deviceContext answeredAtOnce = Context(0, kFarPastAHoldMs);
    Bytes reply;

    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint32_t expected;
        size_t outTransfers;  // a failed write with nothing sent is tried once more
        bool timesOut;        // the command's limit runs out
        bool late;            // an answer comes after the limit
    };
    const Case cases[] = {
        {"OUT stall", [&] { device.SetOutHandler([](usbsim::Device&, uint8_t, const Bytes&) { return usbsim::OutResult::Stall(); }); },
         DeviceIoRet::COMMUNICATE_FAIL, 2, false, false},
        {"OUT silence", [&] { device.SetOutHandler([](usbsim::Device&, uint8_t, const Bytes&) { return usbsim::OutResult::Silence(); }); },
         DeviceIoRet::TIMEOUT, 2, true, false},
        {"OUT I/O error", [&] { device.SetOutHandler([](usbsim::Device&, uint8_t, const Bytes&) { return usbsim::OutResult::Fail(EPROTO); }); },
         DeviceIoRet::COMMUNICATE_FAIL, 2, false, false},
        {"IN stall", [&] { device.SetOutHandler([](usbsim::Device& d, uint8_t, const Bytes&) { d.QueueInStall(0x81); return usbsim::OutResult::Accept(); }); },
         DeviceIoRet::COMMUNICATE_FAIL, 1, false, false},
        {"IN silence", [&] { device.SetOutHandler(nullptr); }, DeviceIoRet::TIMEOUT, 1, true, false},
        {"late answer", [&] { AnswerEcho(device, kLateBy); }, DeviceIoRet::TIMEOUT, 1, true, true},
    };
    for (const Case& c : cases) {
        device.ClearOutTransfers();
        device.ClearIn(0x81);
        c.arrange();
        const size_t servedBefore = device.ServedIn(0x81).size();
        const uint32_t rc = Exchange(handle, c.timesOut ? &runsOut : &answeredAtOnce, {0x11, 0x22}, &reply);
        if (c.late && HostHeldUntilTheAnswer(device, servedBefore, kRunsOutMs)) {
            EXPECT_TRUE(rc == DeviceIoRet::OK || rc == c.expected) << c.name << ": " << rc;
            if (rc == DeviceIoRet::OK) {
                EXPECT_EQ(reply, (Bytes{'R', 0x11, 0x22})) << c.name;
            }
        } else {
            EXPECT_EQ(rc, c.expected) << c.name;
        }
        EXPECT_EQ(device.OutTransfers().size(), c.outTransfers) << c.name;
        // The path's lock is free again: the other connection gets through.
        device.ClearIn(0x81);
        AnswerEcho(device);
        EXPECT_EQ(Exchange(second, &answeredAtOnce, {0x33}, &reply), DeviceIoRet::OK) << c.name;
        EXPECT_EQ(reply, (Bytes{'R', 0x33})) << c.name;
    }
}

// Without a time-out of the caller's a silent device still gives the path
// lock up: the transport's default limit ends the wait.
TEST_F(UsbWbfTransport, ASilentDeviceWithoutATimeOutEndsTheExchangeAtTheDefaultLimit) {
    auto& device = PlugCommon80();
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    DeviceIoHandle* second = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(second, nullptr);
    Bytes reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange(handle, nullptr, {0x44}, &reply), DeviceIoRet::TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kDevCtxDefaultTimeoutMs));
    AnswerEcho(device);
    const _deviceContext ctx = Context(0, kFarPastAHoldMs);
    EXPECT_EQ(Exchange(second, &ctx, {0x45}, &reply), DeviceIoRet::OK);
    EXPECT_EQ(reply, (Bytes{'R', 0x45}));
}

TEST_F(UsbWbfTransport, AnAnswerInTimeArrivesAfterItsDelay) {
    auto& device = PlugCommon80();
    AnswerEcho(device, 40ms);
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    const _deviceContext ctx = Context(0, kFarPastAHoldMs);
    Bytes reply;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Exchange(handle, &ctx, {0x42}, &reply), DeviceIoRet::OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 35ms);
    EXPECT_EQ(reply, (Bytes{'R', 0x42}));
}

TEST_F(UsbWbfTransport, APartialWriteIsFinishedOrFailsWithoutResendingItsPrefix) {
    auto& device = PlugCommon80();
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    const _deviceContext answeredAtOnce = Context(kDevCtxModeWriteOnly, kFarPastAHoldMs);
    const _deviceContext runsOut = Context(kDevCtxModeWriteOnly, kRunsOutMs);
    const Bytes frame{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

    // The device takes three bytes, then the rest.
    std::atomic<int> calls{0};
    device.SetOutHandler([&](usbsim::Device&, uint8_t, const Bytes&) {
        return calls++ == 0 ? usbsim::OutResult::Partial(3) : usbsim::OutResult::Accept();
    });
    ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &answeredAtOnce, frame.data(), 10, nullptr, nullptr), DeviceIoRet::OK);
    Bytes received;
    for (const auto& out : device.OutTransfers()) received.insert(received.end(), out.data.begin(), out.data.begin() + out.accepted);
    EXPECT_EQ(received, frame);

    // The device takes three bytes, then times out: the frame is not sent
    // again from its start. A caller held past the limit inside the first
    // transfer finds that one ended by its limit too and rightly sends no
    // more: that try shows nothing of the rest and is made again.
    constexpr int kTries = 3;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        device.ClearOutTransfers();
        calls = 0;
        device.SetOutHandler([&](usbsim::Device&, uint8_t, const Bytes&) {
            return calls++ == 0 ? usbsim::OutResult::Partial(3) : usbsim::OutResult::Silence();
        });
        EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &runsOut, frame.data(), 10, nullptr, nullptr), DeviceIoRet::TIMEOUT);
        const auto outs = device.OutTransfers();
        ASSERT_GE(outs.size(), 1u);
        EXPECT_EQ(outs[0].data, frame);
        if (outs.size() == 1) continue;
        ASSERT_EQ(outs.size(), 2u);
        EXPECT_EQ(outs[1].data, Bytes(frame.begin() + 3, frame.end()));
        return;
    }
    GTEST_SKIP() << "in all " << kTries << " tries the first transfer's limit ran out before its end was seen";
}

TEST_F(UsbWbfTransport, ADeviceThatLeavesMidExchangeFailsItAndFreesTheLock) {
    auto& device = PlugCommon80();
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    DeviceIoHandle* second = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(second, nullptr);
    std::thread unplug([&] {
        ASSERT_TRUE(device.WaitForWaitingIn(0x81, 1, 2s));
        testbed.RemoveDevice(device);
    });
    const _deviceContext ctx = Context(0, 3000);
    Bytes reply;
    EXPECT_EQ(Exchange(handle, &ctx, {1, 2, 3}, &reply), DeviceIoRet::COMMUNICATE_FAIL);
    unplug.join();
    // The other connection is not blocked by a lock left behind.
    EXPECT_EQ(Exchange(second, &ctx, {4}, &reply), DeviceIoRet::COMMUNICATE_FAIL);
    Disconnect(handle);
    Disconnect(second);
}

// ------------------------------------------------------------- shared lock

// Every exchange is one OUT transfer and one IN transfer. Under the path's
// lock an OUT transfer never arrives while an earlier exchange waits for its
// answer.
struct InterleaveWatch {
    std::atomic<int> outs{0};
    std::atomic<int> overlaps{0};
    void Attach(usbsim::Device& device) {
        device.SetOutHandler([this](usbsim::Device& dev, uint8_t, const Bytes& data) {
            if (dev.Counters().inServed != outs.load()) ++overlaps;
            ++outs;
            dev.QueueIn(0x81, data, 3ms);
            return usbsim::OutResult::Accept();
        });
    }
};

void Hammer(DeviceIoHandle* handle, uint8_t tag, int rounds, std::atomic<int>* failures) {
    const _deviceContext ctx = Context(0, kFarPastAHoldMs);
    for (int i = 0; i < rounds; ++i) {
        const Bytes in{tag, static_cast<uint8_t>(i)};
        Bytes out(16);
        uint32_t outLen = 16;
        if (DeviceIo_SendCmd_Ex(handle, &ctx, in.data(), 2, out.data(), &outLen) != DeviceIoRet::OK || outLen != 2 ||
            out[0] != tag || out[1] != static_cast<uint8_t>(i)) {
            ++*failures;
        }
    }
}

// Two connections exchanging at once, 15 rounds each; the failed rounds.
int HammerTogether(DeviceIoHandle* first, uint8_t firstTag, DeviceIoHandle* second, uint8_t secondTag) {
    std::atomic<int> failures{0};
    std::thread t1(Hammer, first, firstTag, 15, &failures);
    std::thread t2(Hammer, second, secondTag, 15, &failures);
    t1.join();
    t2.join();
    return failures.load();
}

TEST_F(UsbWbfTransport, TwoConnectionsToOnePathNeverInterleave) {
    auto& device = PlugCommon80();
    InterleaveWatch watch;
    watch.Attach(device);
    DeviceIoHandle* a = Connect(kTypeCommon80, device.PathName(0));
    DeviceIoHandle* b = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(HammerTogether(a, 0xA0, b, 0xB0), 0);
    EXPECT_EQ(watch.outs.load(), 30);
    EXPECT_EQ(watch.overlaps.load(), 0);
}

TEST_F(UsbWbfTransport, ThePathLockOutlivesTheDisconnectOfOneOfItsUsers) {
    auto& device = PlugCommon80();
    InterleaveWatch watch;
    watch.Attach(device);
    DeviceIoHandle* a = Connect(kTypeCommon80, device.PathName(0));
    DeviceIoHandle* b = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Disconnect(a);
    // A connection made now shares the lock that b still holds a share of.
    DeviceIoHandle* c = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(HammerTogether(b, 0xB0, c, 0xC0), 0);
    EXPECT_EQ(watch.overlaps.load(), 0);
}

// --------------------------------------------------------------- idle monitor

// The device's node files the client process holds open: a close (the idle
// monitor's) reaches no usbdevfs request, so the device sees it only here.
int NodeOpenFiles(const usbsim::Testbed& testbed, const usbsim::Device& device) {
    const std::filesystem::path node = std::filesystem::weakly_canonical(testbed.RootDir() + device.DevNode());
    int open = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code gone;  // a file closed meanwhile
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), gone);
        if (!gone && target == node) ++open;
    }
    return open;
}

// Waits until the client holds the node open no more; false when it still
// does after `limit`. The monitor closes within a period of the idle limit;
// a monitor a crowd held back closes later, and is waited for.
bool WaitForTheNodeClosed(const usbsim::Testbed& testbed, const usbsim::Device& device,
                          std::chrono::milliseconds limit) {
    const auto since = std::chrono::steady_clock::now();
    while (NodeOpenFiles(testbed, device) != 0) {
        if (std::chrono::steady_clock::now() - since > limit) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Far past the monitor's period and any idle limit the rows give.
constexpr auto kMonitorClosesWithin = 5s;

TEST_F(UsbWbfTransport, IdleMonitorClosesTheHandleAndTheNextExchangeReopens) {
    auto& device = PlugCommon80();
    AnswerEcho(device);
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    const int opensAtConnect = device.Counters().opens;
    ASSERT_EQ(NodeOpenFiles(testbed, device), 1);

    uint64_t idleMs = 50;
    _deviceContext suspend{};
    suspend.operation = kDevCtxOpSelectiveSuspend;
    suspend.operationParam = &idleMs;
    ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &suspend, nullptr, 0, nullptr, nullptr), DeviceIoRet::OK);
    EXPECT_TRUE(device.OutTransfers().empty());  // the request moves no data

    ASSERT_TRUE(WaitForTheNodeClosed(testbed, device, kMonitorClosesWithin))
        << "the handle stayed open " << std::chrono::duration_cast<std::chrono::seconds>(kMonitorClosesWithin).count()
        << " s past an idle limit of " << idleMs << " ms";
    EXPECT_EQ(device.Counters().opens, opensAtConnect);
    Bytes reply;
    const _deviceContext ctx = Context(0, kFarPastAHoldMs);
    ASSERT_EQ(Exchange(handle, &ctx, {0x01}, &reply), DeviceIoRet::OK);
    EXPECT_EQ(reply, (Bytes{'R', 0x01}));
    EXPECT_EQ(device.Counters().opens, opensAtConnect + 1);
    EXPECT_EQ(device.Counters().claims, 2);  // claimed again after the reopen
    Disconnect(handle);
}

TEST_F(UsbWbfTransport, ASecondSuspendRequestKeepsTheFirstLimit) {
    auto& device = PlugCommon80();
    AnswerEcho(device);
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    uint64_t longIdleMs = 60000;
    uint64_t shortIdleMs = 1;
    _deviceContext suspend{};
    suspend.operation = kDevCtxOpSelectiveSuspend;
    suspend.operationParam = &longIdleMs;
    ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &suspend, nullptr, 0, nullptr, nullptr), DeviceIoRet::OK);
    suspend.operationParam = &shortIdleMs;
    ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &suspend, nullptr, 0, nullptr, nullptr), DeviceIoRet::OK);
    const int opens = device.Counters().opens;
    std::this_thread::sleep_for(450ms);
    Bytes reply;
    const _deviceContext ctx = Context(0, kFarPastAHoldMs);
    ASSERT_EQ(Exchange(handle, &ctx, {0x02}, &reply), DeviceIoRet::OK);
    EXPECT_EQ(device.Counters().opens, opens);  // never closed
}

// The monitor closes the handle only once the limit has passed since the
// exchange before, so a step whose exchange ended sooner than the limit after
// the previous one began must find the handle still open. A crowd that held
// the test up longer leaves that step unjudged rather than failing it.
// Closing is judged after a gap of the limit and a monitor period with room
// to spare; a monitor that a crowd held back past that room may miss one try.
TEST_F(UsbWbfTransport, ASuspendRequestWithoutParameterUsesThreeHundredMs) {
    // A little below the 300 ms limit: the library counts whole milliseconds.
    constexpr auto kBelowLimit = 290ms;
    constexpr int kKeptStepsWanted = 4;
    constexpr int kKeptStepsCap = 20;
    constexpr int kCloseTries = 3;
    auto& device = PlugCommon80();
    AnswerEcho(device);
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    _deviceContext suspend{};
    suspend.operation = kDevCtxOpSelectiveSuspend;
    auto previousBegan = std::chrono::steady_clock::now();
    ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &suspend, nullptr, 0, nullptr, nullptr), DeviceIoRet::OK);
    const _deviceContext ctx = Context(0, kFarPastAHoldMs);
    Bytes reply;
    // Exchanges closer together than the limit keep the handle open.
    int kept = 0;
    for (int step = 0; step < kKeptStepsCap && kept < kKeptStepsWanted; ++step) {
        const int opens = device.Counters().opens;
        std::this_thread::sleep_for(100ms);
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(Exchange(handle, &ctx, {0x03}, &reply), DeviceIoRet::OK);
        const auto gap = std::chrono::steady_clock::now() - previousBegan;
        previousBegan = began;
        if (gap >= kBelowLimit) continue;
        ++kept;
        EXPECT_EQ(device.Counters().opens, opens)
            << "closed within " << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count() << " ms";
    }
    if (kept < kKeptStepsWanted) {
        GTEST_SKIP() << "only " << kept << " of " << kKeptStepsCap << " steps came within " << kBelowLimit.count()
                     << " ms of the one before: too few to judge";
    }
    bool reopened = false;
    for (int attempt = 0; attempt < kCloseTries && !reopened; ++attempt) {
        const int opens = device.Counters().opens;
        std::this_thread::sleep_for(650ms);
        ASSERT_EQ(Exchange(handle, &ctx, {0x04}, &reply), DeviceIoRet::OK);
        ASSERT_LE(device.Counters().opens, opens + 1);
        reopened = device.Counters().opens == opens + 1;
    }
    EXPECT_TRUE(reopened) << "the handle stayed open through " << kCloseTries << " idle gaps of 650 ms";
}

TEST_F(UsbWbfTransport, AHandleThatCannotBeReopenedFailsEachTransferButNotASuspendRequest) {
    auto& device = PlugCommon80();
    DeviceIoHandle* handle = Connect(kTypeCommon80, device.PathName(0));
    ASSERT_NE(handle, nullptr);
    uint64_t idleMs = 10;
    _deviceContext suspend{};
    suspend.operation = kDevCtxOpSelectiveSuspend;
    suspend.operationParam = &idleMs;
    ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &suspend, nullptr, 0, nullptr, nullptr), DeviceIoRet::OK);
    ASSERT_TRUE(WaitForTheNodeClosed(testbed, device, kMonitorClosesWithin));
    testbed.RemoveDevice(device);

    const _deviceContext ctx = Context(0, 200);
    Bytes reply;
    for (int attempt = 0; attempt < 2; ++attempt) {  // each exchange tries the open again
        EXPECT_EQ(Exchange(handle, &ctx, {0x01}, &reply), DeviceIoRet::COMMUNICATE_FAIL) << attempt;
    }
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &suspend, nullptr, 0, nullptr, nullptr), DeviceIoRet::OK);
    EXPECT_TRUE(device.OutTransfers().empty());
    Disconnect(handle);
}

// ------------------------------------------------------------- code table

TEST(UsbWbfCodes, LibusbResultsMapToTransportCodes) {
    const struct {
        int libusb;
        uint32_t code;
    } rows[] = {
        {LIBUSB_SUCCESS, DeviceIoRet::OK},
        {LIBUSB_ERROR_IO, DeviceIoRet::COMMUNICATE_FAIL},
        {LIBUSB_ERROR_INVALID_PARAM, DeviceIoRet::ARGUMENTBAD},
        {LIBUSB_ERROR_ACCESS, DeviceIoRet::PERMISSION_INVALID},
        {LIBUSB_ERROR_NO_DEVICE, DeviceIoRet::COMMUNICATE_FAIL},
        {LIBUSB_ERROR_NOT_FOUND, DeviceIoRet::COMMUNICATE_FAIL},
        {LIBUSB_ERROR_BUSY, DeviceIoRet::DEV_BUSY},
        {LIBUSB_ERROR_TIMEOUT, DeviceIoRet::TIMEOUT},
        {LIBUSB_ERROR_OVERFLOW, DeviceIoRet::UNKOWN},
        {LIBUSB_ERROR_PIPE, DeviceIoRet::COMMUNICATE_FAIL},
        {LIBUSB_ERROR_INTERRUPTED, DeviceIoRet::COMMUNICATE_FAIL},
        {LIBUSB_ERROR_NO_MEM, DeviceIoRet::HOST_MEMORY},
        {LIBUSB_ERROR_NOT_SUPPORTED, DeviceIoRet::CALL_NOT_SUPPORTED},
        {LIBUSB_ERROR_OTHER, DeviceIoRet::UNKOWN},
        {-13, DeviceIoRet::UNKOWN},
        {1, DeviceIoRet::UNKOWN},
    };
    for (const auto& row : rows) EXPECT_EQ(USBWBF_Inner_Ret_Libusb2DeviceIo(row.libusb), row.code) << row.libusb;
}

}  // namespace
