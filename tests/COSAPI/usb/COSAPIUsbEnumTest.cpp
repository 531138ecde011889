// Enumeration and connection of the library interface through the real
// vendor-class USB transport and libusb, against emulated modules.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPI/FakeFamilies.h"
#include "sim/usb/UsbSimTestbed.h"

namespace {

using usbsim::DeviceDescription;

// Descriptors of this process open on a USB device node: what a transport
// connection holds while it lives.
int openDeviceNodes() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    // -1 matches neither count the tests expect (0 or 1), so a listing that could not be opened
    // fails the check instead of passing as "nothing open".
    if (fds == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so one byte of the buffer is kept for it. Entries that are
        // not links, "." and "..", give -1 and are skipped.
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0) {
            target[n] = '\0';
            if (std::string(target).find("/dev/bus/usb/") != std::string::npos) {
                ++count;
            }
        }
    }
    closedir(fds);
    return count;
}

// The fakes keep their state in statics shared by the whole program, so it is reset on both sides
// of a test: a result forced in one case must not reach the next.
class COSAPIUsb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        fakes::reset();
    }
    void TearDown() override { fakes::reset(); }

    // Each listed device name with its COS types, in the order offered.
    static std::map<std::string, std::vector<uint32_t>> enumerate() {
        // A null array asks only for the count, which then sizes the vector for the second call.
        size_t count = 0;
        EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), OK);
        std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
        EXPECT_EQ(COSAPI_EnumDevice(nullptr, elements.data(), &count), OK);
        std::map<std::string, std::vector<uint32_t>> devices;
        for (size_t i = 0; i < count; ++i) {
            // Types are appended as they come, so comparing the result also checks their order
            // within a device; the order of the devices is lost in the map.
            devices[elements[i].devName].push_back(elements[i].cosType);
        }
        return devices;
    }

    static _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cosType, const std::string& name) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cosType;
        std::snprintf(e.devName, sizeof(e.devName), "%s", name.c_str());
        return e;
    }

    usbsim::Testbed testbed;
};

TEST_F(COSAPIUsb, NoModuleNoElement) {
    // Starts at a wrong value, so a call that leaves the count untouched is noticed.
    size_t count = 5;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(COSAPIUsb, EachModuleIsOfferedUnderEveryCOSTypeOfItsDeviceType) {
    testbed.AddDevice(DeviceDescription::VendorBulk(0x7e4b, 0x1055, 1, 2));  // the first module model
    testbed.AddDevice(DeviceDescription::VendorBulk(0x9c6d, 0x7081, 3, 7));  // the second module model
    testbed.AddDevice(DeviceDescription::VendorBulk(0x1234, 0x5678, 1, 9));  // a stranger

    // The last two numbers of each description come back in the name: 3 and 7 give "0003:0007:00".
    // 202 stands before 201 because the order offered counts, and the stranger must add no entry.
    const std::map<std::string, std::vector<uint32_t>> expected = {
        {"0001:0002:00", {172, 173, 174, 185, 194}},
        {"0003:0007:00", {202, 201, 203, 204, 206}},
    };
    EXPECT_EQ(enumerate(), expected);
}

TEST_F(COSAPIUsb, FailedSetUpReleasesTheModule) {
    usbsim::Device& module = testbed.AddDevice(DeviceDescription::VendorBulk(0x9c6d, 0x7081, 3, 7));
    fakes::FakeCoreRegistration registration(202);
    // Makes the set-up step fail once the transport is open: one claim below shows the module was
    // reached, and no open node shows it was let go again.
    fakes::FakeDevAPI::initResult = DEV_AUTH_FAIL;

    _COSAPIContext* ctx = nullptr;
    const auto e = element(202, module.PathName(0));
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), DEV_AUTH_FAIL);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(module.Counters().claims, 1);
    EXPECT_EQ(openDeviceNodes(), 0);
    EXPECT_EQ(fakes::FakeDevAPI::initName, "0003:0007:00");
}

TEST_F(COSAPIUsb, ConnectAndDisconnectThroughTheRealTransport) {
    usbsim::Device& module = testbed.AddDevice(DeviceDescription::VendorBulk(0x7e4b, 0x1055, 1, 2));
    fakes::FakeCoreRegistration registration(194);

    _COSAPIContext* ctx = nullptr;
    const auto e = element(194, module.PathName(0));
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), OK);
    EXPECT_EQ(module.Counters().claims, 1);
    EXPECT_EQ(openDeviceNodes(), 1);

    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, kDevInfoCOSType, &info), OK);
    EXPECT_EQ(info.cosType, 194);

    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), OK);
    EXPECT_EQ(openDeviceNodes(), 0);

    // Connected again after the first connection is gone.
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), OK);
    EXPECT_EQ(openDeviceNodes(), 1);
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), OK);
    // Claims add up over the module's life, one for each connection, so 2 shows that the second
    // connect claimed the interface anew.
    EXPECT_EQ(module.Counters().claims, 2);
    EXPECT_EQ(openDeviceNodes(), 0);
}

TEST_F(COSAPIUsb, ModuleThatLeftCannotBeConnected) {
    usbsim::Device& module = testbed.AddDevice(DeviceDescription::VendorBulk(0x9c6d, 0x7081, 3, 7));
    // The name is taken while the module is still plugged in; the element below is built from this
    // copy.
    const std::string name = module.PathName(0);
    testbed.RemoveDevice(module);
    fakes::FakeCoreRegistration registration(202);

    _COSAPIContext* ctx = nullptr;
    const auto e = element(202, name);
    EXPECT_NE(COSAPI_Connect(&e, nullptr, &ctx), OK);
    EXPECT_EQ(ctx, nullptr);
    // The refusal comes from the transport, before any device set-up is tried.
    EXPECT_EQ(fakes::FakeDevAPI::initCalls, 0);
}

}  // namespace
