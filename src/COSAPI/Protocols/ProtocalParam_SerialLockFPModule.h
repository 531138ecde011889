// The protocol parameters of the lock-module serial exchange: none. The
// exchange and its protocol accept any record, null included, and never
// read it.
#pragma once

#include "Protocols/ProtocalParam.h"

class ProtocalParam_SerialLockFPModule : public ProtocalParam {
public:
    ProtocalParam_SerialLockFPModule() = default;
    ~ProtocalParam_SerialLockFPModule() override;
};
