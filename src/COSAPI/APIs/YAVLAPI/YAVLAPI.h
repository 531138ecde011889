// The authenticator-extras family of the fingerprint modules: per finger a
// template, a 32-byte hash and a name; 32 bytes of the host's own data; a
// multi-finger flag; and a channel to the module's FIDO function. The family
// stands beside the device's fingerprint object and is owned by its
// COSInstance, which deletes it through this interface.
//
// Every operation takes the transport handle of the connection (held
// untyped) and the caller's settings (may be null) first. A finger is an
// index record (type 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class YAVLAPI {
public:
    virtual ~YAVLAPI() = 0;

    // Exactly 32 bytes.
    virtual uint32_t setSelfData(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                 size_t length) = 0;
    virtual uint32_t setTemplate(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                 const uint8_t* data, size_t length) = 0;
    // buffer null: *length = the template's size. A short *length gives
    // "BUFFER_TOO_SMALL" with *length unchanged.
    virtual uint32_t getTemplate(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                 uint8_t* buffer, size_t* length) = 0;
    // Exactly 32 bytes.
    virtual uint32_t setHash(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                             const uint8_t* hash, size_t length) = 0;
    virtual uint32_t getHash(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                             uint8_t* buffer, size_t* length) = 0;
    // At most 95 characters.
    virtual uint32_t setFingerName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                   const char* name) = 0;
    // The length counts the terminating zero.
    virtual uint32_t getFingerName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                   char* buffer, size_t* length) = 0;
    virtual uint32_t sendFidoCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* command,
                                     size_t commandLength, uint8_t* buffer, size_t* length) = 0;
    // Nonzero: on.
    virtual uint32_t setMultiFingerFlag(void* handle, const _cosDeviceContext* settings, uint8_t on) = 0;
    // Stores 1 for on, 0 for off.
    virtual uint32_t getMultiFingerFlag(void* handle, const _cosDeviceContext* settings, uint8_t* on) = 0;
};

inline YAVLAPI::~YAVLAPI() = default;
