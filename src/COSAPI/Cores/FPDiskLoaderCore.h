// The core of a fingerprint disk in its loader (COS type 23): the simple
// disk exchange and the loader's device management.
#pragma once

#include "CommonCore.h"

class FPDiskLoaderCore : public CommonCore {
public:
    explicit FPDiskLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
