// The framer of the door-lock fingerprint modules on a serial line. A package
// is EF 01, the four-byte module address, an identifier, a big-endian length
// L (payload + 2), the payload and a 16-bit additive sum (high byte first)
// over everything from the identifier to the payload's end. It carries
// typed packages (CMDSET_LOCKMODULE), caller-built packages that only get
// their sum (CMDSET_LOCKMODULEBIN) and raw bytes (CMDSET_BINSTREAM).
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_SerialLockFPModule : public CmdProtocal {
public:
    static constexpr uint8_t kSync[2] = {0xEF, 0x01};
    // Sync, address, identifier and length: what is read before L is known.
    static constexpr uint64_t kHeadBytes = 9;
    static constexpr uint64_t kIdentifierOffset = 6;
    static constexpr uint64_t kLengthOffset = 7;
    static constexpr uint64_t kSumBytes = 2;
    // L counts the payload and the sum.
    static constexpr uint64_t kMaxPayloadBytes = 0xFFFF - kSumBytes;

    CmdProtocal_SerialLockFPModule() = default;
    ~CmdProtocal_SerialLockFPModule() override;

    uint32_t getSyncByteLen(uint64_t* len) override;
    // OK when data opens with EF 01; anything else ARGUMENTBAD.
    uint32_t checkSyncBytes(const uint8_t* data, uint64_t len) override;

    // The sum modulo 65,536 of the bytes taken as unsigned values.
    static uint16_t packageSum(const uint8_t* data, uint64_t len);
    // L of a package head of at least kHeadBytes bytes.
    static uint64_t lengthOf(const uint8_t* head);

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
