// The report train of the SKF and fingerprint families of HID keys: their
// replies travel on the channel of filter byte D0.
#pragma once

#include "Protocols/ProtocalParam_HIDKey.h"

class ProtocalParam_HIDSKFKey : public ProtocalParam_HIDKey {
public:
    static constexpr uint8_t kFilterByte = 0xD0;

    ProtocalParam_HIDSKFKey();
    ~ProtocalParam_HIDSKFKey() override;
};
