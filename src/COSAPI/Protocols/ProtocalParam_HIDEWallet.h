// What one e-wallet report train needs beyond its command set: the header
// that opens every report written and the one every report read must carry
// ("TRVX"), where the status byte stands in a reply's first report, the
// per-report time-out, the report size and whether one more report is read
// and dropped after a reply. Callers build one per command on their stack.
#pragma once

#include <cstdint>

#include "Protocols/ProtocalParam.h"

class ProtocalParam_HIDEWallet : public ProtocalParam {
public:
    static constexpr uint64_t kHeaderLen = 4;
    static constexpr uint64_t kDefaultStatusIndex = 4;
    static constexpr uint64_t kDefaultReportSize = 64;

    ProtocalParam_HIDEWallet();
    ~ProtocalParam_HIDEWallet() override;
    ProtocalParam_HIDEWallet(const ProtocalParam_HIDEWallet&) = delete;
    ProtocalParam_HIDEWallet& operator=(const ProtocalParam_HIDEWallet&) = delete;

    uint8_t* m_sendHeader = nullptr;  // owned; null when memory was short
    uint64_t m_sendHeaderLen = 0;
    uint8_t* m_recvHeader = nullptr;  // owned
    uint64_t m_recvHeaderLen = 0;
    uint64_t m_statusIndex = kDefaultStatusIndex;
    uint64_t m_timeout = 0;  // per report written or read, milliseconds; 0 none
    uint64_t m_reportSize = kDefaultReportSize;
    uint8_t m_trailingRead = 1;
};
