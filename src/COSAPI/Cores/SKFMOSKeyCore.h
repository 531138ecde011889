// The core of the HID SKF key of COS type 140: an exchange that reads the
// trailing report after every reply.
#pragma once

#include "CommonCore.h"

class SKFMOSKeyCore : public CommonCore {
public:
    explicit SKFMOSKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getSKFAPI(SKFAPI** out) override;
};
