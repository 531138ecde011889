/*
 * Converts ECC ciphers between the caller's form and the wire form by adding or removing the
 * length that stands between C3 and C2. Both directions finish their length checks before they
 * copy cipher bytes, so refused input leaves the target cipher as it was.
 */
#include "APIs/SKFAPI/SkfKeyForms.h"

#include "COSCommon.h"

namespace skf {

uint32_t appendEccCipherWire(Fields& fields, uint32_t bits, const uint8_t* cipher, uint64_t cipherLen) {
    const uint64_t head = eccCipherMinBytes(bits);
    if (cipher == nullptr || cipherLen < head) return ARGUMENTBAD;
    const uint64_t textLen = cipherLen - head;
    if (textLen > UINT32_MAX) return ARGUMENTBAD;
    fields.bytes(cipher, head);
    fields.be32(static_cast<uint32_t>(textLen));
    fields.bytes(cipher + head, textLen);
    return OK;
}

uint32_t readEccCipherReply(const uint8_t* reply, uint64_t replyLen, EccCipherReply* out) {
    if (replyLen < kBitLengthFieldBytes) return RECEIVE_DATA_INVALID;
    out->bits = readBE32(reply);
    const uint64_t point = eccPointBytes(out->bits);
    // For bits 256 the point takes 64 bytes, so lengthAt is 4 + 64 + 32 = 100 and textAt 104; 16
    // bytes of text give end 120.
    const uint64_t lengthAt = kBitLengthFieldBytes + point + kEccCipherHashBytes;
    const uint64_t textAt = lengthAt + kEccCipherLengthFieldBytes;
    if (replyLen < textAt) return RECEIVE_DATA_INVALID;
    const uint64_t textLen = readBE32(reply + lengthAt);
    if (replyLen - textAt < textLen) return RECEIVE_DATA_INVALID;
    out->cipher.assign(reply + kBitLengthFieldBytes, reply + lengthAt);
    out->cipher.insert(out->cipher.end(), reply + textAt, reply + textAt + textLen);
    out->end = textAt + textLen;
    return OK;
}

}  // namespace skf
