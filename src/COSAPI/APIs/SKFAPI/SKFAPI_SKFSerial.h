// The SKF family on serial modules: APDUs in module frames, encrypted once a
// session key is installed on the exchange.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

class SKFAPI_SKFSerial : public SKFAPI_KeyBase {
public:
    explicit SKFAPI_SKFSerial(BaseAPIEx_SerialFPModule* baseAPI) : m_baseAPI(baseAPI) {}

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request, CmdSet* reply) override;

private:
    BaseAPIEx_SerialFPModule* m_baseAPI;  // not owned
};
