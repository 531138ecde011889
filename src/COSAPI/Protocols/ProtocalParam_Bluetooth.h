// The parameter record of the Bluetooth exchange: it carries nothing.
#pragma once

#include "Protocols/ProtocalParam.h"

class ProtocalParam_Bluetooth : public ProtocalParam {
public:
    ProtocalParam_Bluetooth() = default;
    ~ProtocalParam_Bluetooth() override;
};
