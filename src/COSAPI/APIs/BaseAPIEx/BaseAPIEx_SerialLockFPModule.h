// The exchange of the door-lock fingerprint modules on a serial line: one
// package written, the answer read in three steps (sync bytes, which must
// open it, the rest of the head, then the L bytes the head announces) within
// one caller's time-out. The whole command runs under the port's lock.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialLine.h"
#include "Protocols/ProtocalParam_SerialLockFPModule.h"

class BaseAPIEx_SerialLockFPModule : public BaseAPIEx_SerialLine {
public:
    // Pause after the write and after a successful read of sendCommand.
    static constexpr uint32_t kPauseMs = 5;

    BaseAPIEx_SerialLockFPModule();
    ~BaseAPIEx_SerialLockFPModule() override;

    // Writes one package. The control record and param are not read.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_SerialLockFPModule* param,
                        const CmdSet* request);
    // Reads one package and unwraps it into reply.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_SerialLockFPModule* param, CmdSet* reply);
    // Write, pause, read, pause; the first failure is returned.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_SerialLockFPModule* param,
                         const CmdSet* request, CmdSet* reply);
    // Write then read with no pause, as the module's management commands
    // are sent.
    uint32_t sendThenReceive(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                             ProtocalParam_SerialLockFPModule* param, const CmdSet* request, CmdSet* reply);
};
