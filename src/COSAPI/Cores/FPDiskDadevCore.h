// The core of a fingerprint disk (COS type 177, in plain).
#pragma once

#include "Cores/FPDiskCoreOf.h"

class FPDiskDadevCore
    : public FPDiskCoreOf<DevAPI_FPDiskBase, AuthAPI_FPDiskBase, DiskAPI_FPDiskBase, FPAPI_FPDiskBase> {
public:
    using FPDiskCoreOf::FPDiskCoreOf;
};
