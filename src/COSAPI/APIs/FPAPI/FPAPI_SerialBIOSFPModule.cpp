/*
 * Hands FPAPI_ImageModule a serial trait set with frames and sensor parameters off and a zero
 * calibration timeout.
 */
#include "APIs/FPAPI/FPAPI_SerialBIOSFPModule.h"

const ImageModuleTraits FPAPI_SerialBIOSFPModule::kTraits = {
    .link = ImageModuleLink::Serial,
    .captureFrame = false,
    .frameImage = false,
    .sensorParams = false,
    .calibrateTimeoutMs = 0,
};

FPAPI_SerialBIOSFPModule::FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule* base) : FPAPI_ImageModule(base, kTraits) {}
