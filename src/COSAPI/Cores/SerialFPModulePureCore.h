// The core of a fingerprint module on a serial line reached only by raw
// commands: device management without set-up, no other family.
#pragma once

#include "CommonCore.h"

class SerialFPModulePureCore : public CommonCore {
public:
    explicit SerialFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
