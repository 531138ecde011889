// The core of the vendor-class image-only module MOS.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class WBFMOSFPModuleCore : public CommonCore {
public:
    explicit WBFMOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
