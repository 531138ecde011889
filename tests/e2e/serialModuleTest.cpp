// Connecting the simulated module on an emulated serial line through the
// daemon: a serial hardware type finds the configured port, connects at the
// configured speed, reads the device information, sets a random session key
// and checks the module's signature; releasing lets another client in.
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rigTest.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/tty/TtyModule.h"
#include "sim/tty/TtyTestbed.h"

namespace e2e {
namespace {

std::string serialModuleConfig(unsigned baud, const char* hwType = "uart_moc") {
    return std::string(R"({"hw_type": ")") + hwType + R"(", "support_pids": [], "uart_baudrate": )" +
           std::to_string(baud) + R"(, "uart_paths": ["/dev/ttyUSB0"], "sn_binding": 0})";
}

std::vector<uint8_t> codesOf(const std::vector<modulesim::ReceivedCommand>& received) {
    std::vector<uint8_t> codes;
    for (const auto& c : received) codes.push_back(c.code);
    return codes;
}

// The commands in order, each run of one command counted once: a try the
// library repeats after a time-out (a module held up on a crowded machine)
// is the same step.
std::vector<uint8_t> stepsOf(const std::vector<modulesim::ReceivedCommand>& received) {
    std::vector<uint8_t> steps = codesOf(received);
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    return steps;
}

class serialModuleTest : public rigTest {
protected:
    void SetUp() override {
        rigTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_testbed = std::make_unique<simtty::TtyTestbed>();
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        m_port = m_testbed->addUsbSerialPort("ttyUSB0");
        ASSERT_NE(m_port, nullptr);
    }
    void TearDown() override {
        rigTest::TearDown();
        m_module.reset();
        m_engine.reset();
        m_testbed.reset();
    }
    // Puts a module holding the development key (or the named one) on the line.
    void attachModule(const std::string& keyFile = "module-sm2-dev.pem") {
        modulesim::ModuleConfig config = modulesim::ModuleConfig::serialMoc();
        ASSERT_TRUE(config.loadDevelopmentSecrets(keyFile));
        m_engine = std::make_unique<modulesim::ModuleEngine>(config);
        m_module = std::make_unique<modulesim::TtyModule>(*m_port, *m_engine);
    }
    void startWith(const std::string& config) { start(config.c_str(), preloadWrapper()); }

    // The message of a failed call, or "OK".
    static std::string answer(busClient& caller, const char* method, gint32 index = 0) {
        callResult reply = caller.call(method, g_variant_new("(i)", index));
        return reply.ok() ? "OK" : reply.errorMessage;
    }

    std::unique_ptr<simtty::TtyTestbed> m_testbed;
    simtty::TtyPort* m_port = nullptr;
    std::unique_ptr<modulesim::ModuleEngine> m_engine;
    std::unique_ptr<modulesim::TtyModule> m_module;
};

TEST_F(serialModuleTest, OpenConnectsAtTheConfiguredSpeedWithKeyAndSignature) {
    attachModule();
    startWith(serialModuleConfig(57600));
    EXPECT_EQ(answer(client(), "openDevice"), "OK");

    const std::optional<termios> line = m_module->lineSettings();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(modulesim::baudOf(*line), 57600u);
    EXPECT_EQ(line->c_cflag & CSTOPB, 0u);
    EXPECT_EQ(line->c_cflag & CRTSCTS, 0u);

    // Calibration, identity and set-up in the library; information, session
    // key and signature from the service.
    const auto received = m_engine->received();
    EXPECT_EQ(stepsOf(received), (std::vector<uint8_t>{0xA5, 0xA1, 0xB1, 0xA1, 0xB7, 0xB5, 0xB4}));
    ASSERT_TRUE(m_engine->sessionKey().has_value());
    EXPECT_EQ(m_engine->sessionKey()->size(), 16u);
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(received.back().encrypted);  // the challenge went under the new key

    EXPECT_EQ(answer(client(), "releaseDevice"), "OK");
    busClient second(m_rig->busAddress());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(answer(second, "openDevice"), "OK");
    EXPECT_EQ(answer(second, "releaseDevice"), "OK");
}

TEST_F(serialModuleTest, SecondOpenProbesTheStandingConnection) {
    attachModule();
    startWith(serialModuleConfig(115200));
    ASSERT_EQ(answer(client(), "openDevice"), "OK");
    EXPECT_EQ(modulesim::baudOf(*m_module->lineSettings()), 115200u);
    m_engine->clearReceived();
    EXPECT_EQ(answer(client(), "openDevice"), "OK");
    const auto received = m_engine->received();
    ASSERT_EQ(stepsOf(received), (std::vector<uint8_t>{0xA1}));
    EXPECT_TRUE(received[0].encrypted);
}

// The match-on-host and image-only kinds have device management of their
// own (fixed counts, no 0xB7).
TEST_F(serialModuleTest, MatchOnHostAndImageKindsOpenToo) {
    attachModule();
    for (const char* hwType : {"uart_moh", "uart_mos"}) {
        startWith(serialModuleConfig(57600, hwType));
        EXPECT_EQ(answer(client(), "openDevice"), "OK") << hwType;
        EXPECT_EQ(stepsOf(m_engine->received()), (std::vector<uint8_t>{0xA5, 0xA1, 0xB1, 0xA1, 0xB5, 0xB4})) << hwType;
        EXPECT_TRUE(m_engine->sessionKey().has_value()) << hwType;
        EXPECT_EQ(answer(client(), "releaseDevice"), "OK") << hwType;
        m_rig->stopDaemon();
        m_engine->clearReceived();
    }
}

TEST_F(serialModuleTest, ModuleHoldingAForeignKeyIsRefused) {
    attachModule("module-sm2-other.pem");
    startWith(serialModuleConfig(57600));
    EXPECT_NE(answer(client(), "openDevice"), "OK");
}

TEST_F(serialModuleTest, SilentLineFailsTheOpenWithATimeOut) {
    startWith(serialModuleConfig(57600));
    EXPECT_EQ(answer(client(), "openDevice"), "DEV_TIMEOUT");
}

}  // namespace
}  // namespace e2e
