// The core of the HID match-on-chip module with the authenticator extras,
// without its fingerprint family; no COS type selects it.
#pragma once

#include "CommonCore.h"

class HIDYAVLMOCFPModulePureCore : public CommonCore {
public:
    explicit HIDYAVLMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};
