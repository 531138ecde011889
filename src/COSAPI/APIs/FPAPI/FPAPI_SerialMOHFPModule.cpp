/*
 * Hands FPAPI_ImageModule a serial trait set with both frame traits and sensor parameters on, plus
 * the base's calibration timeout.
 */
#include "APIs/FPAPI/FPAPI_SerialMOHFPModule.h"

const ImageModuleTraits FPAPI_SerialMOHFPModule::kTraits = {
    .link = ImageModuleLink::Serial,
    .captureFrame = true,
    .frameImage = true,
    .sensorParams = true,
    .calibrateTimeoutMs = FPAPI_ImageModule::kCalibrateTimeoutMs,
};

FPAPI_SerialMOHFPModule::FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* base, uint8_t)
    : FPAPI_ImageModule(base, kTraits) {}
