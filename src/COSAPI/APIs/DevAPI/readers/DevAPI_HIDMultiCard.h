// Device management of the HID multi-card reader: its state word is always
// 0, and it has no raw command. It keeps the reader's feature object.
#pragma once

#include <memory>

#include "APIs/DevAPI/DevAPI_HIDKeyBase.h"
#include "COSFeature_USBMultiCard.h"

class DevAPI_HIDMultiCard : public DevAPI_HIDKeyBase {
public:
    explicit DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* baseAPI);
    ~DevAPI_HIDMultiCard() override;

    // Group 0x10 (state word) is 0; nothing is sent.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;

    std::unique_ptr<COSFeature_USBMultiCard> m_feature;
};
