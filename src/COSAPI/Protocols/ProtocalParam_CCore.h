// The parameter record of the CCore TF card's exchange: it carries nothing.
#pragma once

#include "Protocols/ProtocalParam.h"

class ProtocalParam_CCore : public ProtocalParam {
public:
    ProtocalParam_CCore() = default;
    ~ProtocalParam_CCore() override;
};
