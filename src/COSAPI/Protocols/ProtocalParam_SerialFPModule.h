// The protocol parameters of the serial module exchange: none. The exchange
// and its protocol accept any record, null included, and never read it.
#pragma once

#include "Protocols/ProtocalParam.h"

class ProtocalParam_SerialFPModule : public ProtocalParam {
public:
    ProtocalParam_SerialFPModule() = default;
    ~ProtocalParam_SerialFPModule() override;
};
