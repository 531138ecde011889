/*
 * Sets up the shared image module for the vendor-tag link with frame capture, frame images and
 * sensor parameters enabled.
 */
#include "APIs/FPAPI/FPAPI_WBFMOH160FPModule.h"

const ImageModuleTraits FPAPI_WBFMOH160FPModule::kTraits = {
    .link = ImageModuleLink::VendorTag,
    .captureFrame = true,
    .frameImage = true,
    .sensorParams = true,
    .calibrateTimeoutMs = FPAPI_ImageModule::kCalibrateTimeoutMs,
};

FPAPI_WBFMOH160FPModule::FPAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* base) : FPAPI_ImageModule(base, kTraits) {}
