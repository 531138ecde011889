// The match-on-chip module on a serial line. Every command goes through the
// repeating serial exchange; a module whose feature record carries the
// pushed-status flag sends its capture states by itself, and the polls then
// only listen.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/FPAPI/FPAPI_MOCModule.h"

class FPAPI_SerialMOCFPModule : public FPAPI_MOCModule {
public:
    explicit FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* base);

    static const MOCModuleTraits kTraits;

protected:
    uint32_t transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                      CmdSet_SModule& reply) override;
    uint32_t listen(void* handle, const _cosDeviceContext* settings, CmdSet_SModule& reply) override;

    BaseAPIEx_SerialFPModule* m_serial;
};
