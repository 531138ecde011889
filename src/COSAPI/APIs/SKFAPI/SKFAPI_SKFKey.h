// The SKF family on HID keys: APDUs in vendor-tag report trains whose replies
// come on the channel of filter byte D0.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

class SKFAPI_SKFKey : public SKFAPI_KeyBase {
public:
    explicit SKFAPI_SKFKey(BaseAPIEx_HIDKey* baseAPI) : m_baseAPI(baseAPI) {}

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request, CmdSet* reply) override;

private:
    BaseAPIEx_HIDKey* m_baseAPI;  // not owned
};
