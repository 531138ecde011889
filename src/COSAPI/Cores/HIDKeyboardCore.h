// The core of the HID keyboard: its exchange never reads the trailing report.
#pragma once

#include "CommonCore.h"

class HIDKeyboardCore : public CommonCore {
public:
    explicit HIDKeyboardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
