// The vendor-tag frame of the vendor-class USB devices: the send prefix
// ("TRVX" C0 by default), a 16-bit big-endian body length L and the body.
// The body is the serialised APDU, the caller's bytes, or a module frame,
// by the command set's kind; "CMDSET_PUREBINSTREAM" goes without any head.
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"
#include "Protocols/ProtocalParam_WBFKey.h"

class CmdProtocal_WBFKey : public CmdProtocal {
public:
    // The kinds, in order of comparison.
    enum Kind : size_t { UKeyEx, BinStream, SModuleBin, SModule, PureBinStream, UKeyEx2, UartUKeyEx, KindCount };

    // Bytes of the 16-bit body length after the prefix.
    static constexpr uint64_t kLengthBytes = 2;
    static constexpr uint64_t kMaxBodyBytes = 0xFFFF;

    CmdProtocal_WBFKey() = default;
    ~CmdProtocal_WBFKey() override;

    // The module-frame CRC.
    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
