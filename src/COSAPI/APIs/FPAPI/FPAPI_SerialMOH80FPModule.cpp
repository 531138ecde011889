/*
 * Hands FPAPI_ImageModule a serial trait set with frame images and sensor parameters on, but the
 * captureFrame trait off.
 */
#include "APIs/FPAPI/FPAPI_SerialMOH80FPModule.h"

const ImageModuleTraits FPAPI_SerialMOH80FPModule::kTraits = {
    .link = ImageModuleLink::Serial,
    .captureFrame = false,
    .frameImage = true,
    .sensorParams = true,
    .calibrateTimeoutMs = FPAPI_ImageModule::kCalibrateTimeoutMs,
};

FPAPI_SerialMOH80FPModule::FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* base)
    : FPAPI_ImageModule(base, kTraits) {}
