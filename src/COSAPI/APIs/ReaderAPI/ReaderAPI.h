// The card-reader family: powers the card in a reader slot on and off,
// passes APDUs to it, and resets it warm or cold, returning its answer to
// reset. handle is the transport handle of the connection, settings the
// caller's settings (null allowed), slot the reader's card slot. Family
// objects are owned by the device's COSInstance and deleted through this
// interface; no library entry calls them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceIo/DeviceContext.h"

class ReaderAPI {
public:
    virtual ~ReaderAPI() = 0;

    virtual uint32_t powerOn(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                             size_t* atrLen) = 0;
    virtual uint32_t powerOff(void* handle, const _cosDeviceContext* settings, size_t slot) = 0;
    virtual uint32_t sendAPDU(void* handle, const _cosDeviceContext* settings, size_t slot, const uint8_t* apdu,
                              size_t apduLen, uint8_t* resp, size_t* respLen) = 0;
    virtual uint32_t warmReset(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                               size_t* atrLen) = 0;
    virtual uint32_t coldReset(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                               size_t* atrLen) = 0;
};

inline ReaderAPI::~ReaderAPI() = default;
