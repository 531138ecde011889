// The core of the door-lock fingerprint module behind HID reports.
#pragma once

#include "CommonCore.h"

class HIDLockFPModuleCore : public CommonCore {
public:
    explicit HIDLockFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
