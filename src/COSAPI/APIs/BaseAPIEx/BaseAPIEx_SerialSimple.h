// The exchange of the plain serial devices: the caller's bytes written as
// they are, and the answer read as it comes, up to the reply set's capacity.
// The first byte is waited for under the caller's settings; the answer ends
// when the capacity is full or the line stays quiet for kQuietGapMs, so a
// reply shorter than the capacity costs one gap, not a whole time-out.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialLine.h"
#include "Protocols/ProtocalParam_SerialSimple.h"

class BaseAPIEx_SerialSimple : public BaseAPIEx_SerialLine {
public:
    // Silence after a received byte that ends the answer.
    static constexpr uint64_t kQuietGapMs = 100;

    BaseAPIEx_SerialSimple();
    ~BaseAPIEx_SerialSimple() override;

    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam* control, ProtocalParam_SerialSimple* param, const CmdSet* request);
    // Reads at most the reply's capacity (m_inDataLen, at most 102,400).
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam* control, ProtocalParam_SerialSimple* param, CmdSet* reply);
    // sendOutput, then sendInput when it succeeded; no pause, no retry.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_SerialSimple* param, const CmdSet* request,
                         CmdSet* reply);
};
