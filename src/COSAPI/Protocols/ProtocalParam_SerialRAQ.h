// The protocol parameters of the text-line serial exchange: none. The
// exchange and its protocol accept any record, null included, and never
// read it.
#pragma once

#include "Protocols/ProtocalParam.h"

class ProtocalParam_SerialRAQ : public ProtocalParam {
public:
    ProtocalParam_SerialRAQ() = default;
    ~ProtocalParam_SerialRAQ() override;
};
