// The core of the match-on-chip modules on the HID transport.
#pragma once

#include "CommonCore.h"

class HIDMOCFPModuleCore : public CommonCore {
public:
    explicit HIDMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
