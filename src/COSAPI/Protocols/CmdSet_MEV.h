// A vendor SCSI command of the simple disks: a command byte, an optional
// data part of the command block and an optional payload after it. The
// simple-disk protocol lays the block out.
#pragma once

#include <cstdint>

#include "Protocols/CmdSet.h"

class CmdSet_MEV : public CmdSet {
public:
    CmdSet_MEV();

    // Stores all five members. ARGUMENTBAD for a payload length above 0
    // without a payload; the block's data part is checked by the protocol.
    uint32_t compose(uint8_t cmd, const uint8_t* cdbData, uint64_t cdbDataLen, const uint8_t* payload,
                     uint64_t payloadLen);

    static constexpr uint8_t kVendorOpcode = 0xFC;
    static constexpr uint64_t kBlockBytes = 16;
    static constexpr uint64_t kMaxBlockDataBytes = kBlockBytes - 2;

    // Size of the command block: FC and the command byte alone, or 16 bytes
    // when a data part is given.
    uint64_t blockSize() const { return hasBlockData() ? kBlockBytes : 2; }

    // The body: the command block (FC, the command byte, then the data part
    // zero-filled to 16 bytes when one is given) followed by the payload.
    // Buffer convention of the serialisers; a data part above 14 bytes is
    // DATA_LEN_ERROR; a payload length without a payload ARGUMENTBAD.
    uint32_t serializeBody(uint8_t* out, uint64_t* len) const;

    uint8_t m_cmd = 0;
    const uint8_t* m_cdbData = nullptr;  // not owned
    uint64_t m_cdbDataLen = 0;
    const uint8_t* m_payload = nullptr;  // not owned
    uint64_t m_payloadLen = 0;

private:
    bool hasBlockData() const { return m_cdbData != nullptr && m_cdbDataLen > 0; }
};
