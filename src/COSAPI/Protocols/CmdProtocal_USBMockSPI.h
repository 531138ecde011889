// The short command form of the USB bridge that stands in for an SPI bus:
// an opcode with its data, with a 16-bit value, or alone (CmdSet_Simplest).
// The bridge answers with a status byte followed by data.
#pragma once

#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_USBMockSPI : public CmdProtocal {
public:
    CmdProtocal_USBMockSPI() = default;
    ~CmdProtocal_USBMockSPI() override;

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
