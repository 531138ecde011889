// The core of the vendor-class match-on-chip modules with the authenticator
// extras.
#pragma once

#include "CommonCore.h"

class WBFYAVLMOCFPModuleCore : public CommonCore {
public:
    explicit WBFYAVLMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
    uint32_t getYAVLAPI(YAVLAPI** out) override;
};
