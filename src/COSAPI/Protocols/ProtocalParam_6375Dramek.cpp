/*
 * Fills m_tag from two random bytes, the first as the high byte: 12 34 gives 0x1234.
 */
#include "Protocols/ProtocalParam_6375Dramek.h"

#include <openssl/rand.h>

#include "COSCommon.h"

ProtocalParam_6375Dramek::~ProtocalParam_6375Dramek() = default;

uint32_t ProtocalParam_6375Dramek::drawTag() {
    uint8_t bytes[2];
    // Returning before the assignment keeps the previous tag when the random source fails.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return CRYPTO_FAIL;
    m_tag = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return OK;
}
