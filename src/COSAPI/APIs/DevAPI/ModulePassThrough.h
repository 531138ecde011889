// The raw command of both module families' management classes: the caller's
// bytes go out plain in the command set Set, through the exchange's own
// framing (Param), and the reply comes back as the framer delivered it, with
// no status interpreted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/ModuleSteps.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

// The caller's bytes out as one command, plain, with a fresh Param; the
// reply as the framer delivered it stays in reply.
template <class Set, class Param, class Exchange>
uint32_t ModuleRawExchange(Exchange *baseAPI, void *handle, const _cosDeviceContext *settings, const uint8_t *in,
                           size_t inLength, Set &reply) {
    Set request;
    uint32_t rc = request.compose(in, inLength);
    if (rc != OK) return rc;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    Param param;
    return baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, &request, &reply);
}

// Callers have checked the exchange, in and outLength. out null: the reply
// length goes to *outLength; a smaller *outLength: BUFFER_TOO_SMALL with
// *outLength kept.
template <class Set, class Param, class Exchange>
uint32_t ModulePassThrough(Exchange *baseAPI, void *handle, const _cosDeviceContext *settings, const uint8_t *in,
                           size_t inLength, uint8_t *out, size_t *outLength) {
    Set reply;
    const uint32_t rc = ModuleRawExchange<Set, Param>(baseAPI, handle, settings, in, inLength, reply);
    if (rc != OK) return rc;
    return ModuleSteps::copyOut(reply.m_inData, reply.m_inDataLen, out, outLength);
}
