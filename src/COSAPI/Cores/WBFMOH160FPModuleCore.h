// The core of the vendor-class match-on-host module MOH160.
#pragma once

#include <cstdint>

#include "CommonCore.h"

// Keeps no state of its own: the COS type goes to CommonCore, and the getters build each API from
// fixed types.
class WBFMOH160FPModuleCore : public CommonCore {
public:
    explicit WBFMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
