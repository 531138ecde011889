// The core of the USB boot loader that takes raw binary commands.
#pragma once

#include "CommonCore.h"

class USBDizaBootLoaderCore : public CommonCore {
public:
    explicit USBDizaBootLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
