// The reader of the common CCID device: only the warm and cold resets, as
// device-I/O requests (context operation 6 and 7) that the CCID transport
// refuses; the slot operations are not supported.
#pragma once

#include "APIs/ReaderAPI/ReaderAPI.h"

class BaseAPIEx_CCIDKey;

class ReaderAPI_CCIDCommon : public ReaderAPI {
public:
    explicit ReaderAPI_CCIDCommon(BaseAPIEx_CCIDKey* baseAPI) : m_baseAPI(baseAPI) {}
    ~ReaderAPI_CCIDCommon() override;

    // NOT_SUPPORTED, nothing sent.
    uint32_t powerOn(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                     size_t* atrLen) override;
    uint32_t powerOff(void* handle, const _cosDeviceContext* settings, size_t slot) override;
    uint32_t sendAPDU(void* handle, const _cosDeviceContext* settings, size_t slot, const uint8_t* apdu,
                      size_t apduLen, uint8_t* resp, size_t* respLen) override;
    // The slot is not used.
    uint32_t warmReset(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                       size_t* atrLen) override;
    uint32_t coldReset(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                       size_t* atrLen) override;

private:
    uint32_t reset(void* handle, const _cosDeviceContext* settings, uint32_t operation, uint8_t* atr, size_t* atrLen);

    BaseAPIEx_CCIDKey* const m_baseAPI;  // not owned
};
