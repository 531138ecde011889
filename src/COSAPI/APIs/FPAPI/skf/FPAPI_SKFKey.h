// The fingerprint side of the HID SKF keys: reports filtered by the byte
// D0; the template list can hand out the key's user identifier.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFKeyBase.h"
#include "Protocols/CmdSet_UKeyEx.h"

class FPAPI_SKFKey : public FPAPI_SKFKeyBase<CmdSet_UKeyEx> {
public:
    explicit FPAPI_SKFKey(BaseAPIEx_HIDKey* baseAPI) : FPAPI_SKFKeyBase(true), m_baseAPI(baseAPI) {}

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet_UKeyEx& request,
                      CmdSet_UKeyEx& reply) override;

private:
    BaseAPIEx_HIDKey* m_baseAPI;  // not owned
};
