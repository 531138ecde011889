// The core of the SKF key behind a cascade module (COS type 193): its
// exchange carries every command in cascade chunks.
#pragma once

#include "CommonCore.h"

class SKFUartUKeyCore : public CommonCore {
public:
    explicit SKFUartUKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getSKFAPI(SKFAPI** out) override;
};
