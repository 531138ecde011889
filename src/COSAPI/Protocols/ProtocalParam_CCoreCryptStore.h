// The parameter record of the CCore block disk's exchange: it carries nothing.
#pragma once

#include "Protocols/ProtocalParam.h"

class ProtocalParam_CCoreCryptStore : public ProtocalParam {
public:
    ProtocalParam_CCoreCryptStore() = default;
    ~ProtocalParam_CCoreCryptStore() override;
};
