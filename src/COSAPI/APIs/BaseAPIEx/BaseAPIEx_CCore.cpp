#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"

#include <new>

BaseAPIEx_CCore::BaseAPIEx_CCore() { m_protocal.reset(new (std::nothrow) CmdProtocal_CCore); }

BaseAPIEx_CCore::~BaseAPIEx_CCore() = default;

uint32_t BaseAPIEx_CCore::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                      const CmdControlParam*, ProtocalParam_CCore* param, const CmdSet* request,
                                      CmdSet* reply) {
    // Channel messages carry no tag: a reply refused may stand before the
    // rest of the answer (the channel accounts for a time-out itself).
    return exchange(Phase::Command, handle, settings, crypt, param, request, reply, kCmdFrameBufferSize,
                    Tags::Untagged);
}

uint32_t BaseAPIEx_CCore::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                     ProtocalParam_CCore*, const CmdSet*) {
    return NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCore::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                    ProtocalParam_CCore*, CmdSet*) {
    return NOT_SUPPORTED;
}
