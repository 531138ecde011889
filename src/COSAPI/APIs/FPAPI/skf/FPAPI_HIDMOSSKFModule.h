// The fingerprint side of the HID SKF module key: it only ends a running
// capture (80 F4 00 00); every other operation is the family's refusal.
#pragma once

#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/FPAPI/FPAPI.h"

class FPAPI_HIDMOSSKFModule : public FPAPI {
public:
    explicit FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey* baseAPI);

    uint32_t abortFP(void* handle, const _cosDeviceContext* settings) override;

private:
    BaseAPIEx_HIDKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
