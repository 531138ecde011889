#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"

#include <new>

#include "Protocols/CmdProtocal_SafeDisk.h"

BaseAPIEx_SafeDisk::BaseAPIEx_SafeDisk()
    : BaseAPIEx_Sector(new (std::nothrow) CmdProtocal_SafeDisk, DiskChannelSettings::safeDiskKey()) {}

BaseAPIEx_SafeDisk::~BaseAPIEx_SafeDisk() = default;

uint64_t BaseAPIEx_SafeDisk::readLength(const ProtocalParam_Sector& record) const { return record.m_readLen; }

void BaseAPIEx_SafeDisk::prepareCommandRead(ProtocalParam_Sector& record) const { record.m_readLen = kSectorReadLen; }

uint32_t BaseAPIEx_SafeDisk::sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                        const CmdControlParam* /*control*/, ProtocalParam_SafeDisk* param,
                                        const CmdSet* request) {
    return output(handle, settings, crypt, param, request);
}

uint32_t BaseAPIEx_SafeDisk::sendInputCore(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                           const CmdControlParam* /*control*/, ProtocalParam_SafeDisk* param,
                                           CmdSet* set, uint8_t* out, uint64_t* outLen) {
    return inputCore(handle, settings, crypt, param, set, out, outLen);
}

uint32_t BaseAPIEx_SafeDisk::sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                       const CmdControlParam* control, ProtocalParam_SafeDisk* param, CmdSet* reply) {
    if (param == nullptr) return ARGUMENTBAD;
    return input(handle, settings, crypt, control, param, reply);
}

uint32_t BaseAPIEx_SafeDisk::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                         const CmdControlParam* control, const ProtocalParam_SafeDisk* param,
                                         const CmdSet* request, CmdSet* reply) {
    if (param == nullptr) return ARGUMENTBAD;
    ProtocalParam_SafeDisk copy = *param;
    return command(handle, settings, crypt, control, copy, request, reply);
}
