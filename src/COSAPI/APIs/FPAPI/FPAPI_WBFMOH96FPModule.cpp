/*
 * Configures the shared image module with vendor-tag framing and all three optional abilities:
 * capture, frame images, sensor parameters.
 */
#include "APIs/FPAPI/FPAPI_WBFMOH96FPModule.h"

const ImageModuleTraits FPAPI_WBFMOH96FPModule::kTraits = {
    .link = ImageModuleLink::VendorTag,
    .captureFrame = true,
    .frameImage = true,
    .sensorParams = true,
    .calibrateTimeoutMs = FPAPI_ImageModule::kCalibrateTimeoutMs,
};

FPAPI_WBFMOH96FPModule::FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* base) : FPAPI_ImageModule(base, kTraits) {}
