// The SKF family on keys behind a cascade module: the same APDUs, carried
// inside a module frame on the vendor-class pipes.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

class SKFAPI_SKFUartUKey : public SKFAPI_KeyBase {
public:
    explicit SKFAPI_SKFUartUKey(BaseAPIEx_WBFKey* baseAPI) : m_baseAPI(baseAPI) {}

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request, CmdSet* reply) override;
    std::unique_ptr<ApduSets> newApduSets() const override;

private:
    BaseAPIEx_WBFKey* m_baseAPI;  // not owned
};
