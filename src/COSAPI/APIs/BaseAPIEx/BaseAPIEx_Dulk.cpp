#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"

#include <new>

#include "Protocols/CmdProtocal_Dulk.h"

BaseAPIEx_Dulk::BaseAPIEx_Dulk() : BaseAPIEx_Sector(new (std::nothrow) CmdProtocal_Dulk, DiskChannelSettings::dulkKey()) {}

BaseAPIEx_Dulk::~BaseAPIEx_Dulk() = default;

uint64_t BaseAPIEx_Dulk::readLength(const ProtocalParam_Sector& record) const {
    const auto& dulk = static_cast<const ProtocalParam_Dulk&>(record);
    return dulk.m_hasReadLen != 0 ? dulk.m_readLen : kSectorReadLen;
}

void BaseAPIEx_Dulk::prepareCommandRead(ProtocalParam_Sector& /*record*/) const {}

uint32_t BaseAPIEx_Dulk::sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                    const CmdControlParam* /*control*/, ProtocalParam_Dulk* param,
                                    const CmdSet* request) {
    return output(handle, settings, crypt, param, request);
}

uint32_t BaseAPIEx_Dulk::sendInputCore(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                       const CmdControlParam* /*control*/, ProtocalParam_Dulk* param, CmdSet* set,
                                       uint8_t* out, uint64_t* outLen) {
    return inputCore(handle, settings, crypt, param, set, out, outLen);
}

uint32_t BaseAPIEx_Dulk::sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                   const CmdControlParam* control, ProtocalParam_Dulk* param, CmdSet* reply) {
    if (param == nullptr) return ARGUMENTBAD;
    return input(handle, settings, crypt, control, param, reply);
}

uint32_t BaseAPIEx_Dulk::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                     const CmdControlParam* control, const ProtocalParam_Dulk* param,
                                     const CmdSet* request, CmdSet* reply) {
    if (param == nullptr) return ARGUMENTBAD;
    ProtocalParam_Dulk copy = *param;
    return command(handle, settings, crypt, control, copy, request, reply);
}
