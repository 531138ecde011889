// The device core of the MOH160 module with the authenticator extras,
// without its fingerprint family.
#pragma once

#include "CommonCore.h"

class WBFYAVLMOH160FPModulePureCore : public CommonCore {
public:
    explicit WBFYAVLMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
    uint32_t getYAVLAPI(YAVLAPI** out) override;
};
