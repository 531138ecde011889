// The core of the door-lock fingerprint module on a serial line.
#pragma once

#include "CommonCore.h"

class SerialLockFPModuleCore : public CommonCore {
public:
    explicit SerialLockFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
