// Device management of the MOS module on the vendor-class USB
// transport, without set-up: device information, raw commands, the loader
// switch and the clearing of the user firmware, and already the format,
// signing and session-key operations.
#pragma once

#include "APIs/DevAPI/DevAPI_WBFModuleBase.h"

class DevAPI_WBFMOSFPModulePure : public DevAPI_WBFModuleBase {
public:
    DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType);

    uint32_t formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t option, const uint8_t* data,
                          size_t length) override;
    uint32_t signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                         uint8_t* signature, size_t* signatureLength) override;
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
    uint32_t importCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                size_t length) override;

protected:
    DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType, const WBFModuleProfile& profile)
        : DevAPI_WBFModuleBase(baseAPI, profile, cosType) {}
};
