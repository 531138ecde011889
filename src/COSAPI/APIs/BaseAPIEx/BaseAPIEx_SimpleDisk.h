// The exchange of the simple disks (the fingerprint disks' boot loader and
// the test-firmware disk): plain vendor commands through the disk
// transport, one transport call per phase, no encryption, no status check.
// Callers run the write and the read themselves.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "Protocols/ProtocalParam_SimpleDisk.h"

class BaseAPIEx_SimpleDisk : public BaseAPIEx {
public:
    BaseAPIEx_SimpleDisk();
    ~BaseAPIEx_SimpleDisk() override;

    // The write phase: the set's block and payload. Library codes.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_SimpleDisk* param, const CmdSet* request);
    // The read phase: the set's block, then m_readLen bytes into the same set.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_SimpleDisk* param, CmdSet* set);
    // NOT_SUPPORTED: the phases are run apart.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_SimpleDisk* param, const CmdSet* request,
                         CmdSet* reply);
};
