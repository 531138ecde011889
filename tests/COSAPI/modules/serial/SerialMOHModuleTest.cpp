// Device management of the match-on-host module on a serial line, driven
// straight through its class over the real serial transport: fixed counts
// instead of 0xB7, the caller's settings for every command but the
// calibration, and a calibration that must be answered.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOHFPModule.h"
#include "DeviceIo/DeviceIo.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/tty/TtyModule.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"

namespace {

using modulesim::Fault;

constexpr uint32_t kSerialDevType = 20;
constexpr _COSAPI_COSTYPE kMOHCOSType = 52;
// The caller's time-out of each read of an answer: room for a busy machine.
constexpr uint64_t kAnswerLimitMs = 1000;

class SerialMOHModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        // A port of the case's own: nothing an earlier case left owed on it.
        simtty::TtyPort* port = m_testbed.addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(port, nullptr);
        m_path = port->devNode();
        m_module = std::make_unique<modulesim::TtyModule>(*port, m_engine);
        m_settings.serialSettings = {57600, 0, 3, 0, 0};
        m_settings.timeoutValid = 1;
        m_settings.timeout = kAnswerLimitMs;
        DeviceIoEnumRecord record{};
        record.devType = kSerialDevType;
        std::strcpy(record.path, m_path.c_str());
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, &m_settings, &m_handle), 0u);
    }
    void TearDown() override {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        m_module.reset();
    }
    std::vector<uint8_t> sentCodes() const {
        std::vector<uint8_t> codes;
        for (const auto& c : m_engine.received()) codes.push_back(c.code);
        return codes;
    }

    // The device name initdevice takes: the port's node, with its NUL.
    const uint8_t* name() const { return reinterpret_cast<const uint8_t*>(m_path.c_str()); }
    size_t nameSize() const { return m_path.size() + 1; }

    simtty::TtyTestbed m_testbed;
    std::string m_path;
    modulesim::ModuleEngine m_engine{modulesim::ModuleConfig::serialMoc()};
    std::unique_ptr<modulesim::TtyModule> m_module;
    _cosDeviceContext m_settings{};
    DeviceIoHandle* m_handle = nullptr;
    BaseAPIEx_SerialFPModule m_exchange;
    DevAPI_SerialMOHFPModule m_dev{&m_exchange, kMOHCOSType};
};

TEST_F(SerialMOHModule, SetUpAndInformationWithFixedCounts) {
    ASSERT_EQ(m_dev.initdevice(m_handle, &m_settings, name(), nameSize()), OK);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA5, 0xA1, 0xB1}));
    EXPECT_EQ(m_exchange.m_feature, m_dev.feature());

    m_engine.clearReceived();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(m_dev.getDeviceInfo(m_handle, &m_settings, 0x169818 & ~0x40000u, &info), OK);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xA9}));
    EXPECT_EQ(info.maxRecordCount, 1000u);
    EXPECT_EQ(info.startEnrollIndex, 0u);
    EXPECT_EQ(info.enrollPressCount, 16u);
    EXPECT_EQ(info.enrollAcceptCount, 15u);
    EXPECT_STREQ(info.firmwareVersion, "V1.0.9_01|");

    // No format and no key-blob import on this kind.
    EXPECT_EQ(m_dev.formatDevice(m_handle, &m_settings, 0, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(m_dev.importCommCryptKey(m_handle, &m_settings, nullptr, 0), NOT_SUPPORTED);
}

TEST_F(SerialMOHModule, UnansweredCalibrationStopsTheSetUp) {
    m_engine.injectFault(Fault::silence().on(0xA5).repeat(5));
    EXPECT_EQ(m_dev.initdevice(m_handle, &m_settings, name(), nameSize()),
              DEV_TIMEOUT);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>(5, 0xA5)));
}

TEST_F(SerialMOHModule, SessionKeyAndSpeedSwitch) {
    ASSERT_EQ(m_dev.initdevice(m_handle, &m_settings, name(), nameSize()), OK);
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(m_dev.setCommCryptKey(m_handle, &m_settings, key, sizeof key), OK);
    ASSERT_TRUE(m_engine.sessionKey().has_value());
    EXPECT_EQ(m_exchange.m_activeCryptParam, &m_exchange.m_cryptParam);
    m_engine.clearReceived();
    ASSERT_EQ(m_dev.switchSerialParameter(m_handle, &m_settings, 19200, 0, 0, 0, 0), OK);
    const auto received = m_engine.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].encrypted);
    EXPECT_EQ(m_engine.rateIndex(), uint8_t{1});
}

}  // namespace
