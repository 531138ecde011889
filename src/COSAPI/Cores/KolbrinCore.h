// The core of the Kolbrin HID fingerprint keys.
#pragma once

#include "CommonCore.h"

class KolbrinCore : public CommonCore {
public:
    explicit KolbrinCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
