// The exchange of the plain serial devices: the caller's bytes written as
// they are, and exactly as many answer bytes read as the reply set has room
// for (a caller that wants an answer sets the room to its length).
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
    // Reads exactly the reply's capacity (m_inDataLen, at most 102,400).
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_SerialSimple* param, CmdSet* reply);
    // sendOutput, then sendInput when it succeeded; no pause, no retry.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_SerialSimple* param, const CmdSet* request,
                         CmdSet* reply);
};
