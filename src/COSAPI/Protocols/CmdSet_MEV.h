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

    uint8_t m_cmd = 0;
    const uint8_t* m_cdbData = nullptr;  // not owned
    uint64_t m_cdbDataLen = 0;
    const uint8_t* m_payload = nullptr;  // not owned
    uint64_t m_payloadLen = 0;
};
