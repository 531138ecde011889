// Device management of the MOH80 module on a serial line with set-up after
// connecting (identity, feature flags, IV), signing and the session key.
#pragma once

#include "APIs/DevAPI/DevAPI_SerialMOH80FPModulePure.h"

class DevAPI_SerialMOH80FPModule : public DevAPI_SerialMOH80FPModulePure {
public:
    DevAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* baseAPI, _COSAPI_COSTYPE cosType)
        : DevAPI_SerialMOH80FPModulePure(baseAPI, cosType) {}

    uint32_t signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                         uint8_t* signature, size_t* signatureLength) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
    uint32_t importCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                size_t length) override;
};
