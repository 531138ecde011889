// The device core of the MOH160 module without its fingerprint family.
#pragma once

#include <cstdint>

#include "CommonCore.h"

class WBFMOH160FPModulePureCore : public CommonCore {
public:
    explicit WBFMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
