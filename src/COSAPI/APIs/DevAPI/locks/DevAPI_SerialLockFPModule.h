// Device management of the door-lock fingerprint module on a serial line:
// loader switch, firmware clearing and line speed as command packages to the
// module address FF FF FF FF, each answered by an acknowledge whose code is
// the result, and raw packages passed through. The module gives no device
// information.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_SerialLockFPModule;

class DevAPI_SerialLockFPModule : public DevAPI {
public:
    static constexpr uint32_t kMinBaudRate = 9600;
    static constexpr uint32_t kMaxBaudRate = 115200;
    // The speed byte counts in steps of 9600 baud.
    static constexpr uint32_t kBaudStep = 9600;

    explicit DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* baseAPI);
    ~DevAPI_SerialLockFPModule() override;

    // 0: no group.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // Always NOT_SUPPORTED.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // Opens the port's lock, so each command's write and read stay together.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;
    // Tells the module its new speed (9600..115200); the host's own line
    // settings are the caller's to change. The other four values are unused.
    uint32_t switchSerialParameter(void* handle, const _cosDeviceContext* settings, uint32_t baudRate,
                                   uint8_t flowControl, uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
    // A caller-built package without its sum.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    // Type 1 a caller-built package, type 2 raw bytes.
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

    uint32_t fpModuleToLoader(void* handle, const _cosDeviceContext* settings);
    uint32_t clearUserCOS(void* handle, const _cosDeviceContext* settings);

private:
    BaseAPIEx_SerialLockFPModule* m_baseAPI;  // not owned
};
