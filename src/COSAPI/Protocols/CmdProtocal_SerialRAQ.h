// The framer of the text-line loader protocol: every line is the letter U,
// a body and a line feed. A text command's body is its text as it is; a
// binary command's body is its bytes as upper-case hex digits; a reply's
// body is hex digits (either case) whose last two bytes are the status word.
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_SerialRAQ : public CmdProtocal {
public:
    static constexpr uint8_t kLead = 'U';
    static constexpr uint8_t kEnd = 0x0A;
    // U, two status bytes as four digits, line feed.
    static constexpr uint64_t kMinReplyBytes = 6;

    CmdProtocal_SerialRAQ() = default;
    ~CmdProtocal_SerialRAQ() override;

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
