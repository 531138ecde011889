// The core of the HID multi-card reader (reader frames in HID reports).
#pragma once

#include "CommonCore.h"

class HIDMultiCardCore : public CommonCore {
public:
    explicit HIDMultiCardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getReaderAPI(ReaderAPI** out) override;
};
