// The exchange of the text-line loader: one line written, one line read back
// byte by byte up to its line feed, so that nothing after it is taken from
// the port. The whole command runs under the port's lock.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialLine.h"
#include "Protocols/ProtocalParam_SerialRAQ.h"

class BaseAPIEx_SerialRAQ : public BaseAPIEx_SerialLine {
public:
    BaseAPIEx_SerialRAQ();
    ~BaseAPIEx_SerialRAQ() override;

    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_SerialRAQ* param, const CmdSet* request);
    // A line of more than 102,400 bytes: RECEIVE_DATA_INVALID.
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_SerialRAQ* param, CmdSet* reply);
    // sendOutput, then sendInput when it succeeded; no pause, no retry.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_SerialRAQ* param, const CmdSet* request,
                         CmdSet* reply);
};
