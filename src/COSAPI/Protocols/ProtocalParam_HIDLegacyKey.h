// The report train of the older HID keys: 255-byte reports opened by F1 when
// written and F2 when read, with no channel filter.
#pragma once

#include <cstdint>

#include "Protocols/ProtocalParam_HIDKey.h"

class ProtocalParam_HIDLegacyKey : public ProtocalParam_HIDKey {
public:
    static constexpr uint8_t kSendHeader = 0xF1;
    static constexpr uint8_t kRecvHeader = 0xF2;
    static constexpr uint64_t kReportSize = 255;

    ProtocalParam_HIDLegacyKey();
    ~ProtocalParam_HIDLegacyKey() override;
};
