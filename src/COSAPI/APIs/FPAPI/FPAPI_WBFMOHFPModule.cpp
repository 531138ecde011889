/*
 * Runs the shared image module over the vendor-tag link with frames and sensor parameters on,
 * whatever the option byte.
 */
#include "APIs/FPAPI/FPAPI_WBFMOHFPModule.h"

const ImageModuleTraits FPAPI_WBFMOHFPModule::kTraits = {
    .link = ImageModuleLink::VendorTag,
    .captureFrame = true,
    .frameImage = true,
    .sensorParams = true,
    .calibrateTimeoutMs = FPAPI_ImageModule::kCalibrateTimeoutMs,
};

FPAPI_WBFMOHFPModule::FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* base, uint8_t) : FPAPI_ImageModule(base, kTraits) {}
