/*
 * Hands FPAPI_ImageModule a serial trait set with frames and sensor parameters off, but with the
 * base's calibration timeout.
 */
#include "APIs/FPAPI/FPAPI_SerialMOSFPModule.h"

const ImageModuleTraits FPAPI_SerialMOSFPModule::kTraits = {
    .link = ImageModuleLink::Serial,
    .captureFrame = false,
    .frameImage = false,
    .sensorParams = false,
    .calibrateTimeoutMs = FPAPI_ImageModule::kCalibrateTimeoutMs,
};

FPAPI_SerialMOSFPModule::FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule* base) : FPAPI_ImageModule(base, kTraits) {}
