// The authenticator extras of the vendor-class USB modules.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/YAVLAPI/YAVLAPI_Module.h"

class YAVLAPI_WBFMOH160FPModule : public YAVLAPI_Module {
public:
    explicit YAVLAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* base);

protected:
    uint32_t transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                      CmdSet_SModule& reply) override;

private:
    BaseAPIEx_WBFKey* m_wbf;  // not owned
};
