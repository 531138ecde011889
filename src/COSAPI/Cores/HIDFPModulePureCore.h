// The core of the match-on-chip modules on the HID transport without their
// fingerprint family: the named lock and raw commands only.
#pragma once

#include "CommonCore.h"

class HIDFPModulePureCore : public CommonCore {
public:
    explicit HIDFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
