// The framer of the fingerprint module behind a USB mass-storage interface.
// A command goes out as a vendor SCSI command (EF 01) whose data phase is the
// module frame; the answer is fetched with a second one (EF 02) that reads a
// fixed number of bytes. Both are handed to the disk transport as
// [command-block length][command block][data].
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_FenuxModule : public CmdProtocal {
public:
    enum Kind : size_t { SModule, SModuleBin, KindCount };

    // The command-block length byte and the 16-byte command block.
    static constexpr uint8_t kCommandBlockLen = 0x10;
    static constexpr uint64_t kRequestHeadBytes = 1 + kCommandBlockLen;
    static constexpr uint8_t kVendorCommand = 0xEF;
    static constexpr uint8_t kWritePhase = 0x01;
    static constexpr uint8_t kReadPhase = 0x02;

    CmdProtocal_FenuxModule() = default;
    ~CmdProtocal_FenuxModule() override;

    // The module-frame CRC.
    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
