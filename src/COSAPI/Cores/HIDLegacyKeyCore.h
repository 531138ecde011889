// The core of the first-generation HID keys (F1/F2 reports of 255 bytes).
#pragma once

#include "CommonCore.h"

class HIDLegacyKeyCore : public CommonCore {
public:
    explicit HIDLegacyKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
