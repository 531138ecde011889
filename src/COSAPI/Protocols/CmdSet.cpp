#include "Protocols/CmdSet.h"

#include <cstring>
#include <new>

CmdSet::~CmdSet() { delete[] m_inData; }

uint32_t CmdSet::resetInData() {
    if (m_inData == nullptr) {
        m_inData = new (std::nothrow) uint8_t[kCmdFrameBufferSize];
        if (m_inData == nullptr) {
            m_inDataLen = 0;
            return HOST_MEMORY;
        }
    }
    m_inDataLen = kCmdFrameBufferSize;
    return OK;
}

uint32_t CmdSet::deliverInData(const uint8_t* data, uint64_t len) {
    if (m_inData != nullptr) {
        if (m_inDataLen < len) return BUFFER_TOO_SMALL;
        if (len > 0) std::memcpy(m_inData, data, len);
    }
    m_inDataLen = len;
    return OK;
}
