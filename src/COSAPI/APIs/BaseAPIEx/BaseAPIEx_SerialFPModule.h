// The exchange of fingerprint modules and keys on a serial line. The host
// writes one module frame, then reads the answer byte by byte until the sync
// bytes have passed, reads the rest of the header and exactly the payload and
// CRC the header announces. Module commands are repeated while the module
// answers "busy, try again" (status FF) and after time-outs and cipher
// failures. The serial transport's port lock serialises users of a port;
// the exchange holds no lock of its own.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/BaseAPIEx/SerialAnswer.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"
#include "Protocols/RecvParser_SModule.h"

class BaseAPIEx_SerialFPModule : public BaseAPIEx {
public:
    // Mismatching bytes the sync hunt passes over before it gives up.
    static constexpr uint64_t kMaxSyncMismatches = 1024;
    // Pause after the write and after a successful read.
    static constexpr uint32_t kPauseMs = 5;
    // Further tries after a time-out or cipher failure, and after status FF.
    static constexpr int kMaxTransientRetries = 4;
    static constexpr int kMaxBusyRetries = 10;

    BaseAPIEx_SerialFPModule();
    ~BaseAPIEx_SerialFPModule() override;

    // Writes one frame. The control record and param are not read.
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_SerialFPModule* param, const CmdSet* request);
    // Reads one frame from the line and unwraps it into reply.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_SerialFPModule* param, CmdSet* reply);
    // Write, pause, read, pause.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_SerialFPModule* param, const CmdSet* request,
                         CmdSet* reply);
    // A module command with the retries of serial modules; parser must be
    // given (its static status mapping is used).
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_SerialFPModule* param,
                         const CmdSet_SModule* request, CmdSet_SModule* reply, RecvParser_SModule* parser);
    // Whether the last command's answer came after a try of it had timed
    // out: a frame carries no tag, so that answer may be an earlier try's,
    // and what the command's last try made the module do is then unknown.
    bool answerMayBeEarlierTrys() const { return m_afterTimedOutTry; }

private:
    // Reads until the sync bytes have passed; they end up at the buffer's
    // start.
    uint32_t huntSync(void* handle, const _deviceContext& ctx, uint8_t* buffer, uint64_t syncLen);
    // One try of a command: write, pause, read, pause; m_answer tells what
    // a failed try leaves the module to send.
    uint32_t tryCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_SerialFPModule* param, const CmdSet* request,
                        CmdSet* reply);

    // The reads of the answer under way.
    SerialAnswer m_answer;
    bool m_afterTimedOutTry = false;
};
