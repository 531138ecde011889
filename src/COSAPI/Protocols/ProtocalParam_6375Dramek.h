// The parameter record of the SAFE-frame exchange: the tag that the request
// head carries and a BinStream answer must repeat, a second word, and the
// class word stored low byte first in head bytes 6..7 (0x0470: 70 04).
#pragma once

#include <cstdint>

#include "Protocols/ProtocalParam.h"

class ProtocalParam_6375Dramek : public ProtocalParam {
public:
    static constexpr uint16_t kClassWord = 0x0470;
    static constexpr uint16_t kSecondWord = 1;

    ProtocalParam_6375Dramek() = default;
    ~ProtocalParam_6375Dramek() override;

    // A fresh tag for the next command from the system's strong random
    // source: CRYPTO_FAIL when none can be had, the record left as it was.
    uint32_t drawTag();

    uint16_t m_tag = 0;
    uint16_t m_word = kSecondWord;
    uint16_t m_classWord = kClassWord;
};
