/*
 * Configures the shared image module for the vendor-tag link with frame capture, frame images and
 * sensor parameters off.
 */
#include "APIs/FPAPI/FPAPI_WBFMOSFPModule.h"

const ImageModuleTraits FPAPI_WBFMOSFPModule::kTraits = {
    .link = ImageModuleLink::VendorTag,
    .captureFrame = false,
    .frameImage = false,
    .sensorParams = false,
    .calibrateTimeoutMs = FPAPI_ImageModule::kCalibrateTimeoutMs,
};

FPAPI_WBFMOSFPModule::FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* base) : FPAPI_ImageModule(base, kTraits) {}
