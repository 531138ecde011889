// The core of a fingerprint disk (COS type 30).
#pragma once

#include "Cores/FPDiskCoreOf.h"

class FPDiskType3Core
    : public FPDiskCoreOf<DevAPI_FPDiskType3, AuthAPI_FPDiskType3, DiskAPI_FPDiskType3, FPAPI_FPDiskType3> {
public:
    using FPDiskCoreOf::FPDiskCoreOf;
};
