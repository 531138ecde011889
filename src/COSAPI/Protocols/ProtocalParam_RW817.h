// The report train of the RW817 reader: no report is read after a reply.
#pragma once

#include "Protocols/ProtocalParam_HIDKey.h"

class ProtocalParam_RW817 : public ProtocalParam_HIDKey {
public:
    ProtocalParam_RW817();
    ~ProtocalParam_RW817() override;
};
