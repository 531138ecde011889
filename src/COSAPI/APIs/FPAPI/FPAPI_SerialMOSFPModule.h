// The image-only module MOS on a serial line: no frames, no sensor parameters.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/FPAPI/FPAPI_ImageModule.h"

class FPAPI_SerialMOSFPModule : public FPAPI_ImageModule {
public:
    explicit FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule* base);

    static const ImageModuleTraits kTraits;
};
