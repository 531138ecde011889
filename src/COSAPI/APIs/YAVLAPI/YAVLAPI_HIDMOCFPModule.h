// The authenticator extras of the match-on-chip modules on the HID transport.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/YAVLAPI/YAVLAPI_Module.h"

class YAVLAPI_HIDMOCFPModule : public YAVLAPI_Module {
public:
    explicit YAVLAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* base);

protected:
    uint32_t transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                      CmdSet_SModule& reply) override;

private:
    BaseAPIEx_HIDKey* m_hid;  // not owned
};
