// Maps the ISO 7816 status word of SKF keys, and the state byte of
// fingerprint keys, to a library code.
#pragma once

#include <cstdint>

class RecvParser_SKF {
public:
    // SW1 in the high byte. Words no row names give UNKOWN.
    static uint32_t receiveData2COSRet(uint16_t sw);
    // States no row names give UNKOWN.
    static uint32_t fpState2COSRet(uint8_t state);
};
