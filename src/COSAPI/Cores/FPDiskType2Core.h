// The core of a fingerprint disk (COS type 29).
#pragma once

#include "Cores/FPDiskCoreOf.h"

class FPDiskType2Core
    : public FPDiskCoreOf<DevAPI_FPDiskType2, AuthAPI_FPDiskType2, DiskAPI_FPDiskType2, FPAPI_FPDiskType2> {
public:
    using FPDiskCoreOf::FPDiskCoreOf;
};
