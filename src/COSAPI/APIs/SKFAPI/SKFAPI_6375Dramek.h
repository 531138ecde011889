// The SKF family on the 6375 key: APDUs in SAFE frames of class word 0x0470,
// each command under a fresh tag from the strong random source.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_6375Dramek.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

class SKFAPI_6375Dramek : public SKFAPI_KeyBase {
public:
    explicit SKFAPI_6375Dramek(BaseAPIEx_6375Dramek* baseAPI) : m_baseAPI(baseAPI) {}

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request, CmdSet* reply) override;

private:
    BaseAPIEx_6375Dramek* m_baseAPI;  // not owned
};
