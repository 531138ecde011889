// What one vendor-tag command needs beyond its command set: the head every
// frame sent starts with and the head every reply must carry, "TRVX" C0 by
// default. Callers build one per command.
#pragma once

#include <cstdint>

#include "Protocols/ProtocalParam.h"

class ProtocalParam_WBFKey : public ProtocalParam {
public:
    static constexpr uint64_t kDefaultPrefixLen = 5;

    ProtocalParam_WBFKey();
    ~ProtocalParam_WBFKey() override;
    ProtocalParam_WBFKey(const ProtocalParam_WBFKey&) = delete;
    ProtocalParam_WBFKey& operator=(const ProtocalParam_WBFKey&) = delete;

    uint8_t* m_sendPrefix = nullptr;  // owned
    uint64_t m_sendPrefixLen = 0;
    uint8_t* m_recvPrefix = nullptr;  // owned
    uint64_t m_recvPrefixLen = 0;
};
