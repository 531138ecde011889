// The core of the image-only module on a serial line.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class SerialMOSFPModuleCore : public CommonCore {
public:
    explicit SerialMOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
