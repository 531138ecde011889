// The simulated module behind its emulated USB device, driven by plain libusb
// from the host side: the exchange, the loader switch (the device leaves and
// the loader arrives under its own ids), a download and the way back.
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <optional>
#include <thread>

#include "HostSide.h"
#include "sim/module/usb/UsbModule.h"

using namespace modulesim;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kTimeoutMs = 2000;
constexpr size_t kBlock = 4096;

// Takes only well-formed hex literals, as the result of fromHex is used without a check.
Bytes hex(const char* text)
{
    return *fromHex(text);
}

// Each test gets its own testbed and libusb context and holds at most one open handle, which the
// transfer helpers below all use. The UsbModule is a local of the test body, so it is gone before
// TearDown runs and before the testbed it refers to is destroyed.
class UsbModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps gtest from running the test body, so no test goes on to
        // libusb without the mock environment.
        ASSERT_TRUE(usbsim::PreloadActive());
        ASSERT_TRUE(testbed.InMockEnvironment());
        ASSERT_EQ(libusb_init(&ctx), 0);
    }
    void TearDown() override
    {
        // The handle has to go before the context it was opened in.
        close();
        // gtest calls TearDown even when SetUp failed. ctx is then still null, and libusb would
        // take null as its default context.
        if (ctx) libusb_exit(ctx);
    }

    // Opens the first device with these ids and claims interface 0.
    bool open(UsbIds ids)
    {
        // From here a null handle means "nothing opened yet"; the loop condition and the return
        // value both rest on that.
        close();
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        // On an error n is negative and the loop does not run, so open returns false.
        for (ssize_t i = 0; i < n && !handle; ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == ids.vendorId &&
                desc.idProduct == ids.productId && libusb_open(list[i], &handle) != 0)
                handle = nullptr;
        }
        // The 1 also drops the list's reference to each device. An opened device stays valid, as
        // its handle holds a reference of its own.
        libusb_free_device_list(list, 1);
        // Bulk transfers need the interface claimed, so a device that cannot be claimed counts as
        // not opened.
        if (handle && libusb_claim_interface(handle, 0) != 0) close();
        return handle != nullptr;
    }
    void close()
    {
        if (handle) libusb_close(handle);
        handle = nullptr;
    }
    // Lists the bus afresh on each call and opens nothing, so a handle still held on a departed
    // device does not matter. A failed listing counts as 0.
    size_t count(UsbIds ids)
    {
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        size_t found = 0;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == ids.vendorId &&
                desc.idProduct == ids.productId)
                ++found;
        }
        libusb_free_device_list(list, 1);
        return found;
    }
    // A power cycle brings the module back once, under a new address, within `wait`.
    void expectPowerCycleComesBack(UsbModule& usb, std::chrono::seconds wait)
    {
        // Must be read before the cycle, since the path changes with the device address.
        const std::string before = usb.pathName();
        usb.powerCycle();
        // The module runs user firmware before and after the cycle, so this wait alone does not
        // prove a restart; the count and the changed path below do.
        ASSERT_TRUE(usb.waitForMode(ModuleMode::UserFirmware, wait));
        // Exactly 1 holds only for a module that has not restarted before, so call this helper
        // once per module.
        EXPECT_EQ(usb.restarts(), 1u);
        EXPECT_NE(usb.pathName(), before);
        // Both devices carry the same ids, so an old one still listed would make this 2.
        EXPECT_EQ(count({0x9c6d, 0x7081}), 1u);
    }

    // Returns libusb's code, 0 on success. The copy is there because libusb takes a non-const
    // buffer for both directions.
    int write(const Bytes& bytes)
    {
        Bytes copy = bytes;
        int done = 0;
        return libusb_bulk_transfer(handle, 0x01, copy.data(), static_cast<int>(copy.size()), &done, kTimeoutMs);
    }
    // Gives one transfer, cut to the bytes that arrived. A timeout or any other error gives
    // nullopt, which the tests use to show that no answer came.
    std::optional<Bytes> read(unsigned timeoutMs = kTimeoutMs)
    {
        Bytes in(102400);
        int done = 0;
        if (libusb_bulk_transfer(handle, 0x81, in.data(), static_cast<int>(in.size()), &done, timeoutMs) != 0)
            return std::nullopt;
        in.resize(static_cast<size_t>(done));
        return in;
    }
    // Sends the payload in a module frame inside a vendor frame and unwraps the reply. A failed
    // write, a failed read and a reply that does not parse all end as nullopt.
    std::optional<Bytes> command(const Bytes& payload)
    {
        if (write(hostside::vendorFrame(hostside::moduleFrame(payload))) != 0) return std::nullopt;
        auto in = read();
        if (!in) return std::nullopt;
        hostside::Reply reply = hostside::readModuleReply(*in);
        if (!reply.ok) return std::nullopt;
        return reply.payload;
    }
    // Sends the APDU in the vendor frame alone, without the module frame that command adds. A
    // failed transfer gives 0, which cannot be mistaken for 0x9000.
    uint16_t apdu(const Bytes& bytes)
    {
        if (write(hostside::vendorFrame(bytes)) != 0) return 0;
        auto in = read();
        return in ? hostside::readApduReply(*in).sw : 0;
    }

    usbsim::Testbed testbed;
    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
};

Bytes block(uint8_t fill)
{
    // The last two bytes, 10 02, are the data length: 4096 fill bytes plus 2 checksum bytes make
    // 4098, or 0x1002. A change of kBlock has to change them too.
    Bytes apdu = hex("003201001002");
    apdu.insert(apdu.end(), kBlock, fill);
    // The low 16 bits of the byte sum, high byte first. For fill 0x11 the sum is 0x11000, so 10 00
    // is appended; for 0x22 it is 20 00.
    unsigned sum = fill * kBlock;
    apdu.push_back(static_cast<uint8_t>((sum >> 8) & 0xFF));
    apdu.push_back(static_cast<uint8_t>(sum & 0xFF));
    return apdu;
}

}  // namespace

TEST_F(UsbModuleTest, AnswersOverBulkTransfersUnderTheCatalogueIds)
{
    ModuleEngine engine(ModuleConfig::kvz7081());
    UsbModule usb(testbed, engine, 1, 5);
    EXPECT_EQ(usb.pathName(), "0001:0005:00");
    ASSERT_TRUE(open({0x9c6d, 0x7081}));
    auto version = command({0xA9});
    ASSERT_TRUE(version);
    // The version text starts after the first payload byte.
    EXPECT_EQ(std::string(version->begin() + 1, version->end()), "V1.0.9_01|");

    // A silent module leaves the read to time out; the next command is answered.
    engine.injectFault(Fault::silence());
    // The write has to succeed, so that the empty read after it can only mean a missing answer.
    ASSERT_EQ(write(hostside::vendorFrame(hostside::moduleFrame({0xA9}))), 0);
    EXPECT_FALSE(read(200));
    EXPECT_TRUE(command({0xB7}));
}

TEST_F(UsbModuleTest, HeldAnswerArrivesWhenReleased)
{
    ModuleEngine engine(ModuleConfig::kvz7081());
    UsbModule usb(testbed, engine);
    ASSERT_TRUE(open({0x9c6d, 0x7081}));
    usb.holdAnswer([](const ReceivedCommand& command) { return command.code == 0xA9 && command.replyStatus == 0; });
    EXPECT_TRUE(command({0xB7})) << "another command is answered at once";

    ASSERT_EQ(write(hostside::vendorFrame(hostside::moduleFrame({0xA9}))), 0);
    ASSERT_TRUE(usb.waitForHeldAnswer(2s));
    // This read times out and takes nothing from the pipe, so the released answer is still there
    // for the next read.
    EXPECT_FALSE(read(200)) << "the module has answered, but the answer is held";
    usb.releaseHeldAnswer();
    auto in = read();
    ASSERT_TRUE(in);
    hostside::Reply reply = hostside::readModuleReply(*in);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(std::string(reply.payload.begin() + 1, reply.payload.end()), "V1.0.9_01|");
    // This command fits the predicate again. Were it held too, the read inside command would time
    // out and give nullopt.
    EXPECT_TRUE(command({0xA9})) << "only the first answer picked is held";
}

TEST_F(UsbModuleTest, LoaderSwitchDownloadAndBack)
{
    ModuleConfig config = ModuleConfig::zq460();
    config.firmwareVersion = "V3.0.60_01|";
    config.versionAfterDownload = "V3.0.61_01|";
    ModuleEngine engine(config);
    UsbModule usb(testbed, engine);
    usb.setRestartDelay(50ms);
    const std::string userPath = usb.pathName();
    ASSERT_TRUE(open(config.userIds));

    // The switch is written and not answered; the module leaves the bus.
    ASSERT_EQ(write(hostside::vendorFrame(hostside::moduleFrame([&] {
                  Bytes payload{0xFD};
                  payload.insert(payload.end(), config.loaderGuard.begin(), config.loaderGuard.end());
                  return payload;
              }()))),
              0);
    ASSERT_TRUE(usb.waitForMode(ModuleMode::Loader, 3s));
    EXPECT_EQ(usb.restarts(), 1u);
    EXPECT_NE(usb.pathName(), userPath);
    // The old handle is dead.
    EXPECT_NE(write(hostside::vendorFrame(hostside::moduleFrame({0xA9}))), 0);
    // Between them, the two counts show that the module changed its ids and is not on the bus
    // twice.
    EXPECT_EQ(count(config.userIds), 0u);
    EXPECT_EQ(count(config.loaderIds), 1u);

    // open first closes the dead handle of the device that left.
    ASSERT_TRUE(open(config.loaderIds));
    // The order matters: 32 with 00 begins the download, 32 with 01 carries each block, 32 with 02
    // ends it, and 33 finishes.
    EXPECT_EQ(apdu(hex("003200000000")), 0x9000);
    EXPECT_EQ(apdu(block(0x11)), 0x9000);
    EXPECT_EQ(apdu(block(0x22)), 0x9000);
    EXPECT_EQ(apdu(hex("003202000000")), 0x9000);
    // The finish is answered before the module restarts into its user firmware.
    EXPECT_EQ(apdu(hex("003300000000")), 0x9000);
    ASSERT_TRUE(usb.waitForMode(ModuleMode::UserFirmware, 3s));
    EXPECT_EQ(usb.restarts(), 2u);
    EXPECT_EQ(count(config.loaderIds), 0u);

    ASSERT_TRUE(open(config.userIds));
    auto version = command({0xA9});
    ASSERT_TRUE(version);
    // The engine started with V3.0.60, so this text shows that the download took effect.
    EXPECT_EQ(std::string(version->begin() + 1, version->end()), "V3.0.61_01|");
    // Two blocks of 4096 bytes make 8192; the two checksum bytes sent with each block are not part
    // of the image.
    EXPECT_EQ(engine.installedImage().size(), 2 * kBlock);
}

TEST_F(UsbModuleTest, ClearingIsAnsweredThenTheLoaderArrives)
{
    ModuleEngine engine(ModuleConfig::zq460());
    UsbModule usb(testbed, engine);
    usb.setRestartDelay(20ms);
    ASSERT_TRUE(open(engine.config().userIds));
    Bytes payload{0xFE};
    Bytes guard = engine.config().clearGuard;
    payload.insert(payload.end(), guard.begin(), guard.end());
    // Unlike the 0xFD switch, this one is answered, with a single 00, before the device leaves. A
    // lost answer would give nullopt and fail the comparison.
    EXPECT_EQ(command(payload), Bytes{0x00});
    ASSERT_TRUE(usb.waitForMode(ModuleMode::Loader, 3s));
    EXPECT_EQ(count(engine.config().loaderIds), 1u);
}

TEST_F(UsbModuleTest, PowerCycleComesBackUnderANewAddress)
{
    ModuleEngine engine(ModuleConfig::kvz7081());
    UsbModule usb(testbed, engine);
    usb.setRestartDelay(10ms);
    expectPowerCycleComesBack(usb, 3s);
}

// umockdev clears the leaving device's sysfs folder away slowly on a crowded
// machine (half a second seen); the device comes back without waiting for it.
TEST_F(UsbModuleTest, DeviceComesBackBeforeTheLeavingOneIsClearedAway)
{
    ModuleEngine engine(ModuleConfig::kvz7081());
    UsbModule usb(testbed, engine);
    // Longer than the 10 s wait below, so a module that waited for the clearing would fail the
    // test.
    testbed.DelayClearing(30s);
    expectPowerCycleComesBack(usb, 10s);
}

// Whoever finds the device back on the bus finds its restart counted: the
// host's next step may read the count at once.
TEST_F(UsbModuleTest, RestartIsCountedBeforeTheDeviceIsBack)
{
    ModuleEngine engine(ModuleConfig::kvz7081());
    UsbModule usb(testbed, engine);
    // The order of counting and plugging in is a matter of timing, so one cycle could pass by
    // luck.
    constexpr size_t kCycles = 20;
    for (size_t cycle = 1; cycle <= kCycles; ++cycle) {
        const std::string before = usb.pathName();
        usb.powerCycle();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Spins without sleeping to catch the moment the new path appears; a pause would give a
        // late count time to catch up and hide the wrong order.
        while (usb.pathName() == before && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_NE(usb.pathName(), before) << "cycle " << cycle;
        EXPECT_EQ(usb.restarts(), cycle);
        // Lets this restart finish before the next cycle begins.
        ASSERT_TRUE(usb.waitForMode(ModuleMode::UserFirmware, 10s));
    }
}
