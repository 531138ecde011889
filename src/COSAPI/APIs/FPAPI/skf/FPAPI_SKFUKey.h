// The fingerprint side of the SKF keys on vendor-class USB: APDUs in "TRVX" C0 frames.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFKeyBase.h"
#include "Protocols/CmdSet_UKeyEx.h"

class FPAPI_SKFUKey : public FPAPI_SKFKeyBase<CmdSet_UKeyEx> {
public:
    explicit FPAPI_SKFUKey(BaseAPIEx_WBFKey* baseAPI) : FPAPI_SKFKeyBase(false), m_baseAPI(baseAPI) {}

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet_UKeyEx& request,
                      CmdSet_UKeyEx& reply) override;

private:
    BaseAPIEx_WBFKey* m_baseAPI;  // not owned
};
