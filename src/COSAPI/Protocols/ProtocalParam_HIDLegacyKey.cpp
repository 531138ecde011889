/*
 * Runs after the base constructor, replacing its TRVX headers with single bytes and switching the
 * filter off; the time-out and trailing read keep the base defaults.
 */
#include "Protocols/ProtocalParam_HIDLegacyKey.h"

ProtocalParam_HIDLegacyKey::ProtocalParam_HIDLegacyKey() {
    setSendHeader(&kSendHeader, 1);
    setRecvHeader(&kRecvHeader, 1);
    m_filterIndex = 0;
    m_useFilterByte = 0;
    m_filterByte = 0;
    m_reportSize = kReportSize;
}

ProtocalParam_HIDLegacyKey::~ProtocalParam_HIDLegacyKey() = default;
