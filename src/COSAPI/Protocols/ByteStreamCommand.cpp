#include "Protocols/ByteStreamCommand.h"

uint32_t ByteStreamCommand::compose(const uint8_t* data, uint64_t len) {
    if (len > 0 && data == nullptr) return ARGUMENTBAD;
    m_data = data;
    m_dataLen = len;
    return OK;
}
