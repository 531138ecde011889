// The match-on-host module MOH96 on the vendor-class USB transport.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_ImageModule.h"

class FPAPI_WBFMOH96FPModule : public FPAPI_ImageModule {
public:
    explicit FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* base);

    static const ImageModuleTraits kTraits;
};
