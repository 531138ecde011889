// The module commands of the vendor-class USB fingerprint modules travel in
// the device's vendor-tag exchange, each with a default ProtocalParam_WBFKey.
#pragma once

#include "APIs/DevAPI/DevAPI_ModuleBase.h"

class BaseAPIEx_WBFKey;

class DevAPI_WBFModuleBase : public DevAPI_ModuleBase {
protected:
    DevAPI_WBFModuleBase(BaseAPIEx_WBFKey* baseAPI, const WBFModuleProfile& profile, _COSAPI_COSTYPE cosType);

    uint32_t carry(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                   const CmdSet_SModule& request, CmdSet_SModule& reply) override;
    uint32_t carryOut(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request) override;
    uint32_t passThrough(void* handle, const _cosDeviceContext* settings, bool moduleFrame, const uint8_t* in,
                         size_t inLength, uint8_t* out, size_t* outLength) override;

private:
    BaseAPIEx_WBFKey* m_wbf;  // not owned
};
