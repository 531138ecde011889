// The raw command of the vendor-tag devices' management classes: the
// caller's bytes go out plain (as a module frame without its CRC, or as a
// raw frame body) and the reply comes back as the framer delivered it, with
// no status interpreted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI_Types.h"
#include "DeviceIo/DeviceContext.h"

class BaseAPIEx_WBFKey;

enum class WBFKeyPassThroughKind {
    ModuleFrame,  // a module frame without its CRC; the reply frame whole
    RawBody,      // the frame body as given; the reply body
};

// Callers have checked the exchange, in and outLength. out null: the reply
// length goes to *outLength; a smaller *outLength: BUFFER_TOO_SMALL with
// *outLength kept.
uint32_t WBFKeyPassThrough(BaseAPIEx_WBFKey* baseAPI, void* handle, const _cosDeviceContext* settings,
                           WBFKeyPassThroughKind kind, const uint8_t* in, size_t inLength, uint8_t* out,
                           size_t* outLength);

// The typed raw command of the loaders: type 1 a module frame, type 2 a raw
// frame body, any other type NOT_SUPPORTED with nothing sent.
uint32_t WBFKeyPassThroughTyped(BaseAPIEx_WBFKey* baseAPI, void* handle, const _cosDeviceContext* settings,
                                _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength, uint8_t* out,
                                size_t* outLength);
