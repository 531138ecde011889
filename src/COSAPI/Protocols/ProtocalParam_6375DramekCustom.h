// The SAFE-frame record of the key's test commands: class word 0x0570
// (bytes 70 05).
#pragma once

#include "Protocols/ProtocalParam_6375Dramek.h"

class ProtocalParam_6375DramekCustom : public ProtocalParam_6375Dramek {
public:
    static constexpr uint16_t kCustomClassWord = 0x0570;

    ProtocalParam_6375DramekCustom() { m_classWord = kCustomClassWord; }
    ~ProtocalParam_6375DramekCustom() override;
};
