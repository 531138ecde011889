// Maps the status byte of module frames to a library code.
#pragma once

#include <cstdint>

class RecvParser_SModule {
public:
    // Statuses no row names give UNKOWN.
    static uint32_t receiveData2COSRet(uint8_t status);
};
