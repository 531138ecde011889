// The exchange of the plain serial devices: the caller's bytes written as
// they are, and exactly as many answer bytes read as the reply set has room
// for (a caller that wants an answer sets the room to its length). A room
// left open (the whole reply buffer, as resetInData leaves it) takes the
// answer up to a quiet line instead.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialLine.h"
#include "Protocols/ProtocalParam_SerialSimple.h"

class BaseAPIEx_SerialSimple : public BaseAPIEx_SerialLine {
public:
    BaseAPIEx_SerialSimple();
    ~BaseAPIEx_SerialSimple() override;

    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_SerialSimple* param, const CmdSet* request);
    // Reads exactly the reply's capacity (m_inDataLen, at most 102,400);
    // for an open room (102,400) the bytes until the line is quiet for
    // kQuietGapMs after the first, all within the caller's time-out.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_SerialSimple* param, CmdSet* reply);
    // sendOutput, then sendInput when it succeeded; no pause, no retry.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_SerialSimple* param, const CmdSet* request,
                         CmdSet* reply);

    // The room of a caller that gave none: the whole reply buffer.
    static constexpr uint64_t kOpenRoom = kCmdFrameBufferSize;
    // A line quiet this long after an answer's first byte has ended it (the
    // port's own inter-byte time).
    static constexpr uint64_t kQuietGapMs = 100;

private:
    // An answer of unknown length into out (room bytes at most): its first
    // byte within the caller's time-out, then the bytes that follow until
    // the line is quiet for kQuietGapMs or the room is full; an answer
    // still coming when the caller's time is up is DEV_TIMEOUT.
    uint32_t readUntilQuiet(void* handle, const _deviceContext& ctx, uint8_t* out, uint64_t room,
                            uint64_t* received);
};
