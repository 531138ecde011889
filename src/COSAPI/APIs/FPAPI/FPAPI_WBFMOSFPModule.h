// The image-only module MOS on the vendor-class USB transport: no frames,
// no sensor parameters.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_ImageModule.h"

class FPAPI_WBFMOSFPModule : public FPAPI_ImageModule {
public:
    explicit FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* base);

    static const ImageModuleTraits kTraits;
};
