// Connections through the library's USB transports to devices played on an
// emulated bus of the connection's own, each command under the caller's
// time-out: any device (DeviceLink), and the simulated module on its two
// links whose frames carry no tag, the vendor-class pipes and the HID report
// trains (ModuleLink).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "COSAPI/lateanswers/LinkCommands.h"
#include "DeviceIo/DeviceContext.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "Protocols/ProtocalParam_WBFKey.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/hid/HidModule.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimDevice.h"
#include "sim/usb/UsbSimTestbed.h"

namespace lateanswers {

// One testbed, and one connection to a device on it. The testbed's devices
// sit on a bus of the link's own (bus()), so that links made one after
// another in a process never share a device path, and none meets what an
// earlier link's device was left owing: a device described on bus 1 is
// plugged in on the link's bus.
class DeviceLink {
public:
    explicit DeviceLink(uint64_t callerTimeoutMs) {
        m_testbed.MoveBus(1, m_bus);
        setCallerTimeOut(callerTimeoutMs);
    }
    virtual ~DeviceLink() { disconnect(); }
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    usbsim::Testbed& testbed() { return m_testbed; }
    uint8_t bus() const { return m_bus; }
    DeviceIoHandle* handle() const { return m_handle; }
    const _cosDeviceContext* settings() const { return &m_settings; }
    bool connected() const { return m_handle != nullptr; }
    // The device path the link connected to.
    const std::string& path() const { return m_path; }

    // Connecting makes no transfer.
    bool connect(uint32_t devType, const std::string& path) {
        m_devType = devType;
        m_path = path;
        DeviceIoEnumRecord record{};
        record.devType = devType;
        std::snprintf(record.path, sizeof record.path, "%s", path.c_str());
        return DeviceIo_Connect_Ex(&record, nullptr, &m_handle) == DeviceIoRet::OK;
    }
    void disconnect() {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        m_handle = nullptr;
    }
    // A new connection to the same device, as a later client makes it.
    bool reconnect() {
        disconnect();
        return connect(m_devType, m_path);
    }
    // From now on the commands give no time-out of their own: the
    // transport's default (10 s) holds.
    void dropCallerTimeOut() { m_settings.timeoutValid = 0; }
    void setCallerTimeOut(uint64_t ms) {
        m_settings.timeoutValid = 1;
        m_settings.timeout = ms;
    }

private:
    usbsim::Testbed m_testbed;
    const uint8_t m_bus = usbsim::FreshBus();
    DeviceIoHandle* m_handle = nullptr;
    uint32_t m_devType = 0;
    std::string m_path;
    _cosDeviceContext m_settings{};
};

// The simulated module, connected on construction; connected() tells
// whether that worked. Each link's module is on the link's own bus.
// Exchange drives the link, with the transport's parameters Param.
template <typename Exchange, typename Param>
class ModuleLink : public DeviceLink {
public:
    // A module command code with no data; the reply is the status, then
    // the data.
    uint32_t sendCommand(uint8_t code, std::vector<uint8_t>* reply) {
        Param param;
        return SendModuleCommand(m_exchange, handle(), settings(), &param, code, reply);
    }
    // The same command as a frame the caller heads; the reply is the
    // answer's frame without its CRC.
    uint32_t sendHeadedFrame(uint8_t code, std::vector<uint8_t>* reply) {
        Param param;
        return SendModuleFrame(m_exchange, handle(), settings(), &param, code, reply);
    }
    // A module command set of the caller's, with its reply set.
    uint32_t sendSet(const CmdSet* request, CmdSet* reply) {
        Param param;
        return m_exchange.sendCommand(handle(), settings(), nullptr, nullptr, &param, request, reply);
    }

protected:
    using DeviceLink::DeviceLink;
    modulesim::ModuleEngine m_engine{modulesim::ModuleConfig::kvz7081()};
    Exchange m_exchange;
};

// The module on the vendor-class transport (0x9c6d:0x7081, device type 117).
class VendorModuleLink final : public ModuleLink<BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
public:
    static constexpr uint32_t kDevType = 117;

    explicit VendorModuleLink(uint64_t callerTimeoutMs, uint8_t address = 2)
        : ModuleLink(callerTimeoutMs), m_usb(testbed(), m_engine, bus(), address) {
        connect(kDevType, m_usb.pathName());
    }
    // The host lets go before the module leaves the bus.
    ~VendorModuleLink() override { disconnect(); }

    usbsim::Device& device() { return m_usb.device(); }
    modulesim::UsbModule& usb() { return m_usb; }

private:
    modulesim::UsbModule m_usb;
};

// The module on the HID transport (0x7e4b:0x0f01, device type 29): module
// frames in 64-byte report trains on channel C0, with a trailing report.
class HidModuleLink final : public ModuleLink<BaseAPIEx_HIDKey, ProtocalParam_HIDKey> {
public:
    static constexpr uint32_t kDevType = 29;

    // Its interrupt IN endpoint declares bInterval inInterval, at the bus
    // speed busSpeed.
    explicit HidModuleLink(uint64_t callerTimeoutMs, uint8_t address = 2, uint8_t inInterval = 1,
                           const std::string& busSpeed = usbsim::kHighSpeed)
        : ModuleLink(callerTimeoutMs),
          m_module(testbed(), m_engine, bus(), address, 0x7e4b, 0x0f01, inInterval, busSpeed) {
        const std::string name = m_module.pathName();
        m_exchange.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name.c_str()), name.size());
        connect(kDevType, name);
    }
    // The host lets go before the module leaves the bus.
    ~HidModuleLink() override { disconnect(); }

    usbsim::Device& device() { return m_module.device(); }
    modulesim::HidModule& module() { return m_module; }

private:
    modulesim::HidModule m_module;
};

}  // namespace lateanswers
