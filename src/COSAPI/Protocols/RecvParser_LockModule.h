// Maps the confirmation code of a lock-module package to a library code.
#pragma once

#include <cstdint>

class RecvParser_LockModule {
public:
    // Codes no row names give UNKOWN.
    static uint32_t receiveData2COSRet(uint8_t code);
};
