// The device core of the MOS module without its fingerprint family.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class WBFMOSFPModulePureCore : public CommonCore {
public:
    explicit WBFMOSFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
