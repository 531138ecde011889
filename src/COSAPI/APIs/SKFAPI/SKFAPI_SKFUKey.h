// The SKF family on vendor-class USB keys: APDUs in "TRVX" C0 frames.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

class SKFAPI_SKFUKey : public SKFAPI_KeyBase {
public:
    explicit SKFAPI_SKFUKey(BaseAPIEx_WBFKey* baseAPI) : m_baseAPI(baseAPI) {}

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request, CmdSet* reply) override;

private:
    BaseAPIEx_WBFKey* m_baseAPI;  // not owned
};
