// The match-on-chip module on the HID transport. Every command travels as a
// report train with the default report parameters; where the module needs
// longer than the transport's default, the time-out is the per-report
// time-out of the report parameters, and the caller's context is passed
// unchanged.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/FPAPI/FPAPI_MOCModule.h"

class FPAPI_HIDMOCFPModule : public FPAPI_MOCModule {
public:
    explicit FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* base);

    // The HID member's row of the member table; its time-outs are per report.
    static const MOCModuleTraits kTraits;

protected:
    uint32_t sendFor(void* handle, const _cosDeviceContext* settings, MOCOperation operation,
                     const CmdSet_SModule& request, CmdSet_SModule& reply) override;
    uint32_t transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                      CmdSet_SModule& reply) override;

    BaseAPIEx_HIDKey* m_hid;

private:
    uint32_t sendWithin(void* handle, const _cosDeviceContext* settings, uint64_t reportTimeoutMs,
                        const CmdSet_SModule& request, CmdSet_SModule& reply);
};
