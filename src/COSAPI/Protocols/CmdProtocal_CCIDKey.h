// The transparent framer of the CCID APDU exchange: raw bytes and APDUs go to
// the reader as they are (no frame, no checksum, no encryption), and an
// APDU's answer splits into its data and the status word at its end.
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_CCIDKey : public CmdProtocal {
public:
    enum Kind : size_t { BinStream, UKeyEx, UKey, KindCount };

    CmdProtocal_CCIDKey() = default;
    ~CmdProtocal_CCIDKey() override;

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
