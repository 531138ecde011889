// The core of the serial fingerprint modules' loader.
#pragma once

#include "CommonCore.h"

class SerialFPLoaderCore : public CommonCore {
public:
    explicit SerialFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
