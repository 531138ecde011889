// The image-only BIOS module on a serial line; it calibrates on the caller's
// context.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/FPAPI/FPAPI_ImageModule.h"

class FPAPI_SerialBIOSFPModule : public FPAPI_ImageModule {
public:
    explicit FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule* base);

    static const ImageModuleTraits kTraits;
};
