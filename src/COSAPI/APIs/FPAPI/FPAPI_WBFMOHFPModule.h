// The match-on-host module on the vendor-class USB transport.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_ImageModule.h"

class FPAPI_WBFMOHFPModule : public FPAPI_ImageModule {
public:
    // The module option byte is accepted and not kept.
    FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* base, uint8_t option);

    static const ImageModuleTraits kTraits;
};
