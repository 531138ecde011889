// The core of the plain serial fingerprint module: raw bytes only.
#pragma once

#include "CommonCore.h"

class SerialSimpleFPModuleCore : public CommonCore {
public:
    explicit SerialSimpleFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
