// Device management of the MOH160 module with set-up after connecting, signing
// and the session key; this module has no format.
#pragma once

#include "APIs/DevAPI/DevAPI_WBFMOH160FPModulePure.h"

class DevAPI_WBFMOH160FPModule : public DevAPI_WBFMOH160FPModulePure {
public:
    DevAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType);

    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                         uint8_t* signature, size_t* signatureLength) override;
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
    uint32_t importCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                size_t length) override;
};
