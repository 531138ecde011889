// The door-lock module behind HID reports through the library interface:
// the real HID transport on an emulated interface, the HID key exchange with
// the RW817 report train and the lock module's device management, against
// the simulated lock module's APDUs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "COSAPI/hid/HidRig.h"
#include "sim/hid/HidReportDevice.h"
#include "sim/lock/LockModule.h"
#include "sim/usb/FreshBus.h"

namespace {

using hidtest::Bytes;

constexpr _COSAPI_COSTYPE kHidLockModule = 183;
constexpr uint16_t kLockProduct = 0x0f61;

class HidLockModule : public ::testing::Test {
protected:
    // The order matters: the device has to be on the emulated bus before the listing can find it,
    // and the listing fills the element that the connect takes. A failed assertion here skips the
    // test body but still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        hidsim::TrainFormat format;
        format.trailingReport = false;  // the RW817 train reads no report after an answer
        // Each APDU the device receives goes straight to the simulated module, whose answer is
        // sent back, so the tests can read the APDUs from the module's own record.
        device = std::make_unique<hidsim::HidReportDevice>(
            testbed, usbsim::DeviceDescription::HidInterrupt(0x7e4b, kLockProduct, usbsim::FreshBus(), 2, 64), format,
            [this](const Bytes& apdu) { return std::optional<Bytes>(module.handleApdu(apdu)); });
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(hidtest::Listed(device->pathName(), kHidLockModule, &element));
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
    }
    void TearDown() override {
        // ctx stays null when SetUp stops before the connect, and then there is nothing to
        // disconnect.
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }
    // Needs at least one received APDU, since back() on an empty record is undefined.
    std::string lastApdu() const { return ToHex(module.received().back()); }

    // Members are destroyed in reverse order, so the device goes before the module its handler
    // calls and the testbed it was built on.
    usbsim::Testbed testbed;
    locksim::LockModule module;
    std::unique_ptr<hidsim::HidReportDevice> device;
    _cosDeviceContext settings{};
    _COSAPIContext* ctx = nullptr;
};

TEST_F(HidLockModule, FirmwareVersion) {
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8000, &info), OK);
    EXPECT_EQ(lastApdu(), "80 FB 00 00 00");
    EXPECT_STREQ(info.firmwareVersion, "LOCK-V3.2.0");

    // 127 characters is the longest version accepted; one more makes the call fail.
    module.setVersion(std::string(127, 'v'));
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8000, &info), OK);
    EXPECT_EQ(std::string(info.firmwareVersion), std::string(127, 'v'));
    module.setVersion(std::string(128, 'v'));
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8000, &info), RECEIVE_DATA_INVALID);

    // Only the version group; mask 0 asks nothing.
    const size_t sent = module.received().size();
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x10, &info), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0, &info), OK);
    EXPECT_EQ(module.received().size(), sent);
}

TEST_F(HidLockModule, LoaderSwitchAndClearing) {
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, &settings, 0, 0), OK);
    // The 04 is the length byte, counting the four data bytes after it.
    EXPECT_EQ(lastApdu(), "80 FE 00 00 04 54 52 56 58");
    EXPECT_TRUE(module.inLoader());
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, &settings), OK);
    EXPECT_EQ(lastApdu(), "80 1A 00 00 00");
    EXPECT_TRUE(module.cleared());
    // Status words are mapped.
    module.swNext(0x6A82);
    EXPECT_NE(COSAPI_FPModule_ClearCOS(ctx, &settings), OK);
    module.swNext(0x6D00);
    EXPECT_NE(COSAPI_FPModule_ToLoader(ctx, &settings, 0, 0), OK);
}

TEST_F(HidLockModule, RawBytesPassThrough) {
    const Bytes apdu = {0x80, 0xFB, 0x00, 0x00, 0x00};
    uint8_t out[64];
    // Goes in as the buffer's capacity, 64, and comes back as the answer's length.
    size_t outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, &settings, 2, apdu.data(), apdu.size(), out, &outLength), OK);
    EXPECT_EQ(lastApdu(), "80 FB 00 00 00");
    const std::string version = "LOCK-V3.2.0";
    // The status word stays on the raw answer: 11 version characters plus 2 bytes make 13, so 0x90
    // sits at index 11.
    ASSERT_EQ(outLength, version.size() + 2);
    EXPECT_EQ(std::string(out, out + version.size()), version);
    EXPECT_EQ(out[outLength - 2], 0x90);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, &settings, 3, apdu.data(), apdu.size(), out, &outLength), NOT_SUPPORTED);
}

}  // namespace
