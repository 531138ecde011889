// The exchange of the vendor-class USB devices: a command set wrapped in the
// vendor-tag frame of CmdProtocal_WBFKey goes out in one transport call that
// also reads the answer, or, in cascade mode, in chunks of at most 53 body
// bytes each written by its own call, with the answer read back in the same
// pieces. A pause may follow each successful phase.
#pragma once

#include <cstdint>
#include <mutex>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/BaseAPIEx/CascadeConfig.h"
#include "Protocols/CmdProtocal_WBFKey.h"
#include "Protocols/ProtocalParam_WBFKey.h"

class BaseAPIEx_WBFKey : public BaseAPIEx {
public:
    BaseAPIEx_WBFKey();
    // sleepMs: the pause after each successful phase, in milliseconds.
    explicit BaseAPIEx_WBFKey(unsigned long sleepMs);
    ~BaseAPIEx_WBFKey() override;

    void set_cascade_communicate(bool on) { m_cascade = on; }

    // One command: write the frame and read the answer. The control record
    // is not read. Library codes.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_WBFKey* param, const CmdSet* request,
                         CmdSet* reply);
    // The send half alone (commands the device does not answer).
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_WBFKey* param, const CmdSet* request);
    // The receive half alone.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_WBFKey* param, CmdSet* reply);

    CascadeConfig m_cascadeConfig;
    bool m_cascade = false;
    const uint64_t m_postCommandSleep;

private:
    // Unwraps received bytes into the reply and pauses after a success.
    uint32_t finishReply(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param, const uint8_t* in, uint64_t inLen,
                         CmdSet* reply);
    // Joins the chunks of a cascade answer into one frame in buffer.
    uint32_t readCascade(void* handle, const _deviceContext* ctx, FrameBuffer& buffer, uint64_t* length);
    // One transport call whose answer lands in buffer; *length receives the
    // size the transport reports. Codes come back converted.
    static uint32_t receive(void* handle, const _deviceContext* ctx, const uint8_t* in, uint64_t inLen,
                            FrameBuffer& buffer, uint64_t* length);
    void pauseAfterPhase() const;

    // Held for a whole command: the chunks of a cascade command and of its
    // answer are separate transport calls, and another thread's command must
    // not slip in between them.
    std::recursive_mutex m_commandMutex;
};
