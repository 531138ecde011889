// Device management of the fingerprint module behind a USB mass-storage
// interface, without set-up: only raw module commands. It offers no device
// information (mask 0). Module commands travel through the module's disk
// exchange with its default record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/DevAPI_ModuleBase.h"

class BaseAPIEx_FenuxModule;

class DevAPI_FenuxModulePure : public DevAPI_ModuleBase {
public:
    explicit DevAPI_FenuxModulePure(BaseAPIEx_FenuxModule* baseAPI);

    // NOT_SUPPORTED for every mask.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;
    // NOT_SUPPORTED: the raw command is sendCommand's alone, where the
    // caller's module frame without its CRC goes out plain and the reply
    // frame comes back as the exchange delivered it, its status not read.
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

protected:
    DevAPI_FenuxModulePure(BaseAPIEx_FenuxModule* baseAPI, _COSAPI_COSTYPE cosType, const WBFModuleProfile& profile);

    uint32_t carry(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                   const CmdSet_SModule& request, CmdSet_SModule& reply) override;
    uint32_t carryOut(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request) override;
    uint32_t passThrough(void* handle, const _cosDeviceContext* settings, bool moduleFrame, const uint8_t* in,
                         size_t inLength, uint8_t* out, size_t* outLength) override;

    BaseAPIEx_FenuxModule* m_fenux;  // not owned
};
