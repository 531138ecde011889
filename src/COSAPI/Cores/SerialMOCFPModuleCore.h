// The core of the match-on-chip module on a serial line.
#pragma once

#include "CommonCore.h"

class SerialMOCFPModuleCore : public CommonCore {
public:
    explicit SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
