/*
 * Sends raw bytes through the shared passThrough, which checks the arguments, with a new
 * ProtocalParam_CCore per call.
 */
#include "APIs/DevAPI/passthrough/DevAPI_CCoreTF.h"

uint32_t DevAPI_CCoreTF::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                     size_t inLength, uint8_t* out, size_t* outLength) {
    ProtocalParam_CCore param;
    return passThrough(handle, settings, param, in, inLength, out, outLength);
}
