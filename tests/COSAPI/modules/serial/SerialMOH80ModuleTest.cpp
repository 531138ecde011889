// Device management of the MOH80 module on a serial line, driven straight
// through its classes over the real serial transport: no calibration, no
// retries, fixed counts, an answered loader switch and a clearing block of
// its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOH80FPModule.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "DeviceIo/DeviceIo.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/tty/TtyModule.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"

namespace {

using modulesim::Bytes;
using modulesim::Fault;

constexpr _COSAPI_COSTYPE kMOH80COSType = 144;
// The caller's time-out of each read of an answer: room for a busy machine.
constexpr uint64_t kAnswerLimitMs = 1000;

// Each test starts with the port connected and initdevice already run, so the engine's log still
// holds the set-up commands. Tests that compare exact command lists read them first or call
// clearReceived.
class SerialMOH80Module : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        // A port of the case's own: nothing an earlier case left owed on it.
        simtty::TtyPort* port = m_testbed.addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(port, nullptr);
        // The simulated module is given the same clearing block the host will send, before it is
        // put on the line.
        const ModuleSettings::ClearGuard guard = ModuleSettings::serialMOH80ClearGuard();
        m_engine.updateConfig([&](modulesim::ModuleConfig& c) {
            c.clearGuard.assign(guard.begin(), guard.end());
            // Makes the engine answer the loader switch; the last test depends on getting a status
            // back from it.
            c.replyToLoaderSwitch = true;
        });
        m_module = std::make_unique<modulesim::TtyModule>(*port, m_engine);
        m_settings.serialSettings = {57600, 0, 3, 0, 0};
        m_settings.timeoutValid = 1;
        m_settings.timeout = kAnswerLimitMs;
        DeviceIoEnumRecord record{};
        record.devType = 20;
        std::strcpy(record.path, port->devNode().c_str());
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, &m_settings, &m_handle), 0u);
        const std::string& name = port->devNode();
        // The length counts the closing NUL, so a node name of 12 characters is passed as 13
        // bytes.
        ASSERT_EQ(m_dev.initdevice(m_handle, &m_settings, reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1),
                  OK);
    }
    // GoogleTest runs this even when an assertion stopped SetUp early, hence the null check. The
    // host side closes before the simulated module leaves the line.
    void TearDown() override {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        m_module.reset();
    }
    // Codes stay in order with repeats kept, so a command sent twice shows up as two entries.
    std::vector<uint8_t> sentCodes() const {
        std::vector<uint8_t> codes;
        for (const auto& c : m_engine.received()) codes.push_back(c.code);
        return codes;
    }

    // Order matters: m_module is built on a port of m_testbed and on m_engine, so it is declared
    // after both and destroyed before them. Likewise m_dev takes the address of m_exchange.
    simtty::TtyTestbed m_testbed;
    modulesim::ModuleEngine m_engine{modulesim::ModuleConfig::serialMoc()};
    std::unique_ptr<modulesim::TtyModule> m_module;
    _cosDeviceContext m_settings{};
    DeviceIoHandle* m_handle = nullptr;
    BaseAPIEx_SerialFPModule m_exchange;
    DevAPI_SerialMOH80FPModule m_dev{&m_exchange, kMOH80COSType};
};

TEST_F(SerialMOH80Module, SetUpWithoutCalibrationAndFixedCounts) {
    // These come from initdevice in SetUp; a calibration would show as a leading 0xA5.
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xB1}));
    m_engine.clearReceived();
    _COSAPI_DevInfo info{};
    // The mask works out to 0x129818. Two commands serve it, and the counts checked below arrive
    // without a 0xB7 being sent.
    ASSERT_EQ(m_dev.getDeviceInfo(m_handle, &m_settings, 0x169818 & ~0x40000u, &info), OK);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xA9}));
    EXPECT_EQ(info.maxRecordCount, 1000u);
    EXPECT_EQ(info.enrollPressCount, 16u);
    EXPECT_EQ(info.enrollAcceptCount, 16u);
    EXPECT_EQ(m_dev.writeSN(m_handle, &m_settings, reinterpret_cast<const uint8_t*>(info.serialNumber), 4), NOT_SUPPORTED);
    EXPECT_EQ(m_dev.switchSerialParameter(m_handle, &m_settings, 115200, 0, 0, 0, 0), NOT_SUPPORTED);
    EXPECT_EQ(m_dev.formatDevice(m_handle, &m_settings, 0, nullptr, 0), NOT_SUPPORTED);
}

TEST_F(SerialMOH80Module, CommandsAreNotRepeated) {
    m_engine.clearReceived();
    _COSAPI_DevInfo info{};
    // The fault hits one command only, so a repeated try would be answered normally and return OK
    // instead of the busy result.
    m_engine.injectFault(Fault::withStatus(0xFF));
    EXPECT_EQ(m_dev.getDeviceInfo(m_handle, &m_settings, 0x10, &info), DEV_FP_RETRY);
    m_engine.injectFault(Fault::silence());
    EXPECT_EQ(m_dev.getDeviceInfo(m_handle, &m_settings, 0x10, &info), DEV_TIMEOUT);
    // One entry per call: a single retry in either call would add a third 0xA1.
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xA1}));
}

TEST_F(SerialMOH80Module, OwnClearingBlockAndAnsweredLoaderSwitch) {
    const ModuleSettings::ClearGuard own = ModuleSettings::serialMOH80ClearGuard();
    const ModuleSettings::ClearGuard common = ModuleSettings::clearGuard();
    size_t differing = 0;
    // The comparison binds before the conditional, so each differing byte adds 1.
    for (size_t i = 0; i < own.size(); ++i) differing += own[i] != common[i] ? 1 : 0;
    EXPECT_EQ(differing, 2u);

    m_engine.clearReceived();
    ASSERT_EQ(m_dev.clearCOS(m_handle, &m_settings), OK);
    ASSERT_EQ(sentCodes(), (std::vector<uint8_t>{0xFE}));
    EXPECT_EQ(m_engine.received()[0].data, Bytes(own.begin(), own.end()));
    EXPECT_EQ(m_engine.mode(), modulesim::ModuleMode::Loader);

    // The loader answers module frames with "state invalid": the switch's
    // answer is read and mapped.
    m_engine.restartIn(modulesim::ModuleMode::UserFirmware);
    EXPECT_EQ(m_dev.toLoader(m_handle, &m_settings, 0, 0, COS_TARGET_FPMODULE), OK);
    EXPECT_EQ(m_engine.mode(), modulesim::ModuleMode::Loader);
    // Same call as before, but the module is now in the loader; the different result shows that
    // the answer decides it.
    EXPECT_EQ(m_dev.toLoader(m_handle, &m_settings, 0, 0, COS_TARGET_FPMODULE), DEV_STATE_INVALID);
}

}  // namespace
