// The framer of modules and keys on a serial line: bare module frames with
// no head of their own. It carries module commands, APDUs inside module
// frames and raw bytes; a reply is found on the line by its sync bytes.
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_SerialFPModule : public CmdProtocal {
public:
    // The module frame's sync bytes, which open every reply on the line.
    static constexpr uint8_t m_sync[4] = {0xEF, 0x01, 0xFF, 0xFF};

    uint32_t getSyncByteLen(uint64_t* len) override;
    uint32_t checkSyncBytes(const uint8_t* data, uint64_t len) override;
    // RECEIVE_DATA_INVALID also for an index past the sync bytes.
    uint32_t checkSyncByte(uint8_t byte, uint64_t index) override;

    // The module-frame CRC (CRC-16/KERMIT).
    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
