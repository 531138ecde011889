// The emulated-USB-device kit driven by plain libusb, as every transport of
// the library will drive it.
#include <gtest/gtest.h>
#include <libusb.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/usb/UsbSimTestbed.h"
#include "support/JoinOnExit.h"

using namespace std::chrono_literals;
using usbsim::Bytes;
using usbsim::DeviceDescription;

namespace {

// Milliseconds, the default of Write and Read. It suits transfers whose answer is queued
// beforehand or made by an out handler; tests about waiting pass their own value. It must not
// become 0, which libusb takes as no timeout, so that a missing answer would hang the test.
constexpr unsigned kShortTimeoutMs = 100;

// The testbed is a member, so it is built before SetUp and destroyed after TearDown: libusb's
// handle and context are closed while the emulated devices still exist. A test adds its devices,
// calls Open or Init, and then drives them through handle or ctx.
class UsbSimKit : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on to real USB
    // devices when the mock environment is not in place. TearDown still runs then, with handle and
    // ctx null.
    void SetUp() override {
        ASSERT_TRUE(usbsim::PreloadActive());
        ASSERT_TRUE(testbed.InMockEnvironment());
        ASSERT_TRUE(umockdev_in_mock_environment());
    }
    // The handle goes first, because libusb wants the handles of a context closed before
    // libusb_exit. Either pointer may be null: some tests never open a device, and a failed
    // assertion can end a test early.
    void TearDown() override {
        if (handle != nullptr) libusb_close(handle);
        if (ctx != nullptr) libusb_exit(ctx);
    }

    void Init() { ASSERT_EQ(libusb_init(&ctx), 0); }

    // Opens the device at bus:address with a fresh context.
    void Open(uint8_t bus, uint8_t address) {
        // A context the test made itself through Init is kept; a second one here would overwrite
        // the pointer and leave the first without an exit.
        if (ctx == nullptr) Init();
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        ASSERT_GE(n, 0);
        for (ssize_t i = 0; i < n; ++i) {
            // Bus and address identify the device, since Module gives its devices the same vendor
            // and product ids. With no match the handle stays null, which the last assertion of
            // this method reports.
            if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address) {
                ASSERT_EQ(libusb_open(list[i], &handle), 0);
            }
        }
        // The 1 drops the list's reference to each device. The opened handle holds a reference of
        // its own, so its device stays valid after the list is gone.
        libusb_free_device_list(list, 1);
        ASSERT_NE(handle, nullptr);
    }

    // Returns libusb's code instead of asserting, so that tests can expect errors too. The data is
    // taken by value because libusb wants a pointer to non-const bytes even for an OUT transfer.
    // The top bit of ep gives the direction: 0x01 is OUT, 0x81 is IN.
    int Write(uint8_t ep, Bytes data, int* done, unsigned timeout = kShortTimeoutMs) {
        return libusb_bulk_transfer(handle, ep, data.data(), static_cast<int>(data.size()), done, timeout);
    }
    // Offers a buffer of room bytes and then cuts it to what arrived. After any error *out is
    // empty, so an empty result alone does not tell a zero-length answer from a failure: check the
    // returned code as well.
    int Read(uint8_t ep, Bytes* out, unsigned timeout = kShortTimeoutMs, size_t room = 512) {
        out->assign(room, 0);
        int done = 0;
        const int rc = libusb_bulk_transfer(handle, ep, out->data(), static_cast<int>(room), &done, timeout);
        out->resize(rc == 0 ? static_cast<size_t>(done) : 0);
        return rc;
    }

    usbsim::Testbed testbed;
    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
};

// Two modules differ in bus and address alone. The index into interfaces and altSettings relies on
// VendorBulk having made the first of each; its endpoints are 0x01 OUT and 0x81 IN, which the
// tests below use.
DeviceDescription Module(uint8_t bus, uint8_t address) {
    DeviceDescription desc = DeviceDescription::VendorBulk(0x7e4b, 0x1055, bus, address);
    desc.manufacturer = "Trelvonix";
    desc.product = "Fingerprint module";
    desc.serialNumber = "SN0001";
    desc.interfaces[0].altSettings[0].name = "Vendor interface";
    return desc;
}

TEST_F(UsbSimKit, EnumerationShowsExactlyTheDescribedDevices) {
    DeviceDescription second = DeviceDescription::VendorBulk(0x9c6d, 0x7081, 3, 7);
    // Replaces the endpoints VendorBulk made. The loop below expects the same order in the
    // descriptors libusb reads: 0x02, 0x83, 0x84.
    second.interfaces[0].altSettings[0].endpoints = {{0x02, usbsim::kEpBulk, 512, 0}, {0x83, usbsim::kEpBulk, 512, 0},
                                                     {0x84, usbsim::kEpInterrupt, 8, 10}};
    testbed.AddDevice(Module(1, 2));
    testbed.AddDevice(second);
    Init();

    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    // Exactly two: a USB device of the machine that runs the test would make this fail if it
    // showed through the mock environment.
    ASSERT_EQ(n, 2);
    std::set<std::tuple<uint16_t, uint16_t, int, int>> seen;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        ASSERT_EQ(libusb_get_device_descriptor(list[i], &desc), 0);
        seen.insert({desc.idVendor, desc.idProduct, libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])});
        libusb_config_descriptor* config = nullptr;
        ASSERT_EQ(libusb_get_config_descriptor(list[i], 0, &config), 0);
        ASSERT_EQ(config->bNumInterfaces, 1);
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        EXPECT_EQ(alt.bInterfaceClass, 0xFF);
        if (desc.idVendor == 0x9c6d) {
            ASSERT_EQ(alt.bNumEndpoints, 3);
            EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x02);
            EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x83);
            EXPECT_EQ(alt.endpoint[1].wMaxPacketSize, 512);
            // The low two bits of bmAttributes hold the transfer type; the others are masked off.
            EXPECT_EQ(alt.endpoint[2].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_INTERRUPT);
        }
        libusb_free_config_descriptor(config);
    }
    libusb_free_device_list(list, 1);
    // A set, because the order of libusb's list does not matter here. A device listed twice would
    // still be noticed: with n at 2 the set would hold one entry instead of two.
    EXPECT_EQ(seen, (std::set<std::tuple<uint16_t, uint16_t, int, int>>{{0x7e4b, 0x1055, 1, 2}, {0x9c6d, 0x7081, 3, 7}}));
}

TEST_F(UsbSimKit, StringDescriptorsArriveThroughControlTransfers) {
    testbed.AddDevice(Module(1, 2));
    Open(1, 2);
    libusb_device_descriptor desc{};
    ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(handle), &desc), 0);
    unsigned char text[128];
    // The string indexes are read from the descriptors instead of being fixed here, so the test
    // checks that each index leads to its own text. Index 0 means no string, and libusb answers it
    // with an error, which the comparison with 0 catches.
    ASSERT_GT(libusb_get_string_descriptor_ascii(handle, desc.iManufacturer, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Trelvonix");
    ASSERT_GT(libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "SN0001");
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(handle), &config), 0);
    // Copied out before the configuration is freed, since the descriptor's memory goes with it.
    const uint8_t ifaceName = config->interface[0].altsetting[0].iInterface;
    libusb_free_config_descriptor(config);
    ASSERT_GT(libusb_get_string_descriptor_ascii(handle, ifaceName, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Vendor interface");
}

TEST_F(UsbSimKit, VendorControlRequestsGoToTheHandler) {
    auto& device = testbed.AddDevice(Module(1, 2));
    // Atomic because the handler runs on another thread than the test. The -1 lies outside the
    // 16-bit range of a setup value, so it cannot be mistaken for one that was received.
    std::atomic<int> seenValue{-1};
    device.SetControlHandler([&](usbsim::Device&, const usbsim::ControlSetup& setup, const Bytes&) {
        seenValue = setup.value;
        if (setup.request == 0x42) return usbsim::ControlResult::Data({1, 2, 3, 4, 5});
        return usbsim::ControlResult::Stall();
    });
    Open(1, 2);
    unsigned char buffer[4] = {};
    // 0xC0 is a vendor request to the device with data coming back. The handler offers five bytes
    // but the client asked for four, so four arrive and the last is 4; the fifth is cut off.
    EXPECT_EQ(libusb_control_transfer(handle, 0xC0, 0x42, 0x1234, 0, buffer, sizeof buffer, kShortTimeoutMs), 4);
    EXPECT_EQ(seenValue.load(), 0x1234);
    EXPECT_EQ(buffer[3], 4);
    // Any request but 0x42 gets a stall from the handler, which libusb reports as a pipe error.
    EXPECT_EQ(libusb_control_transfer(handle, 0xC0, 0x43, 0, 0, buffer, sizeof buffer, kShortTimeoutMs),
              LIBUSB_ERROR_PIPE);
}

TEST_F(UsbSimKit, BulkExchangeWithAnOutHandlerThatAnswers) {
    auto& device = testbed.AddDevice(Module(1, 2));
    device.SetOutHandler([](usbsim::Device& dev, uint8_t ep, const Bytes& data) {
        // The answer is the data reversed, {1, 2, 3} to {3, 2, 1}, so a plain echo would not pass.
        // It is queued before the handler returns Accept, so it is there when the client comes to
        // read.
        Bytes answer(data.rbegin(), data.rend());
        dev.QueueIn(0x81, answer);
        return usbsim::OutResult::Accept();
    });
    Open(1, 2);
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    int done = 0;
    ASSERT_EQ(Write(0x01, {1, 2, 3}, &done), 0);
    EXPECT_EQ(done, 3);
    Bytes reply;
    ASSERT_EQ(Read(0x81, &reply), 0);
    EXPECT_EQ(reply, (Bytes{3, 2, 1}));
    ASSERT_EQ(device.OutTransfers().size(), 1u);
    EXPECT_EQ(device.OutTransfers()[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(device.Counters().claims, 1);
}

TEST_F(UsbSimKit, AnAnswerFillsOnlyItsLengthOfTheClientsBuffer) {
    auto& device = testbed.AddDevice(Module(1, 2));
    Open(1, 2);
    device.QueueIn(0x81, {1, 2, 3});
    // The filler 0xEE does not occur in the answer, so 4096 - 3 = 4093 untouched bytes must
    // remain. The test calls libusb itself because Read clears its buffer first and trims it
    // afterwards, which would hide a write past the answer.
    Bytes buffer(4096, 0xEE);
    int done = 0;
    ASSERT_EQ(libusb_bulk_transfer(handle, 0x81, buffer.data(), static_cast<int>(buffer.size()), &done,
                                   kShortTimeoutMs),
              0);
    ASSERT_EQ(done, 3);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(std::count(buffer.begin() + 3, buffer.end(), 0xEE), 4093) << "as the kernel, nothing past the answer";
}

TEST_F(UsbSimKit, LargeTransfersTravelWhole) {
    auto& device = testbed.AddDevice(Module(1, 2));
    Bytes big(100000);
    // The low byte of i * 7 runs through all 256 values before it repeats, so a piece lost,
    // doubled or put in the wrong place shows, unless it is off by a multiple of 256 bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    device.QueueIn(0x81, big);
    Open(1, 2);
    Bytes reply;
    // The room, 200 packets of 512 bytes, is larger than the 100000 bytes queued, so the read has
    // to end at the answer's length and not at a full buffer.
    ASSERT_EQ(Read(0x81, &reply, kShortTimeoutMs, 102400), 0);
    EXPECT_EQ(reply, big);
    int done = 0;
    ASSERT_EQ(Write(0x01, big, &done), 0);
    EXPECT_EQ(done, 100000);
    const Bytes seen = device.OutTransfers().at(0).data;
    ASSERT_EQ(seen.size(), big.size());
    // Finds the first differing position, so a failure names one index instead of printing two
    // vectors of 100000 bytes. The sizes are asserted equal first, which keeps big[firstDiff] in
    // range.
    size_t firstDiff = 0;
    while (firstDiff < seen.size() && seen[firstDiff] == big[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, big.size());
}

TEST_F(UsbSimKit, AnAnswerLongerThanTheBufferComesInPieces) {
    auto& device = testbed.AddDevice(Module(1, 2));
    device.QueueIn(0x81, {1, 2, 3, 4, 5, 6});
    Open(1, 2);
    Bytes reply;
    // The first read takes four of the six bytes and the other two stay queued for the next read;
    // they are neither dropped nor reported as an overflow.
    ASSERT_EQ(Read(0x81, &reply, kShortTimeoutMs, 4), 0);
    EXPECT_EQ(reply, (Bytes{1, 2, 3, 4}));
    ASSERT_EQ(Read(0x81, &reply, kShortTimeoutMs, 4), 0);
    EXPECT_EQ(reply, (Bytes{5, 6}));
}

// Follows the interface's driver through a whole cycle: usbhid, none after the detach, usbfs while
// claimed, and usbhid again after release and attach. The order matters: a claim fails as busy
// while usbhid is bound, and the interface is released before the driver is attached again.
TEST_F(UsbSimKit, KernelDriverMustBeDetachedBeforeTheClaim) {
    DeviceDescription desc = Module(1, 2);
    desc.interfaces[0].kernelDriver = "usbhid";
    auto& device = testbed.AddDevice(desc);
    Open(1, 2);
    EXPECT_EQ(libusb_kernel_driver_active(handle, 0), 1);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_detach_kernel_driver(handle, 0), 0);
    EXPECT_EQ(device.BoundDriver(0), "");
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    EXPECT_EQ(device.BoundDriver(0), "usbfs");
    // A claim binds usbfs, yet libusb does not count usbfs as a kernel driver, so the answer is 0
    // although BoundDriver is not empty.
    EXPECT_EQ(libusb_kernel_driver_active(handle, 0), 0);
    ASSERT_EQ(libusb_release_interface(handle, 0), 0);
    ASSERT_EQ(libusb_attach_kernel_driver(handle, 0), 0);
    EXPECT_EQ(device.BoundDriver(0), "usbhid");
    const auto counters = device.Counters();
    EXPECT_EQ(counters.detaches, 1);
    EXPECT_EQ(counters.attaches, 1);
    EXPECT_EQ(counters.releases, 1);
}

TEST_F(UsbSimKit, AnInterfaceWithoutDriverHasNothingToDetach) {
    testbed.AddDevice(Module(1, 2));
    Open(1, 2);
    EXPECT_EQ(libusb_kernel_driver_active(handle, 0), 0);
    // Module names no kernel driver, so the detach reports not found rather than success. A client
    // that detaches without asking first has to accept this code.
    EXPECT_EQ(libusb_detach_kernel_driver(handle, 0), LIBUSB_ERROR_NOT_FOUND);
}

TEST_F(UsbSimKit, StallsEndTransfersWithPipeErrors) {
    auto& device = testbed.AddDevice(Module(1, 2));
    device.SetOutHandler([](usbsim::Device&, uint8_t, const Bytes&) { return usbsim::OutResult::Stall(); });
    // The stall is queued like an answer and waits for the next read of 0x81. The stall of the
    // write comes from the out handler instead, so the two directions are tested independently.
    device.QueueInStall(0x81);
    Open(1, 2);
    int done = 0;
    EXPECT_EQ(Write(0x01, {1}, &done), LIBUSB_ERROR_PIPE);
    Bytes reply;
    EXPECT_EQ(Read(0x81, &reply), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_clear_halt(handle, 0x81), 0);
    // One, because only 0x81 is cleared; the stalled write on 0x01 gets no clear-halt request.
    EXPECT_EQ(device.Counters().clearHalts, 1);
}

TEST_F(UsbSimKit, SilenceEndsInATimeOutAndTheTransferIsDiscarded) {
    auto& device = testbed.AddDevice(Module(1, 2));
    Open(1, 2);
    Bytes reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(0x81, &reply, 50), LIBUSB_ERROR_TIMEOUT);
    // The bound lies 5 ms under the 50 ms timeout, to leave room for rounding in the timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
    // On a timeout libusb cancels its transfer. If it stayed with the device, a later answer would
    // go to a read that nobody waits for any more.
    EXPECT_EQ(device.WaitingInTransfers(0x81), 0u);
    EXPECT_EQ(device.Counters().discards, 1);

    device.SetOutHandler([](usbsim::Device&, uint8_t, const Bytes&) { return usbsim::OutResult::Silence(); });
    int done = 0;
    EXPECT_EQ(Write(0x01, {1, 2}, &done, 50), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(done, 0);
    // The counter adds up over the whole test: one discard from the read above and one from this
    // write. Silence takes no bytes, so done stays 0.
    EXPECT_EQ(device.Counters().discards, 2);
}

TEST_F(UsbSimKit, LateAnswersArriveWhenTheyAreReady) {
    auto& device = testbed.AddDevice(Module(1, 2));
    Open(1, 2);
    device.QueueIn(0x81, {0xAA}, 30ms);
    Bytes reply;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Read(0x81, &reply, 1000), 0);
    // The clock starts after QueueIn, so part of the 30 ms delay may be over before it is
    // measured; hence the lower bound of 25 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
    EXPECT_EQ(reply, Bytes{0xAA});

    // Too late for this read: it times out and the answer waits for the next.
    device.QueueIn(0x81, {0xBB}, 150ms);
    EXPECT_EQ(Read(0x81, &reply, 40), LIBUSB_ERROR_TIMEOUT);
    // The 1000 ms cover the whole delay of 150 ms, even if none of it had passed during the read
    // that timed out. The discard of that read must not take the answer with it.
    ASSERT_EQ(Read(0x81, &reply, 1000), 0);
    EXPECT_EQ(reply, Bytes{0xBB});
}

// Counts how the kit answers reaps that find no finished transfer: at once or held back. The first
// part has each answer ready before its read, the second makes the client wait. The counters run
// on from one part to the next, so the last bound includes the first part.
TEST_F(UsbSimKit, EmptyReapsAreAnsweredAtOnceOnlyRightAfterATransferWasPickedUp) {
    auto& device = testbed.AddDevice(Module(1, 2));
    device.SetOutHandler([](usbsim::Device& dev, uint8_t, const Bytes& data) {
        dev.QueueIn(0x81, data);
        return usbsim::OutResult::Accept();
    });
    Open(1, 2);
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    constexpr int kExchanges = 10;
    for (int i = 0; i < kExchanges; ++i) {
        int done = 0;
        ASSERT_EQ(Write(0x01, {static_cast<uint8_t>(i)}, &done), 0);
        Bytes reply;
        ASSERT_EQ(Read(0x81, &reply), 0);
        EXPECT_EQ(reply, Bytes{static_cast<uint8_t>(i)});
    }
    // libusb reaps once more after each transfer it picks up; that reap finds
    // nothing and is answered at once, so no exchange waits.
    usbsim::DeviceCounters counters = device.Counters();
    EXPECT_EQ(counters.emptyReapsHeldBack, 0);
    EXPECT_GE(counters.emptyReapsAtOnce, 1);
    // Each exchange picks up two transfers, the write and the read, so ten exchanges allow at most
    // 20.
    EXPECT_LE(counters.emptyReapsAtOnce, 2 * kExchanges) << "at most one per transfer picked up";

    // While a transfer waits for its answer the client's reaps are held
    // back, never answered at once: waiting costs no spinning.
    device.QueueIn(0x81, {0xAA}, 40ms);
    Bytes reply;
    ASSERT_EQ(Read(0x81, &reply, 1000), 0);
    EXPECT_EQ(reply, Bytes{0xAA});
    counters = device.Counters();
    EXPECT_GE(counters.emptyReapsHeldBack, 1);
    // The delayed read adds one more transfer to pick up, which raises the bound from 20 to 21.
    EXPECT_LE(counters.emptyReapsAtOnce, 2 * kExchanges + 1);
}

TEST_F(UsbSimKit, AnswerFromAnotherThreadWhileTheClientWaits) {
    auto& device = testbed.AddDevice(Module(1, 2));
    Open(1, 2);
    std::thread player([&] {
        // Waits until the client's read has reached the device, so the answer comes during the
        // read and not before it. If this assertion fails, it leaves just the lambda; the read
        // then times out after its 1000 ms and the join does not hang.
        ASSERT_TRUE(device.WaitForWaitingIn(0x81, 1, 1s));
        device.QueueIn(0x81, {7, 7});
    });
    Bytes reply;
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is not yet joined,
    // and that ends the process.
    EXPECT_EQ(Read(0x81, &reply, 1000), 0);
    player.join();
    EXPECT_EQ(reply, (Bytes{7, 7}));
}

TEST_F(UsbSimKit, PartialWritesReportWhatWasTaken) {
    auto& device = testbed.AddDevice(Module(1, 2));
    device.SetOutHandler([](usbsim::Device&, uint8_t, const Bytes&) { return usbsim::OutResult::Partial(2); });
    Open(1, 2);
    int done = 0;
    // A write cut short still returns 0. Two of five bytes were taken, and done is the one place
    // where the client can see it.
    EXPECT_EQ(Write(0x01, {1, 2, 3, 4, 5}, &done), 0);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(device.OutTransfers().at(0).accepted, 2u);
}

TEST_F(UsbSimKit, RemovalWhileAReadWaitsEndsItWithNoDevice) {
    auto& device = testbed.AddDevice(Module(1, 2));
    Open(1, 2);
    std::thread unplug([&] {
        // The removal has to meet a read already in progress. The read's 2000 ms are longer than
        // this wait of 1 s, so the read does not time out before the device is pulled.
        ASSERT_TRUE(device.WaitForWaitingIn(0x81, 1, 1s));
        testbed.RemoveDevice(device);
    });
    Bytes reply;
    EXPECT_EQ(Read(0x81, &reply, 2000), LIBUSB_ERROR_NO_DEVICE);
    unplug.join();
    int done = 0;
    // The handle is still open and is closed in TearDown as usual; the device's going makes
    // transfers fail but does not free the handle.
    EXPECT_EQ(Write(0x01, {1}, &done), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(device.Present());

    // A fresh enumeration no longer lists it.
    libusb_context* other = nullptr;
    // A second context enumerates from the start, independently of what the first one still knows
    // through its open handle.
    ASSERT_EQ(libusb_init(&other), 0);
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(other, &list), 0);
    libusb_free_device_list(list, 1);
    libusb_exit(other);
}

// A device pulled out is gone for every client at once, while umockdev has
// yet to clear its sysfs folder away; one plugged in meanwhile is found.
TEST_F(UsbSimKit, PulledOutDeviceIsGoneBeforeItIsClearedAway) {
    // Set before the device is pulled out, and far longer than the checks below take, so the
    // folder is still there when they look for it.
    testbed.DelayClearing(60s);
    auto& leaving = testbed.AddDevice(Module(1, 2));
    testbed.PullOut(leaving);
    EXPECT_FALSE(leaving.Present());
    EXPECT_TRUE(std::filesystem::exists(testbed.RootDir() + leaving.SysPath())) << "cleared before its time";
    testbed.AddDevice(Module(1, 3));

    auto listed = testbed.RunChild({USBSIM_PROBE, "list"}, 10s);
    ASSERT_TRUE(listed.exited);
    // The whole output is compared, so a line for the device at address 2 would fail it too. The
    // child is one client and the context opened next, in this process, is another; both must see
    // the same.
    EXPECT_EQ(listed.output, "7e4b:1055 1 3\n");
    Init();
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    EXPECT_EQ(libusb_get_device_address(list[0]), 3);
    libusb_free_device_list(list, 1);
}

TEST_F(UsbSimKit, PulledOutDeviceIsClearedAwaySoon) {
    auto& leaving = testbed.AddDevice(Module(1, 2));
    const std::string folder = testbed.RootDir() + leaving.SysPath();
    // Shows that the path is right before anything is removed; with a wrong path the final check
    // would pass without testing anything.
    ASSERT_TRUE(std::filesystem::exists(folder));
    testbed.PullOut(leaving);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(UsbSimKit, ArrivalIsSeenByARunningClient) {
    Init();
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 0);
    libusb_free_device_list(list, 1);
    testbed.AddDevice(Module(1, 5));
    ssize_t n = 0;
    // The arrival reaches the running context through an event, at no fixed time, so the list is
    // polled: 200 rounds of 5 ms, about a second. A list is freed in each round, even an empty
    // one, because libusb allocates it all the same.
    for (int i = 0; i < 200 && n == 0; ++i) {
        n = libusb_get_device_list(ctx, &list);
        libusb_free_device_list(list, 1);
        if (n == 0) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(n, 1);
}

TEST_F(UsbSimKit, AChildProcessSeesAndDrivesTheDevices) {
    auto& device = testbed.AddDevice(Module(2, 9));
    DeviceDescription other = Module(1, 3);
    other.interfaces[0].kernelDriver = "usbfoo";
    testbed.AddDevice(other);
    device.SetOutHandler([](usbsim::Device& dev, uint8_t, const Bytes& data) {
        Bytes answer = data;
        answer.push_back(0x90);
        dev.QueueIn(0x81, answer);
        return usbsim::OutResult::Accept();
    });
    auto listed = testbed.RunChild({USBSIM_PROBE, "list"}, 10s);
    ASSERT_TRUE(listed.exited);
    EXPECT_EQ(listed.exitCode, 0);
    // Searched line by line, because the test does not rely on the order in which the child lists
    // its devices. The one with a kernel driver bound must be listed as well.
    EXPECT_NE(listed.output.find("7e4b:1055 2 9\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("7e4b:1055 1 3\n"), std::string::npos) << listed.output;

    auto exchanged = testbed.RunChild({USBSIM_PROBE, "xfer", "2", "9", "0x01", "0x81", "a1b2", "1000"}, 10s);
    ASSERT_TRUE(exchanged.exited);
    // The child sends a1 b2, the handler in this process appends 0x90, and the child prints the
    // three bytes it reads back. The child's transfers thus end at the Device object here, which
    // is why OutTransfers can show them.
    EXPECT_EQ(exchanged.output, "a1b290\n");
    EXPECT_EQ(device.OutTransfers().at(0).data, (Bytes{0xa1, 0xb2}));
}

TEST_F(UsbSimKit, AChildProcessSeesADeviceThatArrivesLater) {
    // RunChild blocks this thread until the child is done, so the device has to be plugged in from
    // another one. The delay gives the child time to start looking first.
    std::thread plug([&] {
        std::this_thread::sleep_for(100ms);
        testbed.AddDevice(Module(1, 4));
    });
    auto waited = testbed.RunChild({USBSIM_PROBE, "wait", "0x7e4b", "0x1055", "3000"}, 10s);
    plug.join();
    EXPECT_EQ(waited.output, "found\n");
}

// umockdev's sender of device events ends the test process when a client's
// event socket closes while an event is on its way to it; a client that
// opens and closes libusb for each enumeration (the library does) closes
// that socket each time unless a context stays open. It also ends it when a
// client's socket is full: a datagram socket holds about ten events
// (net.unix.max_dgram_qlen), and a client context a crowded machine holds
// up reads none, so the kit waits for room before each event. The devices
// come and go no faster than a module restarts, three events each move.
// Returns the moves made while the child ran `argv`.
size_t MoveDevicesWhileAChildRuns(usbsim::Testbed& testbed, const std::vector<std::string>& argv,
                                  usbsim::ChildResult* result, std::chrono::milliseconds movePause = 300ms) {
    // Cleared after the child's result has been stored; both loops below poll it, so the moves
    // stop soon after the child ends.
    std::atomic<bool> running{true};
    // A std::thread destroyed before it is joined ends the process. The normal way out joins by
    // hand below, which also makes *result complete for the caller; an exception from a move is
    // covered by joined.
    std::thread child([&] {
        *result = testbed.RunChild(argv, 60s);
        running = false;
    });
    // A move that gives up on a client held up for good throws: the row
    // fails with its reason once the child has ended.
    const m7081test::JoinOnExit joined(child);
    size_t moves = 0;
    // Seven buses with addresses 2 to 127 give 882 moves, none at a place used before. With the
    // shortest pause used here, 100 ms, they take over 88 s, longer than the child's limit of 60
    // s, so the places do not run out first.
    for (uint8_t bus = 1; running && bus < 8; ++bus) {
        for (uint8_t address = 2; running && address < 128; ++address) {
            testbed.RemoveDevice(testbed.AddDevice(Module(bus, address)));
            ++moves;
            std::this_thread::sleep_for(movePause);
        }
    }
    child.join();
    return moves;
}

TEST_F(UsbSimKit, DevicesComeAndGoWhileAChildOpensAndClosesLibusb) {
    usbsim::ChildResult churned;
    const size_t moves = MoveDevicesWhileAChildRuns(testbed, {USBSIM_PROBE, "churn", "10000"}, &churned);
    ASSERT_TRUE(churned.exited);
    EXPECT_EQ(churned.exitCode, 0);
    // rfind with position 0 looks at the very start alone, so this checks the prefix and leaves
    // what follows it open.
    EXPECT_EQ(churned.output.rfind("churned ", 0), 0u) << churned.output;
    // Without a single move while the child ran, the test would have judged nothing.
    EXPECT_GT(moves, 0u);
}

// The child stops whole (its libusb event threads too) for the given time
// while the devices go on coming and going, more often than above: more
// events are owed it than its sockets hold. It reads them once it runs
// again; the test process goes on meanwhile. A try in which no event met a
// full socket judged nothing.
class UsbSimKitStalledChild : public UsbSimKit, public ::testing::WithParamInterface<int> {};

TEST_P(UsbSimKitStalledChild, DevicesComeAndGoWhileTheChildIsStopped) {
    // The child's time is the sum of three parts. For a stall of 1500 ms it is 1000 + 1500 + 2000
    // = 4500 ms: it runs, stands still, and then has two seconds to read the events owed to it.
    // The longest stall gives 8000 ms, well within the limit of 60 s.
    constexpr int kStallAtMs = 1000;
    constexpr int kAfterStallMs = 2000;
    const int stallMs = GetParam();
    usbsim::ChildResult churned;
    const size_t moves = MoveDevicesWhileAChildRuns(
        testbed,
        {USBSIM_PROBE, "churn", std::to_string(kStallAtMs + stallMs + kAfterStallMs), std::to_string(kStallAtMs),
         std::to_string(stallMs)},
        &churned, 100ms);
    ASSERT_TRUE(churned.exited);
    EXPECT_EQ(churned.exitCode, 0);
    EXPECT_EQ(churned.output.rfind("churned ", 0), 0u) << churned.output;
    EXPECT_GT(moves, 0u);
    // Comes after the checks, so a failure among them still counts; the skip applies to a run that
    // passed without having met the case.
    if (testbed.FullEventSocketsMet() == 0) GTEST_SKIP() << "the child's event sockets never filled in " << moves << " moves";
}

// With 100 ms between moves and three events each, the shortest stall can bring up to about 45
// events, against the ten or so a socket holds. The names, such as StoppedFor1500ms, keep to
// letters and digits, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Stalls, UsbSimKitStalledChild, ::testing::Values(1500, 3000, 5000),
                         [](const ::testing::TestParamInfo<int>& stall) {
                             return "StoppedFor" + std::to_string(stall.param) + "ms";
                         });

TEST(UsbSimDescriptors, LayoutOfTheVendorBulkShape) {
    const Bytes bytes = usbsim::BuildDescriptors(DeviceDescription::VendorBulk(0x7e4b, 0x0201, 1, 2));
    // One device descriptor of 18 bytes, a configuration and an interface of 9 each, and two
    // endpoints of 7 each: 50 bytes in all.
    ASSERT_EQ(bytes.size(), 18u + 9u + 9u + 7u + 7u);
    // USB stores 16-bit fields with the low byte first: 0x7e4b becomes 4b 7e and 0x0201 becomes 01
    // 02.
    EXPECT_EQ(bytes[8], 0x4b);
    EXPECT_EQ(bytes[9], 0x7e);
    EXPECT_EQ(bytes[10], 0x01);
    EXPECT_EQ(bytes[11], 0x02);
    // The device descriptor does not belong to the configuration, so the length is 9 + 9 + 7 + 7 =
    // 32 and not 50.
    EXPECT_EQ(bytes[18 + 2], 32);  // total configuration length
    // The interface starts at 18 + 9 = 27, with its class at offset 5. The endpoints start at 36
    // and 43, each with its address at offset 2.
    EXPECT_EQ(bytes[18 + 9 + 5], 0xFF);
    EXPECT_EQ(bytes[18 + 18 + 2], 0x01);
    EXPECT_EQ(bytes[18 + 25 + 2], 0x81);
}

TEST_F(UsbSimKit, InterruptTransfersBothWays) {
    DeviceDescription desc = Module(1, 2);
    desc.interfaces[0].altSettings[0].interfaceClass = 0x03;
    desc.interfaces[0].altSettings[0].endpoints = {{0x02, usbsim::kEpInterrupt, 64, 1},
                                                   {0x83, usbsim::kEpInterrupt, 64, 1}};
    auto& device = testbed.AddDevice(desc);
    device.SetOutHandler([](usbsim::Device& dev, uint8_t ep, const Bytes& data) {
        // Takes the first two bytes, so the data must hold at least two; the test sends 64.
        if (ep == 0x02) dev.QueueIn(0x83, Bytes(data.begin(), data.begin() + 2));
        return usbsim::OutResult::Accept();
    });
    Open(1, 2);
    Bytes report(64, 0x11);
    int done = 0;
    ASSERT_EQ(libusb_interrupt_transfer(handle, 0x02, report.data(), 64, &done, kShortTimeoutMs), 0);
    EXPECT_EQ(done, 64);
    unsigned char in[64];
    ASSERT_EQ(libusb_interrupt_transfer(handle, 0x83, in, sizeof in, &done, kShortTimeoutMs), 0);
    // done still held 64 from the write, so 2 shows that the read set it. The short answer ends
    // the transfer although the buffer has room for 64.
    EXPECT_EQ(done, 2);
    EXPECT_EQ(in[1], 0x11);
    // An endpoint the device does not have is refused at submission.
    EXPECT_NE(libusb_interrupt_transfer(handle, 0x85, in, sizeof in, &done, kShortTimeoutMs), 0);
}

TEST_F(UsbSimKit, AnEmptyAnswerIsAZeroLengthTransfer) {
    auto& device = testbed.AddDevice(Module(1, 2));
    // An empty answer is still an entry in the queue: it completes the read with no bytes, whereas
    // a read with nothing queued runs into its timeout. Read leaves reply empty in both cases, so
    // the return code is what tells them apart.
    device.QueueIn(0x81, {});
    Open(1, 2);
    Bytes reply{1};
    EXPECT_EQ(Read(0x81, &reply), 0);
    EXPECT_TRUE(reply.empty());
}
}  // namespace
