// The core of a fingerprint disk (COS type 22).
#pragma once

#include "Cores/FPDiskCoreOf.h"

class FPDiskType1Core
    : public FPDiskCoreOf<DevAPI_FPDiskType1, AuthAPI_FPDiskType1, DiskAPI_FPDiskType1, FPAPI_FPDiskType1> {
public:
    using FPDiskCoreOf::FPDiskCoreOf;
};
