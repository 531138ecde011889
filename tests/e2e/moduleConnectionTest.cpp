// Connecting the simulated module on emulated USB through the daemon: device
// information, random session key and signature check, the claimer of each
// bus client, and the module leaving and coming back between calls.
#include <sys/stat.h>
#include <syslog.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "COSFactory.h"
#include "CommonCore.h"
#include "rigTest.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/UsbSimTestbed.h"
#include "support/SyslogCapture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kModuleConfig =
    R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
        "uart_paths": [], "sn_binding": 0)";

std::string configWith(const std::string& extra = "") { return std::string(kModuleConfig) + extra + "}"; }

class moduleConnectionTest : public rigTest {
protected:
    void SetUp() override {
        if (!libraryDrives({202u})) GTEST_SKIP() << "the library has no device core for COS type 202 yet";
        rigTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_testbed = std::make_unique<usbsim::Testbed>();
        ASSERT_TRUE(m_testbed->InMockEnvironment());
    }
    void TearDown() override {
        rigTest::TearDown();
        m_usb.reset();
        m_engine.reset();
        m_testbed.reset();
    }
    // Plugs in a module holding the development key (or the named one).
    void plugModule(const std::string& keyFile = "module-sm2-dev.pem") {
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        ASSERT_TRUE(config.loadDevelopmentSecrets(keyFile));
        m_engine = std::make_unique<modulesim::ModuleEngine>(config);
        m_usb = std::make_unique<modulesim::UsbModule>(*m_testbed, *m_engine);
    }
    void startWith(const std::string& config) { start(config.c_str(), preloadWrapper()); }

    // The message of a failed call, or "OK".
    static std::string answer(busClient& caller, const char* method, gint32 index = 0) {
        callResult reply = caller.call(method, g_variant_new("(i)", index));
        return reply.ok() ? "OK" : reply.errorMessage;
    }

    std::unique_ptr<usbsim::Testbed> m_testbed;
    std::unique_ptr<modulesim::ModuleEngine> m_engine;
    std::unique_ptr<modulesim::UsbModule> m_usb;
};

TEST_F(moduleConnectionTest, OpenAndReleaseFromOneClient) {
    plugModule();
    startWith(configWith());
    EXPECT_EQ(answer(client(), "openDevice"), "OK");
    EXPECT_EQ(answer(client(), "openDevice", 5), "OK");  // the index is not used
    EXPECT_EQ(answer(client(), "releaseDevice", -1), "OK");
    EXPECT_EQ(answer(client(), "releaseDevice"), "OK");  // nothing left to release
}

// The configuration holds no key: the member earlier versions took the
// module key from is ignored in any form. Naming another module's key opens
// the genuine module all the same, a wrong form refuses nothing, and the
// load gives one warning naming the settings file's key to use instead.
TEST_F(moduleConnectionTest, ModuleKeyInTheConfigurationIsIgnored) {
    plugModule();
    const std::string otherKey = "70ceddcf8a1fb5b2698815fe67dadf577b05e1a5e9332315c318b1527a742152"
                                 "af0dd43a1b062a467dd66616bea964c67acbcff85eb2c9c469689608d624f751";
    const std::string forms[] = {"\"" + otherKey + "\"", "\"0011\"", "\"zz" + otherKey.substr(2) + "\"", "12",
                                 "null", "[]"};
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        startWith(configWith(R"(, "module_verify_key": )" + form));
        EXPECT_EQ(answer(client(), "openDevice"), "OK");
        EXPECT_EQ(answer(client(), "releaseDevice"), "OK");
        EXPECT_EQ(answer(client(), "openDevice"), "OK");  // the configuration is loaded once
        const pid_t pid = m_rig->daemon()->pid();
        m_rig->stopDaemon();
        const auto warnings = [&] {
            size_t count = 0;
            for (const std::string& raw : m_rig->log().records()) {
                m7081test::SyslogRecord record;
                if (m7081test::ParseSyslogRecord(raw, &record) && record.pid == pid &&
                    record.message.find("module_verify_key ignored") != std::string::npos) {
                    EXPECT_NE(record.message.find("module_public_key"), std::string::npos) << record.message;
                    EXPECT_EQ(record.priority & 7, LOG_WARNING) << record.message;
                    ++count;
                }
            }
            return count;
        };
        // The records reach the rig's log socket on their own time.
        for (int waitedMs = 0; waitedMs < 3000 && warnings() == 0; waitedMs += 20) std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(warnings(), 1u);
    }
}

TEST_F(moduleConnectionTest, ModuleHoldingAForeignKeyIsRefused) {
    plugModule("module-sm2-other.pem");
    startWith(configWith());
    EXPECT_NE(answer(client(), "openDevice"), "OK");
}

// The library's settings file names the module key the daemon checks a
// newly connected module against; the module here holds the other key.
TEST_F(moduleConnectionTest, ModuleKeyFromTheLibrarySettingsFile) {
    plugModule("module-sm2-other.pem");
    const std::string settings = m_rig->configDir() + "/library.keys";
    const auto keyLine = [](const char* file) {
        std::ifstream in(modulesim::ModuleConfig::keysDir() + "/" + file);
        std::string hex;
        in >> hex;
        return "module_public_key = " + hex + "\n";
    };
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        bool accepted;
    };
    const Case cases[] = {
        {"another module's key", keyLine("module-sm2-dev.pub.hex"), 0600, false},
        {"the module's key", keyLine("module-sm2-other.pub.hex"), 0600, true},
    };
    for (const Case& c : cases) {
        std::ofstream(settings, std::ios::trunc) << c.text;
        ASSERT_EQ(chmod(settings.c_str(), c.mode), 0);
        startWith(configWith());
        const std::string answered = answer(client(), "openDevice");
        if (c.accepted) {
            EXPECT_EQ(answered, "OK") << c.what;
        } else {
            EXPECT_NE(answered, "OK") << c.what;
        }
        m_rig->stopDaemon();
    }
    // A file others may read is refused: the daemon does not start at all.
    ASSERT_EQ(chmod(settings.c_str(), 0644), 0);
    m_rig->writeConfig(configWith().c_str());
    EXPECT_FALSE(m_rig->startDaemon(preloadWrapper()));
}

TEST_F(moduleConnectionTest, SecondClientIsBusyUntilTheFirstLeavesTheBus) {
    plugModule();
    startWith(configWith());
    busClient second(m_rig->busAddress());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(answer(client(), "openDevice"), "OK");
    EXPECT_EQ(answer(second, "openDevice"), "DEV_BUSY");
    EXPECT_EQ(answer(second, "releaseDevice"), "DEV_BUSY");

    client().close();
    EXPECT_EQ(askUntil("OK", [&] { return answer(second, "openDevice"); }), "OK");
}

TEST_F(moduleConnectionTest, ReleasedDeviceCanBeOpenedByAnotherClient) {
    plugModule();
    startWith(configWith());
    busClient second(m_rig->busAddress());
    EXPECT_EQ(answer(client(), "openDevice"), "OK");
    EXPECT_EQ(answer(client(), "releaseDevice"), "OK");
    EXPECT_EQ(answer(second, "openDevice"), "OK");
}

TEST_F(moduleConnectionTest, UnpluggedModuleGivesEnumFail) {
    plugModule();
    startWith(configWith());
    EXPECT_EQ(answer(client(), "openDevice"), "OK");
    m_testbed->RemoveDevice(m_usb->device());
    EXPECT_EQ(answer(client(), "openDevice"), "ENUM_FAIL");
}

TEST_F(moduleConnectionTest, ModulePluggedBackIsConnectedAfresh) {
    plugModule();
    startWith(configWith());
    EXPECT_EQ(answer(client(), "openDevice"), "OK");
    m_usb->powerCycle();
    ASSERT_TRUE(m_usb->waitForMode(modulesim::ModuleMode::UserFirmware, 3s));
    EXPECT_EQ(askUntil("OK", [&] { return answer(client(), "openDevice"); }), "OK");
}

}  // namespace
}  // namespace e2e
