// The fingerprint side of the serial SKF keys: the APDU in a module frame,
// written, a 5 ms pause, read, a 5 ms pause. The exchange's active crypt
// parameter goes along: no session key is set on these keys, so it is
// empty and the frames go plain.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/FPAPI/skf/FPAPI_SKFKeyBase.h"
#include "Protocols/CmdSet_UKeyEx.h"

class FPAPI_SKFSerial : public FPAPI_SKFKeyBase<CmdSet_UKeyEx> {
public:
    explicit FPAPI_SKFSerial(BaseAPIEx_SerialFPModule* baseAPI) : FPAPI_SKFKeyBase(false), m_baseAPI(baseAPI) {}

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet_UKeyEx& request,
                      CmdSet_UKeyEx& reply) override;

private:
    BaseAPIEx_SerialFPModule* m_baseAPI;  // not owned
};
