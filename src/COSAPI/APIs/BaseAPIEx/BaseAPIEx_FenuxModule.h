// The exchange of the fingerprint module behind a USB mass-storage
// interface: a command is two disk transport calls, the write of the module
// frame inside a vendor command and the read of a fixed number of answer
// bytes with a second vendor command. The disk transport locks the device
// path per call; the exchange's own lock holds one command from its write to
// its read, so two threads sharing the module never interleave commands.
#pragma once

#include <cstdint>
#include <mutex>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "Protocols/CmdProtocal_FenuxModule.h"
#include "Protocols/ProtocalParam_FenuxModule.h"

class BaseAPIEx_FenuxModule : public BaseAPIEx {
public:
    BaseAPIEx_FenuxModule();
    ~BaseAPIEx_FenuxModule() override;

    // The write phase, then, when it succeeded, the read phase. The control
    // record is not read; the caller's record is never written. Library codes.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, const ProtocalParam_FenuxModule* param,
                         const CmdSet* request, CmdSet* reply);
    // The write phase alone.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, const ProtocalParam_FenuxModule* param,
                        const CmdSet* request);
    // The read phase alone: m_readLen bytes when the record gives a read
    // length, else the default.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_FenuxModule* param, CmdSet* reply);

private:
    std::recursive_mutex m_commandLock;
};
