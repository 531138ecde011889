// The protocol of the Bluetooth devices: raw bytes as they are
// (CMDSET_BINSTREAM), a caller-built module frame completed with its CRC
// (CMDSET_SMODULEBIN), or a module command in a module frame
// (CMDSET_SMODULE). A module-frame reply to CMDSET_SMODULE is refused with
// RECEIVE_DATA_INVALID.
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_Bluetooth : public CmdProtocal {
public:
    enum Kind : size_t { BinStream, SModuleBin, SModule, KindCount };

    CmdProtocal_Bluetooth() = default;
    ~CmdProtocal_Bluetooth() override;

    // The module-frame CRC.
    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
