// A module command: one command byte and its data, carried as the payload of
// a module frame; the reply's first payload byte is the status.
#pragma once

#include <cstdint>

#include "Protocols/CmdSet.h"

class CmdSet_SModule : public CmdSet {
public:
    CmdSet_SModule();

    // ARGUMENTBAD for data without a length or a length without data.
    uint32_t compose(uint8_t cmd, const uint8_t* data, uint64_t len);

    uint8_t m_cmd = 0;
    const uint8_t* m_data = nullptr;  // not owned
    uint64_t m_dataLen = 0;
    uint8_t m_status = 0;  // the reply's status byte
};
