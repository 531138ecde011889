// The core of the match-on-chip modules on the HID transport with the
// authenticator extras.
#pragma once

#include "CommonCore.h"

class HIDYAVLMOCFPModuleCore : public CommonCore {
public:
    explicit HIDYAVLMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
    uint32_t getYAVLAPI(YAVLAPI** out) override;
};
