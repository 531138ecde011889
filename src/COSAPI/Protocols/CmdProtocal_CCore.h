// The CCore TF card's protocol: no framing. A request goes out as its bytes
// (CMDSET_BINSTREAM) or its extended APDU (CMDSET_UKEYEX); an answer comes
// back whole (CMDSET_BINSTREAM) or as data followed by SW1 SW2
// (CMDSET_UKEYEX). Crypt parameters are never read.
#pragma once

#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_CCore : public CmdProtocal {
public:
    enum Kind : size_t { BinStream, UKeyEx, KindCount };

    CmdProtocal_CCore() = default;
    ~CmdProtocal_CCore() override;

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
