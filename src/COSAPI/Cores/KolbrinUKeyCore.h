// The core of the Kolbrin HID fingerprint keys of the key line.
#pragma once

#include "CommonCore.h"

class KolbrinUKeyCore : public CommonCore {
public:
    explicit KolbrinUKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
