// Maps the status byte of the USB mock-SPI bridge to a library code.
#pragma once

#include <cstdint>

class RecvParser_Simplest {
public:
    // Statuses no row names give UNKOWN.
    static uint32_t receiveData2COSRet(uint8_t status);
};
