// The core of the BIOS module on a serial line.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class SerialBIOSFPModuleCore : public CommonCore {
public:
    explicit SerialBIOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
