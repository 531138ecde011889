// The match-on-host module MOH80 on a serial line: frames only as image
// type 4.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/FPAPI/FPAPI_ImageModule.h"

class FPAPI_SerialMOH80FPModule : public FPAPI_ImageModule {
public:
    explicit FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* base);

    static const ImageModuleTraits kTraits;
};
