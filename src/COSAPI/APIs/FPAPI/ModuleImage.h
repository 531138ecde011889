// What the fingerprint modules' image reads share: the one-reply image
// commands and the rule by which an image in a reply reaches the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Protocols/CmdSet_SModule.h"

class ModuleImage {
public:
    // Image types 0, 1 and 2 are read with commands 0x43, 0x44 and 0x45.
    static constexpr uint8_t kFirstImageCommand = 0x43;
    static constexpr uint8_t kLastOneReplyType = 2;
    // An image read may take this long.
    static constexpr uint32_t kReadTimeoutMs = 60000;

    // The reply data is the image. A null out stores its size; a capacity
    // below it gives "BUFFER_TOO_SMALL" with *length left as it was.
    static uint32_t copyOut(const uint8_t* image, uint64_t imageLength, uint8_t* out, size_t* length);
    static uint32_t copyOut(const CmdSet_SModule& reply, uint8_t* out, size_t* length) {
        return copyOut(reply.m_inData, reply.m_inDataLen, out, length);
    }
};
