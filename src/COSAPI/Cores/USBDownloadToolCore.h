// The core of the USB download tool (raw commands only).
#pragma once

#include "CommonCore.h"

class USBDownloadToolCore : public CommonCore {
public:
    explicit USBDownloadToolCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
