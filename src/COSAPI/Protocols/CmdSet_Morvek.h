// A disk sector command: the frame's command byte and its data. The reply's
// state byte comes back in m_cmd and its status byte in m_status.
#pragma once

#include <cstdint>

#include "Protocols/CmdSet.h"

class CmdSet_Morvek : public CmdSet {
public:
    CmdSet_Morvek();

    // ARGUMENTBAD for data without a length or a length without data.
    uint32_t compose(uint8_t cmd, const uint8_t* data, uint64_t len);

    uint8_t m_cmd = 0;
    const uint8_t* m_data = nullptr;  // not owned
    uint64_t m_dataLen = 0;
    uint8_t m_status = 0;
};
