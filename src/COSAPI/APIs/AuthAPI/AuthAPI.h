// The PIN family as the library interface sees it. Each device kind with PINs
// implements it with an AuthAPI_<DeviceKind> class; an operation a class does
// not override answers "NOT_SUPPORTED". The PIN type byte is the device
// class's own.
//
// Every operation takes the transport handle of the connection (held untyped)
// and the caller's settings (may be null) first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class AuthAPI {
public:
    virtual ~AuthAPI() = default;

    virtual uint32_t initPIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* pin,
                             size_t length);
    virtual uint32_t verifyPIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType, const uint8_t* pin,
                               size_t length);
    virtual uint32_t changePIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType,
                               const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength);
    virtual uint32_t reloadPIN(void* handle, const _cosDeviceContext* settings, uint8_t pinType,
                               const uint8_t* data1, size_t length1, uint8_t option, const uint8_t* data2,
                               size_t length2);
    virtual uint32_t getRetryCount(void* handle, const _cosDeviceContext* settings, uint8_t pinType, size_t* count);
    virtual uint32_t getPINInitState(void* handle, const _cosDeviceContext* settings, uint8_t pinType,
                                     uint8_t* state);
    virtual uint32_t clearPINState(void* handle, const _cosDeviceContext* settings, uint8_t pinType);
    virtual uint32_t getPINVerifyState(void* handle, const _cosDeviceContext* settings, uint8_t pinType,
                                       uint8_t* state);
};
