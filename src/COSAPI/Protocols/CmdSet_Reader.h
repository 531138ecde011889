// A card-reader command: 80, two command bytes, a parameter, a length byte
// and the data; the reply ends with a status word.
#pragma once

#include <cstdint>

#include "Protocols/CmdSet.h"

class CmdSet_Reader : public CmdSet {
public:
    static constexpr uint8_t kReaderClass = 0x80;

    CmdSet_Reader();

    // ARGUMENTBAD for data without a length or a length without data.
    uint32_t compose(uint8_t cmd1, uint8_t cmd2, uint8_t param, const uint8_t* data, uint64_t len);

    // The body 80 cmd1 cmd2 param len data, by the buffer convention of the
    // serialisers. Data longer than its one-byte length field can say is
    // DATA_LEN_ERROR.
    uint32_t serializeBody(uint8_t* out, uint64_t* len) const;

    uint8_t m_cmd1 = 0;
    uint8_t m_cmd2 = 0;
    uint8_t m_param = 0;
    const uint8_t* m_data = nullptr;  // not owned
    uint64_t m_dataLen = 0;
    uint16_t m_sw = 0;
};
