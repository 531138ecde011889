/*
 * Wraps commands into module frames and takes replies apart again. Outgoing data goes through
 * wrapPayload, except for caller-built frames, which only gain a CRC. Every unwrap routine first
 * has checkFrame verify the length and CRC; the SModule and APDU routines then use openPayload to
 * decrypt if needed before delivering the data to the reply object. The CRC covers the payload as
 * transmitted, so it is computed after encryption and checked before decryption.
 */
#include "Protocols/ModuleFrame.h"

#include <cstring>

#include "DeviceIo/CommUtility/CommCrypto.h"
#include "Protocols/Crc16Kermit.h"
#include "Protocols/StatusWordReply.h"

namespace {

constexpr int kPaddingOn = 1;
constexpr int kEncrypt = 1;
constexpr int kDecrypt = 0;

// Smallest frame of a module reply: the header, a status byte and the CRC.
constexpr uint64_t kMinReplyBytes = ModuleFrame::kOverheadBytes + 1;

uint16_t readBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void writeBe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// The cipher takes the first 16 bytes of the key and IV buffers whatever
// length was kept: the module derives its IV from the same zeroed buffer.
bool cryptUsable(const CmdCryptParam* crypt) { return crypt->m_key != nullptr && crypt->m_iv != nullptr; }

}  // namespace

// Works out the frame size, checks the output buffer, encrypts if asked, and only then writes the
// header, payload and CRC. A 20-byte payload makes a 30-byte plain frame, or a 42-byte encrypted
// one because it grows to 32 bytes.
uint32_t ModuleFrame::wrapPayload(const CmdCryptParam* crypt, const uint8_t* payload, uint64_t payloadLen,
                                  uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr || (payloadLen > 0 && payload == nullptr)) return ARGUMENTBAD;
    if (crypt != nullptr && !cryptUsable(crypt)) return ARGUMENTBAD;
    // Padding can push a payload over the limit: 65519 bytes encrypt to 65520 and fit, while 65520
    // become 65536 and are refused. The plain length is tested as well because encryptedSize could
    // wrap for huge values.
    const uint64_t sentLen = crypt != nullptr ? encryptedSize(payloadLen) : payloadLen;
    // The length field is 16 bits: a longer payload would be cut.
    if (payloadLen > kMaxPayloadBytes || sentLen > kMaxPayloadBytes) return DATA_LEN_ERROR;
    const uint64_t frameLen = sentLen + kOverheadBytes;
    const uint32_t rc = CmdSet_CheckOutput(out, outLen, frameLen);
    // A size query with a null out returns here, before any cipher work.
    if (rc != OK || out == nullptr) return rc;

    // Declared outside the branch because sent may point into this buffer until the frame has been
    // written.
    commcrypto::WipedBytes cipher;
    const uint8_t* sent = payload;
    if (crypt != nullptr) {
        cipher = commcrypto::NewWipedBytes(sentLen);
        if (!cipher) return HOST_MEMORY;
        uint32_t cipherLen = static_cast<uint32_t>(sentLen);
        const uint32_t cc = CommUtil_sm4_cbc(crypt->m_key, crypt->m_iv, payload, static_cast<uint32_t>(payloadLen),
                                             cipher.get(), &cipherLen, kPaddingOn, kEncrypt);
        if (cc != 0) return COSCommon_CommUtilRetConvert(cc);
        // The frame size was fixed from the predicted length, so a different cipher length would
        // not match the space checked in out.
        if (cipherLen != sentLen) return CRYPTO_FAIL;
        sent = cipher.get();
    }

    std::memcpy(out, kSyncBytes, sizeof(kSyncBytes));
    out[4] = 0x00;
    out[5] = crypt != nullptr ? kFlagEncrypted : 0x00;
    writeBe16(out + 6, static_cast<uint16_t>(sentLen));
    if (sentLen > 0) std::memcpy(out + kHeaderBytes, sent, sentLen);
    writeBe16(out + kHeaderBytes + sentLen, crc16_calc(sent, sentLen));
    *outLen = frameLen;
    return OK;
}

uint32_t ModuleFrame::wrapSModule(const CmdCryptParam* crypt, const CmdSet_SModule* request, uint8_t* out,
                                  uint64_t* outLen) {
    if (request == nullptr || outLen == nullptr) return ARGUMENTBAD;
    if (request->m_dataLen > 0 && request->m_data == nullptr) return ARGUMENTBAD;
    // The command byte takes one payload byte, so at most 65534 data bytes fit.
    if (request->m_dataLen >= kMaxPayloadBytes) return DATA_LEN_ERROR;
    const uint64_t plainLen = request->m_dataLen + 1;
    commcrypto::WipedBytes plain = commcrypto::NewWipedBytes(plainLen);
    if (!plain) return HOST_MEMORY;
    plain[0] = request->m_cmd;
    if (request->m_dataLen > 0) std::memcpy(plain.get() + 1, request->m_data, request->m_dataLen);
    return wrapPayload(crypt, plain.get(), plainLen, out, outLen);
}

// Copies the caller's header unchanged, including its length field, so the caller must have set
// that field to match the payload.
uint32_t ModuleFrame::wrapSModuleBin(const CmdSet_SModuleBin* request, uint8_t* out, uint64_t* outLen) {
    if (request == nullptr || outLen == nullptr || request->m_data == nullptr) return ARGUMENTBAD;
    // At least one payload byte must follow the eight header bytes; this also keeps the CRC length
    // below from underflowing.
    if (request->m_dataLen <= kHeaderBytes) return ARGUMENTBAD;
    // Subtracting on the constant's side avoids a wrapping addition on a huge m_dataLen.
    if (request->m_dataLen > kCmdFrameBufferSize - kCrcBytes) return DATA_LEN_ERROR;
    const uint64_t frameLen = request->m_dataLen + kCrcBytes;
    const uint32_t rc = CmdSet_CheckOutput(out, outLen, frameLen);
    if (rc != OK || out == nullptr) return rc;
    std::memcpy(out, request->m_data, request->m_dataLen);
    writeBe16(out + request->m_dataLen,
              crc16_calc(request->m_data + kHeaderBytes, request->m_dataLen - kHeaderBytes));
    *outLen = frameLen;
    return OK;
}

// With n = 3 the frame is 13 bytes long. FrameEnd then demands exactly 13 bytes, while
// AfterPayload also accepts 15 and ignores the last two. The output pointers are optional and are
// set only on success; *payload points into in and is valid only as long as that buffer.
uint32_t ModuleFrame::checkFrame(const uint8_t* in, uint64_t inLen, ModuleFrameCrcAt crcAt, const uint8_t** payload,
                                 uint64_t* payloadLen, uint8_t* flag) {
    if (in == nullptr) return ARGUMENTBAD;
    // Ten bytes guarantee that the length field and flag can be read, even for an empty payload.
    if (inLen < kOverheadBytes) return RECEIVE_DATA_INVALID;
    const uint64_t n = readBe16(in + 6);
    const uint64_t frameLen = n + kOverheadBytes;
    if (frameLen > inLen) return RECEIVE_DATA_INVALID;
    // A CRC at the end of the bytes given must follow the payload directly.
    if (crcAt == ModuleFrameCrcAt::FrameEnd && frameLen != inLen) return RECEIVE_DATA_INVALID;
    // In bounds because frameLen, which includes these two bytes, was checked against inLen.
    const uint16_t stored = readBe16(in + kHeaderBytes + n);
    if (stored != crc16_calc(in + kHeaderBytes, n)) return RECEIVE_DATA_INVALID;
    if (payload != nullptr) *payload = in + kHeaderBytes;
    if (payloadLen != nullptr) *payloadLen = n;
    if (flag != nullptr) *flag = in[5];
    return OK;
}

// The received flag decides whether to decrypt, not the presence of crypt. An unencrypted payload
// is borrowed rather than copied, so opened must not be used after the receive buffer is gone.
uint32_t ModuleFrame::openPayload(const CmdCryptParam* crypt, const uint8_t* payload, uint64_t payloadLen,
                                  uint8_t flag, Payload* opened) {
    if (opened == nullptr) return ARGUMENTBAD;
    if ((flag & kFlagEncrypted) == 0) {
        opened->m_data = payload;
        opened->m_size = payloadLen;
        return OK;
    }
    if (crypt == nullptr || !cryptUsable(crypt)) return ARGUMENTBAD;
    // The extra block gives the cipher call spare room beyond the input length.
    opened->m_plain = commcrypto::NewWipedBytes(payloadLen + kCipherBlockBytes);
    if (!opened->m_plain) return HOST_MEMORY;
    uint32_t plainLen = static_cast<uint32_t>(payloadLen + kCipherBlockBytes);
    const uint32_t cc = CommUtil_sm4_cbc(crypt->m_key, crypt->m_iv, payload, static_cast<uint32_t>(payloadLen),
                                         opened->m_plain.get(), &plainLen, kPaddingOn, kDecrypt);
    if (cc != 0) return COSCommon_CommUtilRetConvert(cc);
    // Decryption with padding never yields more than it was given.
    if (plainLen > payloadLen) return CRYPTO_FAIL;
    // The view points into m_plain, which opened owns, so the plain bytes live as long as opened
    // does.
    opened->m_data = opened->m_plain.get();
    opened->m_size = plainLen;
    return OK;
}

// Verifies, opens and delivers in that order, so a frame with a bad CRC changes neither m_status
// nor the reply data.
uint32_t ModuleFrame::unwrapSModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen,
                                    CmdSet_SModule* reply, ModuleFrameCrcAt crcAt) {
    if (in == nullptr || reply == nullptr) return ARGUMENTBAD;
    if (inLen < kMinReplyBytes) return RECEIVE_DATA_INVALID;
    const uint8_t* payload = nullptr;
    uint64_t payloadLen = 0;
    uint8_t flag = 0;
    uint32_t rc = checkFrame(in, inLen, crcAt, &payload, &payloadLen, &flag);
    if (rc != OK) return rc;
    // Must stay in scope until deliverInData returns, since it may own the bytes being delivered.
    Payload opened;
    rc = openPayload(crypt, payload, payloadLen, flag, &opened);
    if (rc != OK) return rc;
    // Without a status byte there is no answer to report.
    if (opened.size() == 0) return RECEIVE_DATA_INVALID;
    reply->m_status = opened.data()[0];
    // A payload holding only the status byte delivers zero data bytes.
    return reply->deliverInData(opened.data() + 1, opened.size() - 1);
}

uint32_t ModuleFrame::unwrapSModuleBin(const uint8_t* in, uint64_t inLen, CmdSet_SModuleBin* reply,
                                       ModuleFrameCrcAt crcAt, uint32_t shortFrameCode) {
    if (in == nullptr || reply == nullptr) return ARGUMENTBAD;
    if (inLen < kMinReplyBytes) return shortFrameCode;
    // Only the verdict is needed, because the reply receives the frame itself and not its payload.
    const uint32_t rc = checkFrame(in, inLen, crcAt, nullptr, nullptr, nullptr);
    if (rc != OK) return rc;
    return reply->deliverInData(in, inLen - kCrcBytes);
}

uint32_t ModuleFrame::unwrapApdu(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen, CmdSet* reply,
                                 uint16_t* sw, ModuleFrameCrcAt crcAt) {
    if (in == nullptr || reply == nullptr) return ARGUMENTBAD;
    // The header, a status word and the CRC at the least.
    if (inLen <= kMinReplyBytes) return RECEIVE_DATA_INVALID;
    const uint8_t* payload = nullptr;
    uint64_t payloadLen = 0;
    uint8_t flag = 0;
    uint32_t rc = checkFrame(in, inLen, crcAt, &payload, &payloadLen, &flag);
    if (rc != OK) return rc;
    Payload opened;
    rc = openPayload(crypt, payload, payloadLen, flag, &opened);
    if (rc != OK) return rc;
    // The earlier length test saw the payload as received; removing the padding can shrink a
    // 16-byte block to fewer than two bytes, so the size is tested again.
    if (opened.size() < 2) return RECEIVE_DATA_INVALID;
    if (sw == nullptr) return reply->deliverInData(opened.data(), opened.size());
    return StatusWordReply_Deliver(opened.data(), opened.size(), reply, sw);
}
