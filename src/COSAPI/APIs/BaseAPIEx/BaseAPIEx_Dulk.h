// The sector exchange of the Dulk family: the Dulk framer and the
// Dulk-family channel key. The read phase asks for m_readLen bytes only when
// the record's m_hasReadLen is set, else for one sector.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_Sector.h"
#include "Protocols/ProtocalParam_SafeDisk.h"

class BaseAPIEx_Dulk : public BaseAPIEx_Sector {
public:
    BaseAPIEx_Dulk();
    ~BaseAPIEx_Dulk() override;

    // The write phase; sets the record's write flag. Library codes.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_Dulk* param, const CmdSet* request);
    // One read into out (null: only the count).
    uint32_t sendInputCore(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                           const CmdControlParam* control, ProtocalParam_Dulk* param, CmdSet* set, uint8_t* out,
                           uint64_t* outLen);
    // The read phase, re-reading while the control record asks for it.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_Dulk* param, CmdSet* reply);
    // Write, then read, on a copy of the caller's record (whose read length
    // rule stands).
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, const ProtocalParam_Dulk* param, const CmdSet* request,
                         CmdSet* reply);

protected:
    uint64_t readLength(const ProtocalParam_Sector& record) const override;
    void prepareCommandRead(ProtocalParam_Sector& record) const override;
};
