// The core of the vendor-class SKF keys (COS types 169 and 196).
#pragma once

#include "CommonCore.h"

class SKFUKeyCore : public CommonCore {
public:
    explicit SKFUKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getSKFAPI(SKFAPI** out) override;
};
