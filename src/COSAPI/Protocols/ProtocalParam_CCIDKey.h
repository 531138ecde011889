// The parameter record of the CCID APDU exchange: APDUs travel as they are,
// so it carries nothing; it is given for the APDU sets and never read.
#pragma once

#include "Protocols/ProtocalParam.h"

class ProtocalParam_CCIDKey : public ProtocalParam {
public:
    ProtocalParam_CCIDKey() = default;
    ~ProtocalParam_CCIDKey() override;
};
