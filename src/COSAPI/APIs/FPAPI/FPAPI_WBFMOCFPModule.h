// The match-on-chip module on the vendor-class USB transport.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_MOCModule.h"

class FPAPI_WBFMOCFPModule : public FPAPI_MOCModule {
public:
    explicit FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* base);

    uint32_t getFPListBios(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                           size_t* count) override;
    // Equal slots are equal without asking; otherwise the module compares
    // the two templates (0 when both hold the same finger).
    uint32_t isFPRecordsEqual(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* a,
                              const _COSAPI_FPRecord* b) override;

    // The vendor-class members' row of the member table.
    static const MOCModuleTraits kTraits;

protected:
    uint32_t transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                      CmdSet_SModule& reply) override;

    BaseAPIEx_WBFKey* m_wbf;
};
