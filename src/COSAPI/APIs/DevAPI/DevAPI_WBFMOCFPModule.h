// Device management of the match-on-chip module with set-up after connecting,
// format, signing and the session key.
#pragma once

#include "APIs/DevAPI/DevAPI_WBFMOCFPModulePure.h"

// Adds the operations that need a COS type to the Pure class, from which information, raw commands
// and selective suspend are inherited unchanged.
class DevAPI_WBFMOCFPModule : public DevAPI_WBFMOCFPModulePure {
public:
    // The base API pointer is kept but not owned, so it must outlive this object.
    DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType);

    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    // option and data are accepted to match the interface, but the implementation ignores both.
    uint32_t formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t option, const uint8_t* data,
                          size_t length) override;
    uint32_t signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                         uint8_t* signature, size_t* signatureLength) override;
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
    uint32_t importCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                size_t length) override;
};
