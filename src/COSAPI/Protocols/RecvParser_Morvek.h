// Maps the status byte of the disk sector frame (and, for status 0F, its
// state byte) to a library code.
#pragma once

#include <cstdint>

class RecvParser_Morvek {
public:
    // Statuses no row names give DEV_RUN_COMMAND_FAIL.
    static uint32_t receiveData2COSRet(uint8_t state, uint8_t status);
};
