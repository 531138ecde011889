// The framer of the simple disks' vendor commands (the fingerprint disks'
// boot loader and the test-firmware disk): the command block FC, command
// byte and data part of a CMDSET_MEV set, preceded by its length and
// followed by the set's payload. No encryption, no frame, no status: the
// answer goes to the set as it came.
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_SimpleDisk : public CmdProtocal {
public:
    enum Kind : size_t { MEV, KindCount };

    CmdProtocal_SimpleDisk() = default;
    ~CmdProtocal_SimpleDisk() override;

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
