// Device management of the match-on-chip module on the HID transport,
// without set-up: the named lock of the device's report exchange and the raw
// commands. Device information is not offered. Module commands travel as
// report trains with the default report parameters.
#pragma once

#include "APIs/DevAPI/DevAPI_ModuleBase.h"

class BaseAPIEx_HIDKey;

class DevAPI_HIDMOCFPModulePure : public DevAPI_ModuleBase {
public:
    explicit DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* baseAPI);

    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // Makes the named lock that keeps each whole command of this device apart.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;

protected:
    DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* baseAPI, _COSAPI_COSTYPE cosType, const WBFModuleProfile& profile);

    uint32_t carry(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                   const CmdSet_SModule& request, CmdSet_SModule& reply) override;
    uint32_t carryOut(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request) override;
    uint32_t passThrough(void* handle, const _cosDeviceContext* settings, bool moduleFrame, const uint8_t* in,
                         size_t inLength, uint8_t* out, size_t* outLength) override;

    BaseAPIEx_HIDKey* m_hid;  // not owned
};
