// The sector exchange of the SafeDisk family (the Safe and Safe2 disks):
// the SafeDisk framer and the SafeDisk-family channel key. The read phase
// asks for the record's m_readLen bytes; a command reads one sector.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_Sector.h"
#include "Protocols/ProtocalParam_SafeDisk.h"

class BaseAPIEx_SafeDisk : public BaseAPIEx_Sector {
public:
    BaseAPIEx_SafeDisk();
    ~BaseAPIEx_SafeDisk() override;

    // The write phase; sets the record's write flag. Library codes.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_SafeDisk* param, const CmdSet* request);
    // One read into out (null: only the count).
    uint32_t sendInputCore(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                           const CmdControlParam* control, ProtocalParam_SafeDisk* param, CmdSet* set, uint8_t* out,
                           uint64_t* outLen);
    // The read phase, re-reading while the control record asks for it.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_SafeDisk* param, CmdSet* reply);
    // Write, then read one sector, on a copy of the caller's record.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, const ProtocalParam_SafeDisk* param, const CmdSet* request,
                         CmdSet* reply);

protected:
    uint64_t readLength(const ProtocalParam_Sector& record) const override;
    void prepareCommandRead(ProtocalParam_Sector& record) const override;
};
