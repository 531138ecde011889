// The CCore block disk's protocol: the disk takes no bytes, only context
// operations, so every set is CMDSET_UNSUPPORTED.
#pragma once

#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_CCoreCryptStore : public CmdProtocal {
public:
    CmdProtocal_CCoreCryptStore() = default;
    ~CmdProtocal_CCoreCryptStore() override;

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
