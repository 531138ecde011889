// Device management of the match-on-host module on a serial line: information,
// set-up (calibration, identity, feature flags, IV), signing, session key,
// loader switch, clearing, serial-number write and module baud rate.
// A module that takes no session key keeps a plain link.
#pragma once

#include "APIs/DevAPI/DevAPI_SerialMOHFPModulePure.h"

class DevAPI_SerialMOHFPModule : public DevAPI_SerialMOHFPModulePure {
public:
    DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* baseAPI, _COSAPI_COSTYPE cosType);

    uint32_t signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                         uint8_t* signature, size_t* signatureLength) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;
    uint32_t writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                     size_t length) override;
    // Switches the module's rate; the host port keeps its own.
    uint32_t switchSerialParameter(void* handle, const _cosDeviceContext* settings, uint32_t baudRate,
                                   uint8_t flowControl, uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
};
