// The device core of the match-on-host module without its fingerprint family.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class WBFMOHFPModulePureCore : public CommonCore {
public:
    explicit WBFMOHFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
