/*
 * Sends raw command bytes through passThrough with a parameter whose tag is drawn anew on each
 * call.
 */
#include "APIs/DevAPI/passthrough/DevAPI_6375Dramek.h"

uint32_t DevAPI_6375Dramek::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                        size_t inLength, uint8_t* out, size_t* outLength) {
    // Tested ahead of passThrough's own checks so that a refused call draws no tag.
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    ProtocalParam_6375Dramek param;
    const uint32_t rc = param.drawTag();
    if (rc != OK) return rc;
    return passThrough(handle, settings, param, in, inLength, out, outLength);
}
