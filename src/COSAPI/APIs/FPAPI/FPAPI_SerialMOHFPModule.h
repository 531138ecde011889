// The match-on-host module on a serial line.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/FPAPI/FPAPI_ImageModule.h"

class FPAPI_SerialMOHFPModule : public FPAPI_ImageModule {
public:
    // The module option byte is accepted and not kept.
    FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* base, uint8_t option);

    static const ImageModuleTraits kTraits;
};
