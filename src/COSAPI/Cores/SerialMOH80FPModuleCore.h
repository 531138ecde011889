// The core of the MOH80 module on a serial line.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class SerialMOH80FPModuleCore : public CommonCore {
public:
    explicit SerialMOH80FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
