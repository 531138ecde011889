/*
 * Runs each phase of a disk command as a single call to the inherited exchange. The write passes
 * the request and no reply, while the read passes a length taken from param. Since sendCommand
 * refuses, a caller makes the two calls itself and carries the set and param between them.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_SimpleDisk.h"

#include <new>

#include "Protocols/CmdProtocal_SimpleDisk.h"

BaseAPIEx_SimpleDisk::BaseAPIEx_SimpleDisk() { m_protocal.reset(new (std::nothrow) CmdProtocal_SimpleDisk); }

BaseAPIEx_SimpleDisk::~BaseAPIEx_SimpleDisk() = default;

uint32_t BaseAPIEx_SimpleDisk::sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                          const CmdControlParam* /*control*/, ProtocalParam_SimpleDisk* param,
                                          const CmdSet* request) {
    if (request == nullptr || param == nullptr) return ARGUMENTBAD;
    return exchange(Phase::Output, handle, settings, crypt, param, request, nullptr);
}

uint32_t BaseAPIEx_SimpleDisk::sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                         const CmdControlParam* /*control*/, ProtocalParam_SimpleDisk* param,
                                         CmdSet* set) {
    // Both pointers must be checked first, because m_readLen is read through param just below.
    if (param == nullptr || set == nullptr) return ARGUMENTBAD;
    // The answer lands in one frame buffer.
    if (param->m_readLen > kCmdFrameBufferSize) return ARGUMENTBAD;
    // The same set is request and reply: its block goes out and the answer comes back into it.
    return exchange(Phase::Input, handle, settings, crypt, param, set, set, param->m_readLen);
}

uint32_t BaseAPIEx_SimpleDisk::sendCommand(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                           const CmdControlParam*, ProtocalParam_SimpleDisk*, const CmdSet*, CmdSet*) {
    return NOT_SUPPORTED;
}
