// Device management of the fingerprint module behind a USB mass-storage
// interface with set-up after connecting: device information (module
// information, enrolment counts and product id), format, signing, the
// session key and the switch to the loader. Its commands go through the
// module's disk exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI_FenuxModulePure.h"
#include "COSAPI_Types.h"
#include "COSFeature_FPModule.h"

class CmdCryptParam;
class CmdSet_SModule;
class ProtocalParam_FenuxModule;

class DevAPI_FenuxModule : public DevAPI_FenuxModulePure {
public:
    // Groups it fills: 0x8, 0x10, 0x800, 0x1000, 0x20000, 0x40000, 0x100000.
    static constexpr uint32_t kSupportedMask = 0x161818;

    DevAPI_FenuxModule(BaseAPIEx_FenuxModule* baseAPI, _COSAPI_COSTYPE cosType);
    ~DevAPI_FenuxModule() override;

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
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
    // A non-empty key is always sent (0xB5) and put in force once the module
    // took it; none switches the link back to plain.
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
    uint32_t importCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                size_t length) override;
    // Tag COS_TARGET_FPMODULE runs fpModuleToLoader; others ARGUMENTBAD.
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;

    // Writes 0xFD with the loader guard word; the write's result is the
    // result (the module restarts without answering).
    uint32_t fpModuleToLoader(void* handle, const _cosDeviceContext* settings);

    const COSFeature_FPModule* feature() const { return m_feature.get(); }

private:
    // Exchange object, then private block.
    uint32_t checkObjects() const;
    // One module command; the mapped status is the result. reply may be null
    // when only the status is read. param null: no record.
    uint32_t moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                           size_t length, bool current, const ProtocalParam_FenuxModule* param,
                           CmdSet_SModule* reply);

    std::unique_ptr<uint8_t> m_private;
    std::unique_ptr<COSFeature_FPModule> m_feature;
    _COSAPI_COSTYPE m_cosType;
};
