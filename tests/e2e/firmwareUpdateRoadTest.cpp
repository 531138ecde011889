// After the daemon has brought the simulated module up to date, the whole
// road of a user works on the updated module: enrolment, then verification.
#include <memory>
#include <string>
#include <vector>

#include "COSFactory.h"
#include "CommonCore.h"
#include "rigTest.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/UsbSimTestbed.h"
#include "statusClient.h"

namespace e2e {
namespace {

// Runs one user's road against a daemon whose settings list type 202 for the module and 204 for
// its loader, with the firmware update switched on. The fixture owns the emulated USB bus, the
// simulated module and a bus client. The test's first openDevice triggers the update, and the
// later calls use the same engine, so a lost or broken module shows up there.
constexpr const char* kUpdateConfig =
    R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
        "uart_paths": [], "sn_binding": 0, "update_firmware_valid": 1, "loader_cos_types": [204]})";

class firmwareUpdateRoadTest : public rigTest {
protected:
    void SetUp() override {
        if (!libraryDrives({202u, 204u})) GTEST_SKIP() << "the library has no device cores for the module yet";
        rigTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here.
        if (IsSkipped() || HasFatalFailure()) return;
        m_testbed = std::make_unique<usbsim::Testbed>();
        ASSERT_TRUE(m_testbed->InMockEnvironment());
    }
    void TearDown() override {
        printDaemonRecordsOf("firmwareUpdate.cpp");
        m_bus.reset();
        rigTest::TearDown();
        // The USB module holds references to the engine and the testbed, so it goes before both.
        m_usb.reset();
        m_engine.reset();
        m_testbed.reset();
    }

    std::unique_ptr<usbsim::Testbed> m_testbed;
    std::unique_ptr<modulesim::ModuleEngine> m_engine;
    std::unique_ptr<modulesim::UsbModule> m_usb;
    std::unique_ptr<statusClient> m_bus;
};

TEST_F(firmwareUpdateRoadTest, EnrolAndVerifyOnTheUpdatedModule) {
    modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
    ASSERT_TRUE(config.loadDevelopmentSecrets());
    // Any version but the image's own would do; with an equal one no update runs and the restart
    // count below stays 0.
    config.firmwareVersion = "V1.0.8_01|";
    m_engine = std::make_unique<modulesim::ModuleEngine>(config);
    m_usb = std::make_unique<modulesim::UsbModule>(*m_testbed, *m_engine);
    start(kUpdateConfig, preloadWrapper());
    m_bus = std::make_unique<statusClient>(m_rig->busAddress());
    ASSERT_TRUE(m_bus->ok());

    ASSERT_EQ(m_bus->call("openDevice", g_variant_new("(i)", 0)), "OK");
    ASSERT_EQ(m_engine->firmwareVersion(), "V1.0.9_01|");
    // One restart into the loader and one back to the user firmware.
    ASSERT_EQ(m_usb->restarts(), 2u);

    // Six presses of finger 7, lifted between them.
    std::vector<modulesim::FingerEvent> presses = modulesim::pressesWithLift(7, 6);
    // Drops the last event, so the sequence ends with the sixth press.
    presses.pop_back();
    m_engine->pushFingerEvents(presses);
    ASSERT_EQ(m_bus->call("enroll", g_variant_new("(ss)", "alice", "thumb")), "OK");
    // The "OK" reply does not carry the outcome: that comes as signals, and codes other than 0, 1
    // and 4 keep the wait going.
    std::vector<statusSignal> enrolled = m_bus->waitUntil(
        kEnrollSignal, [](const statusSignal& s) { return s.code == 0 || s.code == 1 || s.code == 4; });
    ASSERT_FALSE(enrolled.empty());
    EXPECT_EQ(enrolled.back(), enrollSignal("alice", 0));
    EXPECT_EQ(m_engine->templates().size(), 1u);

    m_engine->pushFingerEvents({modulesim::FingerEvent::press(7)});
    ASSERT_EQ(m_bus->call("verify", g_variant_new("(si)", "alice", 3)), "OK");
    std::vector<statusSignal> verified =
        m_bus->waitUntil(kVerifySignal, [](const statusSignal& s) { return s.code != 3; });
    EXPECT_EQ(verified, std::vector<statusSignal>{verifySignal("alice", 0)});
    EXPECT_EQ(m_usb->restarts(), 2u);  // no further update on the way
}

}  // namespace
}  // namespace e2e
