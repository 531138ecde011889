// Device management of the fingerprint module behind a USB mass-storage
// interface with set-up after connecting: device information (module
// information, enrolment counts and product id), format, signing, the
// session key (always sent; none switches the link back to plain) and the
// switch to the loader (written only: the module restarts without
// answering). No clearing of the user firmware.
#pragma once

#include "APIs/DevAPI/DevAPI_FenuxModulePure.h"

class DevAPI_FenuxModule : public DevAPI_FenuxModulePure {
public:
    // Groups it fills: 0x8, 0x10, 0x800, 0x1000, 0x20000, 0x40000, 0x100000.
    static constexpr uint32_t kSupportedMask = kFenuxProfile.supportedMask;

    DevAPI_FenuxModule(BaseAPIEx_FenuxModule* baseAPI, _COSAPI_COSTYPE cosType);

    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // Reads the module's identity, derives its feature flags and runs its
    // set-up, keeping the IV it hands out.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t option, const uint8_t* data,
                          size_t length) override;
    uint32_t signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                         uint8_t* signature, size_t* signatureLength) override;
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
    uint32_t importCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                size_t length) override;
    // Tag COS_TARGET_FPMODULE runs fpModuleToLoader; others ARGUMENTBAD.
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;
};
