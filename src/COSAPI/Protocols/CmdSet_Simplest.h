// The opcode commands of the USB mock-SPI bridge: an opcode with data, with
// a 16-bit value, or alone. The reply's first byte is the status.
#pragma once

#include <cstdint>

#include "Protocols/CmdSet.h"

class CmdSet_Simplest : public CmdSet {
public:
    static constexpr uint8_t kModeData = 1;
    static constexpr uint8_t kModeValue = 2;
    static constexpr uint8_t kModeOpcode = 3;

    CmdSet_Simplest();

    // Mode 1. ARGUMENTBAD for data without a length or a length without data.
    uint32_t compose(uint8_t op, const uint8_t* data, uint64_t len);
    // Mode 2: the value travels in m_dataLen.
    uint32_t compose(uint8_t op, uint16_t value);
    // Mode 3.
    uint32_t compose(uint8_t op);

    // The body: mode 1 the opcode, the length as BE16 and the data; mode 2
    // the opcode and the value as BE16; any other mode the opcode alone.
    // Buffer convention of the serialisers; a length or value beyond 16 bits
    // is DATA_LEN_ERROR.
    uint32_t serializeBody(uint8_t* out, uint64_t* len) const;

    uint8_t m_cmd = 0;
    const uint8_t* m_data = nullptr;  // not owned
    uint64_t m_dataLen = 0;
    uint8_t m_status = 0;
    uint8_t m_mode = 0;
};
