// The core of the vendor-class USB modules' line loader.
#pragma once

#include "CommonCore.h"

class WBFFPLoaderCore : public CommonCore {
public:
    explicit WBFFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
