// The reader of the HID multi-card device: reader frames 80 cmd slot 00 Lc
// data carried in HID reports, each answer closed by a status word. It
// powers a slot on (the answer to reset) and off and passes APDUs; it has no
// resets.
#pragma once

#include <memory>

#include "APIs/ReaderAPI/ReaderAPI.h"

class BaseAPIEx_HIDKey;

class ReaderAPI_HIDMultiCard : public ReaderAPI {
public:
    explicit ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey* baseAPI);
    ~ReaderAPI_HIDMultiCard() override;

    uint32_t powerOn(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                     size_t* atrLen) override;
    uint32_t powerOff(void* handle, const _cosDeviceContext* settings, size_t slot) override;
    // An APDU longer than the frame's one-byte length can say is refused
    // (DATA_LEN_ERROR) before anything is sent.
    uint32_t sendAPDU(void* handle, const _cosDeviceContext* settings, size_t slot, const uint8_t* apdu,
                      size_t apduLen, uint8_t* resp, size_t* respLen) override;
    // NOT_SUPPORTED.
    uint32_t warmReset(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                       size_t* atrLen) override;
    uint32_t coldReset(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                       size_t* atrLen) override;

private:
    // One reader frame; with out, the reply data by the output rule.
    uint32_t command(void* handle, const _cosDeviceContext* settings, uint8_t code, size_t slot, const uint8_t* data,
                     size_t dataLen, uint8_t* out, size_t* outLen);

    BaseAPIEx_HIDKey* const m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
