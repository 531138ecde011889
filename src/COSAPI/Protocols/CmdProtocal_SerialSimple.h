// The framer of the plain serial devices: the caller's bytes go out as they
// are and whatever came back goes to the reply unchanged (CMDSET_BINSTREAM
// only).
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_SerialSimple : public CmdProtocal {
public:
    CmdProtocal_SerialSimple() = default;
    ~CmdProtocal_SerialSimple() override;

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
