// What the serial periphery tests share: one emulated port with a device
// played on it, a connection through the library interface, and hex text.
// Each case's port has a name of its own, so that nothing an earlier case
// left owed on its port is waited for or dropped in a later one.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/LineDevice.h"
#include "sim/tty/TtyTestbed.h"

namespace periphery {

using Bytes = std::vector<uint8_t>;

constexpr _COSAPI_COSTYPE kSerialLockModule = 159;
constexpr _COSAPI_COSTYPE kSerialPlainModule = 142;
constexpr _COSAPI_COSTYPE kSerialH634Loader = 34;

using ::Hex;
using ::ToHex;

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The speed a termios record carries, in baud.
inline unsigned BaudOf(const termios& settings) {
    switch (cfgetospeed(&settings)) {
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        default: return 0;
    }
}

class SerialRig : public ::testing::Test {
protected:
    // Limit of each read from the line for a device that answers: room for
    // a crowded machine, whose answers may take seconds to arrive.
    static constexpr uint64_t kReplyLimitMs = 5000;
    // Limit of each read for rows that wait out a silent or slow device; a
    // silent device costs this much.
    static constexpr uint64_t kReadLimitMs = 300;

    void SetUp() override {
        testbed_ = std::make_unique<simtty::TtyTestbed>();
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        port_ = testbed_->addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(port_, nullptr);
        settings_.serialSettings = {57600, 0, 3, 0, 0};
        settings_.timeoutValid = 1;
        settings_.timeout = kReplyLimitMs;
    }

    void TearDown() override {
        disconnect();
        device_.reset();
        testbed_.reset();
    }

    void play(simtty::LineDevice::Cutter cutter, simtty::LineDevice::Handler handler) {
        device_ = std::make_unique<simtty::LineDevice>(*port_, std::move(cutter), std::move(handler));
    }

    uint32_t connect(_COSAPI_COSTYPE cosType, const _cosDeviceContext* settings) {
        disconnect();
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cosType;
        std::strcpy(e.devName, portPath().c_str());
        return COSAPI_Connect(&e, settings, &ctx_);
    }

    void disconnect() {
        if (ctx_ != nullptr) COSAPI_DisConnect(ctx_, nullptr);
        ctx_ = nullptr;
    }

    std::vector<Bytes> requests() const { return device_->requests(); }
    // The port's device node, the name the library lists and connects by.
    const std::string& portPath() const { return port_->devNode(); }

    std::unique_ptr<simtty::TtyTestbed> testbed_;
    simtty::TtyPort* port_ = nullptr;
    std::unique_ptr<simtty::LineDevice> device_;
    _COSAPIContext* ctx_ = nullptr;
    _cosDeviceContext settings_{};
};

}  // namespace periphery
