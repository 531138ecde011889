// The fingerprint side of the UART-bridged SKF keys: the APDU inside a
// module frame, on an exchange its core puts in cascade mode.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFKeyBase.h"
#include "Protocols/CmdSet_UartUKeyEx.h"

class FPAPI_SKFUartUKey : public FPAPI_SKFKeyBase<CmdSet_UartUKeyEx> {
public:
    explicit FPAPI_SKFUartUKey(BaseAPIEx_WBFKey* baseAPI) : FPAPI_SKFKeyBase(false), m_baseAPI(baseAPI) {}

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const CmdSet_UartUKeyEx& request,
                      CmdSet_UartUKeyEx& reply) override;

private:
    BaseAPIEx_WBFKey* m_baseAPI;  // not owned
};
