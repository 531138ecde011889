// The core of the HID module keys.
#pragma once

#include "CommonCore.h"

class FPModuleCore : public CommonCore {
public:
    explicit FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
