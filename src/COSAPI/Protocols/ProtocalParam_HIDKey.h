// What one HID report train needs beyond its command set: the header that
// opens every report written and the one every report read must carry
// ("TRVX" by default), the channel filter byte, the per-report time-out, the
// report size and whether one more report is read and dropped after a reply.
// Callers build one per command on their stack.
#pragma once

#include <cstdint>

#include "Protocols/ProtocalParam.h"

class ProtocalParam_HIDKey : public ProtocalParam {
public:
    static constexpr uint64_t kDefaultHeaderLen = 4;
    static constexpr uint64_t kDefaultFilterIndex = 4;
    static constexpr uint8_t kDefaultFilterByte = 0xC0;
    static constexpr uint64_t kDefaultReportSize = 64;

    ProtocalParam_HIDKey();
    ~ProtocalParam_HIDKey() override;
    ProtocalParam_HIDKey(const ProtocalParam_HIDKey&) = delete;
    ProtocalParam_HIDKey& operator=(const ProtocalParam_HIDKey&) = delete;

    // Replace a header; the old buffer is freed. False when the new one
    // cannot be had (the header is then absent, which the exchange refuses).
    bool setSendHeader(const uint8_t* header, uint64_t len);
    bool setRecvHeader(const uint8_t* header, uint64_t len);

    uint8_t* m_sendHeader = nullptr;  // owned
    uint64_t m_sendHeaderLen = 0;
    uint8_t* m_recvHeader = nullptr;  // owned
    uint64_t m_recvHeaderLen = 0;
    uint64_t m_filterIndex = kDefaultFilterIndex;
    uint8_t m_useFilterByte = 1;
    uint8_t m_filterByte = kDefaultFilterByte;
    uint64_t m_timeout = 0;  // per report written or read, milliseconds; 0 none
    uint64_t m_reportSize = kDefaultReportSize;
    uint8_t m_trailingRead = 1;
};
