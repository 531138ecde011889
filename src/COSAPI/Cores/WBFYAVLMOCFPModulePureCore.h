// The device core of the match-on-chip module with the authenticator extras,
// without its fingerprint family; no COS type selects it.
#pragma once

#include "CommonCore.h"

class WBFYAVLMOCFPModulePureCore : public CommonCore {
public:
    explicit WBFYAVLMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
    uint32_t getYAVLAPI(YAVLAPI** out) override;
};
