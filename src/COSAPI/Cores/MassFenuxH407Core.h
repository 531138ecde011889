// The core of the fingerprint module behind a USB mass-storage interface
// (COS type 33): the module's disk exchange, its fingerprint, device
// management and self-test families.
#pragma once

#include "CommonCore.h"

class MassFenuxH407Core : public CommonCore {
public:
    explicit MassFenuxH407Core(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
