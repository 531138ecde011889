// Counting modules on emulated USB: the daemon enumerates through the real
// libusb, and the configuration decides which of the devices count.
#include <string>
#include <vector>

#include "rigTest.h"
#include "sim/usb/UsbSimTestbed.h"

namespace e2e {
namespace {

// The module model whose COS types the configurations below accept.
constexpr uint16_t kModuleVendor = 0x9c6d;
constexpr uint16_t kModuleProduct = 0x7081;

class moduleCountTest : public rigTest {
protected:
    // GTEST_SKIP and a failed ASSERT in the base SetUp return only from that function, so its
    // outcome is checked here before the testbed is made.
    void SetUp() override {
        rigTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_testbed = std::make_unique<usbsim::Testbed>();
        ASSERT_TRUE(m_testbed->InMockEnvironment());
    }
    // The rig, which holds the daemon, goes first, so the testbed whose devices the daemon was
    // shown outlives it.
    void TearDown() override {
        rigTest::TearDown();
        m_testbed.reset();
    }
    void plug(uint16_t vendor, uint16_t product, uint8_t address) {
        m_testbed->AddDevice(usbsim::DeviceDescription::VendorBulk(vendor, product, 1, address));
    }
    void startWith(const char* config) { start(config, preloadWrapper()); }

    std::unique_ptr<usbsim::Testbed> m_testbed;
};

// The text of types goes into the JSON as it stands, so it must be a whole array, brackets
// included. A caller's c_str() on the result lasts until the end of the startWith call it is
// passed to.
std::string usbConfig(const char* types) {
    return std::string(R"({"hw_type": "usb", "support_pids": [], "usb_support_types": )") + types +
           R"(, "uart_baudrate": 57600, "uart_paths": [], "sn_binding": 0})";
}

// A failed call would give its error message instead, so "0" also shows that the daemon answered
// with nothing plugged in.
TEST_F(moduleCountTest, NoModule) {
    startWith(usbConfig("[202, 194]").c_str());
    EXPECT_EQ(deviceCount(), "0");
}

TEST_F(moduleCountTest, OneModule) {
    plug(kModuleVendor, kModuleProduct, 2);
    startWith(usbConfig("[202, 194]").c_str());
    EXPECT_EQ(deviceCount(), "1");
}

// The two devices share vendor and product and differ only in address, 2 and 3, yet each one
// counts.
TEST_F(moduleCountTest, TwoModules) {
    plug(kModuleVendor, kModuleProduct, 2);
    plug(kModuleVendor, kModuleProduct, 3);
    startWith(usbConfig("[202, 194]").c_str());
    EXPECT_EQ(deviceCount(), "2");
}

// The count is of matches between a device and an accepted type: one device that fits both 202 and
// 204 gives 2.
TEST_F(moduleCountTest, OneModuleUnderTwoAcceptedTypesCountsTwice) {
    plug(kModuleVendor, kModuleProduct, 2);
    startWith(usbConfig("[202, 204]").c_str());
    EXPECT_EQ(deviceCount(), "2");
}

TEST_F(moduleCountTest, TypesNotAcceptedAreNotCounted) {
    plug(kModuleVendor, kModuleProduct, 2);
    startWith(usbConfig("[194]").c_str());
    EXPECT_EQ(deviceCount(), "0");
}

TEST_F(moduleCountTest, TypesAreReadAsInt32) {
    plug(kModuleVendor, kModuleProduct, 2);
    // 202.9 is read as 202; 2^32 + 202 is clamped to the int32 range, not wrapped to 202.
    startWith(usbConfig("[202.9, 4294967498]").c_str());
    // The one match comes from 202.9; the other number becomes 2147483647, which adds nothing to
    // the count.
    EXPECT_EQ(deviceCount(), "1");
}

// Type 202 is accepted here and would count under "usb", so the 0 comes from hw_type alone.
TEST_F(moduleCountTest, SerialKindsIgnoreUsbModules) {
    plug(kModuleVendor, kModuleProduct, 2);
    startWith(R"({"hw_type": "uart_moc", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
                  "uart_paths": ["0001:0002:00"], "sn_binding": 0})");
    EXPECT_EQ(deviceCount(), "0");
}

// The first count fixes the state before the plug. The second is asked for repeatedly, since the
// running daemon may notice the new device only after a delay.
TEST_F(moduleCountTest, ModulePluggedInWhileRunningIsCounted) {
    startWith(usbConfig("[202]").c_str());
    EXPECT_EQ(deviceCount(), "0");
    plug(kModuleVendor, kModuleProduct, 2);
    EXPECT_EQ(askUntil("1", [&] { return deviceCount(); }), "1");
}

}  // namespace
}  // namespace e2e
