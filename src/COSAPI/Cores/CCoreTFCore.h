// The core of the CCore TF card (COS types 39 and 43): the CCore exchange and its
// families.
#pragma once

#include "CommonCore.h"

class CCoreTFCore : public CommonCore {
public:
    explicit CCoreTFCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getAuthAPI(AuthAPI** out) override;
    uint32_t getWJETAPI(WJETAPI** out) override;
};
