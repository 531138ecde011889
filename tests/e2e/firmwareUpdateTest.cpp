// The firmware check of the daemon's connection against the simulated module
// on emulated USB: a module that reports the built-in image's version is left
// alone; any other version (older or newer) is switched to its loader, takes
// the image block by block, restarts and is connected, also when it leaves
// the bus before the host saw its switch's transfer end; a failing block, a
// switch the module never took, a loader that never appears and a module
// that does not come back fail the connection; with two modules the image
// goes only to its own model's loader.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "COSFactory.h"
#include "CommonCore.h"
#include "rigTest.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/UsbSimTestbed.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKvzVersion = "V1.0.9_01|";
constexpr const char* kZqVersion = "V3.0.61_01|";
constexpr size_t kKvzImageBytes = 247072;
constexpr size_t kZqImageBytes = 188464;
constexpr size_t kBlockBytes = 4096;
constexpr uint8_t kBlockIns = 0x32;
constexpr uint8_t kSwitchCommand = 0xFD;

std::string updateConfig(const std::string& types = "[202, 194]", const std::string& extra =
                             R"(, "update_firmware_valid": 1, "loader_cos_types": [204, 185])") {
    return R"({"hw_type": "usb", "support_pids": [], "usb_support_types": )" + types +
           R"(, "uart_baudrate": 57600, "uart_paths": [], "sn_binding": 0)" + extra + "}";
}

// What the loader installs: the image padded with 0xFF to whole blocks.
size_t installedBytes(size_t imageBytes) { return (imageBytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes; }

// One simulated module on the emulated bus.
struct pluggedModule {
    std::unique_ptr<modulesim::ModuleEngine> engine;
    std::unique_ptr<modulesim::UsbModule> usb;

    // Commands the module's loader received.
    size_t loaderCommands() const {
        size_t count = 0;
        for (const modulesim::ReceivedCommand& command : engine->received()) {
            if (command.mode == modulesim::ModuleMode::Loader) ++count;
        }
        return count;
    }
};

class firmwareUpdateTest : public rigTest {
protected:
    void SetUp() override {
        if (!libraryDrives({202u, 204u, 194u, 185u})) {
            GTEST_SKIP() << "the library has no device cores for the modules yet";
        }
        rigTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_testbed = std::make_unique<usbsim::Testbed>();
        ASSERT_TRUE(m_testbed->InMockEnvironment());
    }
    void TearDown() override {
        printDaemonRecordsOf("firmwareUpdate.cpp");
        rigTest::TearDown();
        m_modules.clear();
        m_testbed.reset();
    }

    // Plugs in a module of the given profile reporting `version`.
    pluggedModule& plug(modulesim::ModuleConfig config, const std::string& version, uint8_t firstAddress = 2) {
        EXPECT_TRUE(config.loadDevelopmentSecrets());
        config.firmwareVersion = version;
        auto module = std::make_unique<pluggedModule>();
        module->engine = std::make_unique<modulesim::ModuleEngine>(config);
        module->usb = std::make_unique<modulesim::UsbModule>(*m_testbed, *module->engine, 1, firstAddress);
        m_modules.push_back(std::move(module));
        return *m_modules.back();
    }
    pluggedModule& plugKvz(const std::string& version) { return plug(modulesim::ModuleConfig::kvz7081(), version); }

    void startWith(const std::string& config) { start(config.c_str(), preloadWrapper()); }

    // The message of a failed openDevice, or "OK".
    std::string openDevice() {
        callResult reply = client().call("openDevice", g_variant_new("(i)", 0), 60000);
        return reply.ok() ? "OK" : reply.errorMessage;
    }

    bool logHas(const std::string& text) {
        for (const std::string& record : m_rig->log().records()) {
            if (record.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // The module took the image whole and runs it now.
    static void expectUpdated(pluggedModule& module, const char* version, size_t imageBytes) {
        EXPECT_EQ(module.engine->firmwareVersion(), version);
        EXPECT_EQ(module.engine->installedImage().size(), installedBytes(imageBytes));
        EXPECT_EQ(module.engine->mode(), modulesim::ModuleMode::UserFirmware);
        EXPECT_EQ(module.usb->restarts(), 2u);  // into the loader and back
    }
    static void expectUntouched(pluggedModule& module, const std::string& version) {
        EXPECT_EQ(module.engine->firmwareVersion(), version);
        EXPECT_TRUE(module.engine->installedImage().empty());
        EXPECT_EQ(module.loaderCommands(), 0u);
        EXPECT_EQ(module.usb->restarts(), 0u);
    }

    // The first download fails at a block and leaves the module in its
    // loader; the next request downloads again.
    void downloadFailingAtABlockThenAgain(pluggedModule& module);

    std::unique_ptr<usbsim::Testbed> m_testbed;
    std::vector<std::unique_ptr<pluggedModule>> m_modules;
};

TEST_F(firmwareUpdateTest, ModuleReportingTheImagesVersionIsNotUpdated) {
    pluggedModule& module = plugKvz(kKvzVersion);
    startWith(updateConfig());
    EXPECT_EQ(openDevice(), "OK");
    expectUntouched(module, kKvzVersion);
    EXPECT_TRUE(logHas("firmware do not need to update."));
}

TEST_F(firmwareUpdateTest, VersionDifferingOnlyInTheLastPartIsNotUpdated) {
    pluggedModule& module = plugKvz("V1.0.9_07|");
    startWith(updateConfig());
    EXPECT_EQ(openDevice(), "OK");
    expectUntouched(module, "V1.0.9_07|");
}

TEST_F(firmwareUpdateTest, ModuleVersionWithoutBarIsNotUpdated) {
    pluggedModule& module = plug(modulesim::ModuleConfig::zq460(), "V3.0.60_01");
    startWith(updateConfig());
    EXPECT_EQ(openDevice(), "OK");
    expectUntouched(module, "V3.0.60_01");
}

TEST_F(firmwareUpdateTest, SwitchedOffTouchesNothing) {
    pluggedModule& module = plugKvz("V1.0.8_01|");
    startWith(updateConfig("[202, 194]", R"(, "update_firmware_valid": 0, "loader_cos_types": [204, 185])"));
    EXPECT_EQ(openDevice(), "OK");
    expectUntouched(module, "V1.0.8_01|");
    EXPECT_TRUE(logHas("update_firmware_valid == 0"));
}

// A module of either model reporting another version than its image's.
struct updateCase {
    const char* name;
    bool zq460;
    const char* version;
};

class firmwareUpdateOfVersion : public firmwareUpdateTest, public ::testing::WithParamInterface<updateCase> {};

TEST_P(firmwareUpdateOfVersion, IsUpdatedAndConnected) {
    const updateCase& c = GetParam();
    pluggedModule& module =
        plug(c.zq460 ? modulesim::ModuleConfig::zq460() : modulesim::ModuleConfig::kvz7081(), c.version);
    startWith(updateConfig());
    EXPECT_EQ(openDevice(), "OK");
    expectUpdated(module, c.zq460 ? kZqVersion : kKvzVersion, c.zq460 ? kZqImageBytes : kKvzImageBytes);
    EXPECT_TRUE(logHas("update firmware: 100"));
    // Connected and verified: the next request only probes the module.
    EXPECT_EQ(openDevice(), "OK");
    EXPECT_EQ(module.usb->restarts(), 2u);
}

const updateCase kUpdateCases[] = {
    {"OlderKvz", false, "V1.0.8_01|"},
    {"NewerKvz", false, "V1.1.9_01|"},  // equality decides, not order
    {"OlderZq460", true, "V3.0.60_01|"},
};

INSTANTIATE_TEST_SUITE_P(firmware, firmwareUpdateOfVersion, ::testing::ValuesIn(kUpdateCases),
                         [](const ::testing::TestParamInfo<updateCase>& param) { return param.param.name; });

TEST_F(firmwareUpdateTest, DownloadFailingAtABlockFailsTheConnection) {
    downloadFailingAtABlockThenAgain(plugKvz("V1.0.8_01|"));
}

// umockdev clears a leaving device's sysfs folder away slowly on a crowded
// machine (half a second seen): the loader and the updated module come back
// without waiting for it, here far longer than the service waits for them.
TEST_F(firmwareUpdateTest, DownloadFailingAtABlockWhileLeavingDevicesAreClearedSlowly) {
    pluggedModule& module = plugKvz("V1.0.8_01|");
    m_testbed->DelayClearing(5s);
    downloadFailingAtABlockThenAgain(module);
}

void firmwareUpdateTest::downloadFailingAtABlockThenAgain(pluggedModule& module) {
    // The fifth block of the download is refused with a bad-data status word.
    std::atomic<int> blocks{0};
    module.usb->setOutFilter([&](usbsim::Bytes& out) {
        if (module.usb->presentedMode() != modulesim::ModuleMode::Loader || out.size() < kBlockBytes) return;
        if (++blocks == 5) module.engine->injectFault(modulesim::Fault::withStatusWord(0x6A80).on(kBlockIns));
    });
    startWith(updateConfig());
    EXPECT_EQ(openDevice(), "IN_DATA_INVALID");
    EXPECT_EQ(module.engine->mode(), modulesim::ModuleMode::Loader);  // left in its loader
    EXPECT_TRUE(logHas("update cos faild(1/1): 0x"));

    // The next request finds the module in its loader and downloads again.
    module.usb->setOutFilter({});
    EXPECT_EQ(openDevice(), "OK");
    EXPECT_EQ(module.engine->firmwareVersion(), kKvzVersion);
    EXPECT_EQ(module.engine->mode(), modulesim::ModuleMode::UserFirmware);
    EXPECT_EQ(module.usb->restarts(), 2u);  // no second switch: only back from the loader
}

// The module leaves the bus as it takes the switch, before the host sees
// the transfer end: the write fails with the device gone, yet the module is
// in its loader and takes the image in the same request.
TEST_F(firmwareUpdateTest, SwitchWhoseTransferEndsAfterTheModuleLeftUpdatesInOneRequest) {
    pluggedModule& module = plugKvz("V1.0.8_01|");
    module.usb->holdSwitchTransferPastLeaving(true);
    startWith(updateConfig());
    EXPECT_EQ(openDevice(), "OK");
    expectUpdated(module, kKvzVersion, kKvzImageBytes);
    EXPECT_EQ(module.usb->outEndedByLeaving(), 1);  // the switch's transfer, and only it
}

// A switch the module never took reports 0 too: the service finds it out
// where it looks for the loader. The module's user firmware is listed under
// its loader's COS type as well, so it is connected as the loader, refuses
// the download, and the request fails; the next request switches it.
TEST_F(firmwareUpdateTest, SwitchThatNeverReachesTheModuleFailsAtTheDownload) {
    pluggedModule& module = plugKvz("V1.0.8_01|");
    module.engine->injectFault(modulesim::Fault::silence().on(kSwitchCommand));
    startWith(updateConfig());
    EXPECT_NE(openDevice(), "OK");
    EXPECT_TRUE(logHas("to loader return 0x0"));
    EXPECT_TRUE(logHas("update cos faild(1/1): 0x"));
    EXPECT_EQ(module.engine->mode(), modulesim::ModuleMode::UserFirmware);
    EXPECT_EQ(module.engine->firmwareVersion(), "V1.0.8_01|");
    EXPECT_TRUE(module.engine->installedImage().empty());
    EXPECT_EQ(module.usb->restarts(), 0u);

    EXPECT_EQ(openDevice(), "OK");
    expectUpdated(module, kKvzVersion, kKvzImageBytes);
}

TEST_F(firmwareUpdateTest, LoaderThatNeverAppearsFailsWithEnumFail) {
    pluggedModule& module = plugKvz("V1.0.8_01|");
    module.usb->setRestartDelay(120s);  // gone far longer than the service waits, however slow the machine
    startWith(updateConfig());
    EXPECT_EQ(openDevice(), "ENUM_FAIL");
    EXPECT_EQ(module.loaderCommands(), 0u);
    EXPECT_TRUE(logHas("enum found no loader device"));
}

TEST_F(firmwareUpdateTest, NoConfiguredLoaderTypeFailsWithEnumFail) {
    pluggedModule& module = plugKvz("V1.0.8_01|");
    startWith(updateConfig("[202, 194]", R"(, "update_firmware_valid": 1)"));
    EXPECT_EQ(openDevice(), "ENUM_FAIL");
    EXPECT_EQ(module.loaderCommands(), 0u);
}

TEST_F(firmwareUpdateTest, ModuleThatDoesNotComeBackFailsWithEnumFail) {
    pluggedModule& module = plugKvz("V1.0.8_01|");
    // Once the loader runs, the next restart (after the download) takes longer than the service waits.
    module.usb->setOutFilter([&](usbsim::Bytes&) {
        if (module.usb->presentedMode() == modulesim::ModuleMode::Loader) module.usb->setRestartDelay(120s);
    });
    startWith(updateConfig());
    EXPECT_EQ(openDevice(), "ENUM_FAIL");
    EXPECT_EQ(module.engine->installedImage().size(), installedBytes(kKvzImageBytes));
    EXPECT_TRUE(logHas("enum found no target device"));
}

TEST_F(firmwareUpdateTest, ImageGoesOnlyToTheLoaderOfItsOwnModel) {
    // The zq460 is offered under its loader's COS type 185 too, and comes
    // first in the configured loader types.
    pluggedModule& other = plug(modulesim::ModuleConfig::zq460(), kZqVersion, 20);
    pluggedModule& target = plugKvz("V1.0.8_01|");
    startWith(updateConfig("[202]", R"(, "update_firmware_valid": 1, "loader_cos_types": [185, 204])"));
    EXPECT_EQ(openDevice(), "OK");
    expectUpdated(target, kKvzVersion, kKvzImageBytes);
    EXPECT_TRUE(other.engine->received().empty());
    EXPECT_EQ(other.usb->restarts(), 0u);
}

}  // namespace
}  // namespace e2e
