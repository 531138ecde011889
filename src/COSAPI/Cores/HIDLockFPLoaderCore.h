// The core of the HID door-lock module's loader.
#pragma once

#include "CommonCore.h"

class HIDLockFPLoaderCore : public CommonCore {
public:
    explicit HIDLockFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
