/*
 * Binds the base's exchange skeleton to the Bluetooth protocol object, and refuses the separate
 * write and read halves before the handle is touched.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_Bluetooth.h"

#include <new>

// A failed allocation leaves m_protocal null instead of throwing; exchange() then answers
// ARGUMENTBAD.
BaseAPIEx_Bluetooth::BaseAPIEx_Bluetooth() { m_protocal.reset(new (std::nothrow) CmdProtocal_Bluetooth); }

BaseAPIEx_Bluetooth::~BaseAPIEx_Bluetooth() = default;

uint32_t BaseAPIEx_Bluetooth::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                      const CmdControlParam*, ProtocalParam_Bluetooth* param, const CmdSet* request,
                                      CmdSet* reply) {
    // The defaults apply: up to kCmdFrameBufferSize bytes are read, and frames count as tagged.
    return exchange(Phase::Command, handle, settings, crypt, param, request, reply);
}

uint32_t BaseAPIEx_Bluetooth::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                     ProtocalParam_Bluetooth*, const CmdSet*) {
    return NOT_SUPPORTED;
}

uint32_t BaseAPIEx_Bluetooth::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                    ProtocalParam_Bluetooth*, CmdSet*) {
    return NOT_SUPPORTED;
}
