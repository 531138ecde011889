// The core of the serial SKF key (COS type 195).
#pragma once

#include "CommonCore.h"

class SKFSerialCore : public CommonCore {
public:
    explicit SKFSerialCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getSKFAPI(SKFAPI** out) override;
};
