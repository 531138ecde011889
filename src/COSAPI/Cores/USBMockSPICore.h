// The core of the USB mock-SPI bridge (opcode frames over vendor-class USB):
// device management and the sensor-bus family.
#pragma once

#include "CommonCore.h"

class USBMockSPICore : public CommonCore {
public:
    explicit USBMockSPICore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getSPIAPI(SPIAPI** out) override;
};
