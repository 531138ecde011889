// The protocol parameters of the plain serial exchange: none. The
// exchange and its protocol accept any record, null included, and never
// read it.
#pragma once

#include "Protocols/ProtocalParam.h"

class ProtocalParam_SerialSimple : public ProtocalParam {
public:
    ProtocalParam_SerialSimple() = default;
    ~ProtocalParam_SerialSimple() override;
};
