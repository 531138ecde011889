/*
 * Builds the command blocks and 512-byte data blocks for the secure disks and checks what comes
 * back. Most operations assemble a 16-byte command block, then go through the raw read or write of
 * Blocks; command() instead sends a framed request and maps the disk's answer to a library code.
 * Host authentication chains three steps: read a challenge, compute the response, write it back.
 * No state is kept between calls apart from the exchange pointer, and the authentication keys come
 * from DiskChannelSettings.
 */
#include "APIs/DevAPI/disks/SecureDiskBlocks.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "Protocols/CmdControlParam.h"
#include "Protocols/RecvParser_Morvek.h"
#include "Protocols/SectorFrame.h"

namespace secure_disk {

namespace {

// Bytes not listed in the 16-byte command blocks are zero. The three-byte heads further down are
// completed per call, with a key index or with an address and count.
constexpr uint8_t kSerialRead[kCdbBytes] = {0x3C, 0x03};
constexpr uint8_t kChallengeRead[kCdbBytes] = {0x3C, 0x06, 0x01};
constexpr uint8_t kSerialWrite[kCdbBytes] = {0x3B, 0x04};
constexpr uint8_t kLoaderWrite[kCdbBytes] = {0x3B, 0x01};
constexpr uint8_t kAuthWriteHead[3] = {0x3B, 0x07, 0x01};
constexpr uint8_t kIsoWriteHead[3] = {0x3B, 0x05, 0x00};
constexpr uint8_t kIsoReadHead[3] = {0x3C, 0x02, 0x00};

// What the loader switch carries at the head of its block.
constexpr uint8_t kLoaderWord[] = {0x90, 0x5A, 0x9C, 0x45, 0x46, 0x2E, 0x9A};

// The ISO command blocks: head, LBA (LE32), count (LE32).
void IsoCdb(const uint8_t (&head)[3], uint32_t lba, uint32_t count, uint8_t (&cdb)[kCdbBytes]) {
    std::memset(cdb, 0, kCdbBytes);
    std::memcpy(cdb, head, sizeof head);
    for (int i = 0; i < 4; ++i) {
        // Low byte first: LBA 0x00012345 puts 45 23 01 00 at 3..6. The count follows at 7..10 and
        // bytes 11..15 stay zero.
        cdb[3 + i] = static_cast<uint8_t>(lba >> (8 * i));
        cdb[7 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
}

// LBA and count of a byte range, or false when either would not fit 32 bits
// or the range would not fit one frame buffer.
bool IsoRange(size_t offset, size_t length, uint32_t* lba, uint32_t* count) {
    // The upper bound also keeps the rounding up below from overflowing: 512 bytes count as 1
    // block, 513 as 2.
    if (length == 0 || length > kIsoMaxBytes) return false;
    const uint64_t block = offset / kBlockBytes;
    if (block > UINT32_MAX) return false;
    *lba = static_cast<uint32_t>(block);
    *count = static_cast<uint32_t>((length + kBlockBytes - 1) / kBlockBytes);
    return true;
}

}  // namespace

uint32_t CheckInfoRequest(DevAPI& api, const void* exchange, const void* privateBlock, uint32_t mask,
                          const _COSAPI_DevInfo* info) {
    uint32_t rc = Ready(exchange, privateBlock);
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    rc = api.getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    // Any requested bit outside the supported mask refuses the whole request: with 0x8 supported,
    // 0x9 leaves 0x1 and gives NOT_SUPPORTED. An empty mask passes.
    return (mask & ~supported) != 0 ? NOT_SUPPORTED : OK;
}

uint32_t GenerateAuthData(size_t keyIndex, const uint8_t* challenge, size_t challengeLength, uint8_t* out,
                          size_t* outLength) {
    if (challenge == nullptr || out == nullptr || outLength == nullptr || challengeLength != kChallengeBytes) {
        return ARGUMENTBAD;
    }
    if (*outLength < kAuthDataBytes) return BUFFER_TOO_SMALL;
    if (keyIndex >= DiskChannelSettings::kAuthKeys) return ARGUMENTBAD;
    uint8_t r[kChallengeBytes];
    // Fresh random bytes make the response differ even when a challenge repeats.
    if (RAND_bytes(r, sizeof r) != 1) return CRYPTO_FAIL;
    uint8_t x[kChallengeBytes];
    // Whoever holds the key can decrypt the second half of the response and XOR it with the first
    // half to get the challenge back.
    for (size_t i = 0; i < sizeof x; ++i) x[i] = challenge[i] ^ r[i];
    DiskChannelSettings::Key key = DiskChannelSettings::authKey(keyIndex);
    uint32_t encrypted = kChallengeBytes;
    // The ciphertext goes straight into the second half of out; R and *outLength are written only
    // once encryption has succeeded.
    const uint32_t rc = CommUtil_aes256_ecb(key.data(), x, sizeof x, out + kChallengeBytes, &encrypted, 0, 1);
    // Wiped before rc is looked at, so the key copy and the cipher input are cleared on failure
    // too. OPENSSL_cleanse is used because a compiler may drop a plain memset of dying locals.
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(x, sizeof x);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    std::memcpy(out, r, sizeof r);
    *outLength = kChallengeBytes + encrypted;
    return OK;
}

uint32_t SerialBlock(const uint8_t* serial, size_t length, uint8_t block[kBlockBytes]) {
    if (serial == nullptr || length > kSerialMaxChars) return ARGUMENTBAD;
    std::memset(block, 0, kBlockBytes);
    // The four characters AB12 give 04 41 42 31 32 and then zeros up to the end marker. A length
    // of zero with a non-null serial is accepted and stores a count of 0.
    block[0] = static_cast<uint8_t>(length);
    std::memcpy(block + 1, serial, length);
    std::memcpy(block + SectorFrame::kTrailerAt, SectorFrame::kTrailer, sizeof SectorFrame::kTrailer);
    return OK;
}

uint32_t SerialFromBlock(const uint8_t* block, size_t length, char serial[32]) {
    if (block == nullptr || length < 1) return RECEIVE_DATA_INVALID;
    // The count comes from the disk, so it is checked against the field and then against the bytes
    // received: a count of 5 needs a block of at least 6. The serial field is untouched until both
    // checks pass.
    const size_t count = block[0];
    if (count > kSerialMaxChars) return BUFFER_TOO_SMALL;
    if (length < 1 + count) return RECEIVE_DATA_INVALID;
    // Clearing all 32 bytes first guarantees the closing NUL, even for 31 characters.
    std::memset(serial, 0, kSerialMaxChars + 1);
    std::memcpy(serial, block + 1, count);
    return OK;
}

// Two outcomes are merged into one code: a failed exchange returns its own error, and only after a
// successful one are the reply's state and status judged. The reply is reset before sending, so
// its previous contents do not survive.
template <class Exchange, class Record>
uint32_t Blocks<Exchange, Record>::command(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                           const uint8_t* data, size_t length, const CmdCryptParam* crypt,
                                           CmdSet_Morvek& reply) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    CmdSet_Morvek request;
    uint32_t rc = request.compose(cmd, data, length);
    if (rc == OK) rc = reply.resetInData();
    if (rc != OK) return rc;
    Record param;
    const CmdControlParam reread{};
    rc = m_exchange->sendCommand(handle, settings, crypt, &reread, &param, &request, &reply);
    if (rc != OK) return rc;
    return RecvParser_Morvek::receiveData2COSRet(reply.m_cmd, reply.m_status);
}

template <class Exchange, class Record>
uint32_t Blocks<Exchange, Record>::readSerial(void* handle, const _cosDeviceContext* settings, char serial[32]) {
    CmdSet_Morvek reply;
    const uint32_t rc = read(handle, settings, kSerialRead, kBlockBytes, reply);
    if (rc != OK) return rc;
    return SerialFromBlock(reply.m_inData, reply.m_inDataLen, serial);
}

template <class Exchange, class Record>
uint32_t Blocks<Exchange, Record>::getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                                const size_t* length) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    if (out == nullptr || length == nullptr) return ARGUMENTBAD;
    CmdSet_Morvek reply;
    const uint32_t rc = read(handle, settings, kChallengeRead, kBlockBytes, reply);
    if (rc != OK) return rc;
    // The first test keeps the subtraction from wrapping. For a 32-byte challenge at least 64
    // bytes must arrive; with 40, only 8 lie past the offset and the answer is refused.
    if (reply.m_inDataLen < kChallengeOffset || reply.m_inDataLen - kChallengeOffset < *length) {
        return RECEIVE_DATA_INVALID;
    }
    std::memcpy(out, reply.m_inData + kChallengeOffset, *length);
    return OK;
}

// Puts the key index into the fourth command byte and pads the data with zeros to a full block.
// Data must be shorter than 512 bytes, and only the low byte of keyIndex is sent.
template <class Exchange, class Record>
uint32_t Blocks<Exchange, Record>::innerExternalAuth(void* handle, const _cosDeviceContext* settings,
                                                     size_t keyIndex, const uint8_t* data, size_t length,
                                                     const CmdCryptParam* crypt) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    if (data == nullptr || length >= kBlockBytes) return ARGUMENTBAD;
    uint8_t cdb[kCdbBytes] = {};
    std::memcpy(cdb, kAuthWriteHead, sizeof kAuthWriteHead);
    cdb[3] = static_cast<uint8_t>(keyIndex);
    uint8_t block[kBlockBytes] = {};
    std::memcpy(block, data, length);
    return write(handle, settings, cdb, block, sizeof block, crypt);
}

// The challenge is read without channel parameters; only the response is written with crypt. A
// null exchange is caught by getChallenge, before any key is used.
template <class Exchange, class Record>
uint32_t Blocks<Exchange, Record>::externalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex,
                                                const CmdCryptParam* crypt) {
    uint8_t challenge[kChallengeBytes];
    const size_t challengeLength = sizeof challenge;
    uint32_t rc = getChallenge(handle, settings, challenge, &challengeLength);
    if (rc != OK) return rc;
    uint8_t response[kAuthDataBytes];
    size_t responseLength = sizeof response;
    // The mask matches the byte innerExternalAuth sends, so host and disk refer to the same key:
    // 0x101 means key 1 on both sides. Index 2 fails here, before anything is written.
    rc = GenerateAuthData(keyIndex & 0xFF, challenge, sizeof challenge, response, &responseLength);
    if (rc != OK) return rc;
    rc = innerExternalAuth(handle, settings, keyIndex, response, responseLength, crypt);
    OPENSSL_cleanse(response, sizeof response);
    return rc;
}

template <class Exchange, class Record>
uint32_t Blocks<Exchange, Record>::writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serial,
                                           size_t length) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    uint8_t block[kBlockBytes];
    const uint32_t rc = SerialBlock(serial, length, block);
    if (rc != OK) return rc;
    return write(handle, settings, kSerialWrite, block, sizeof block, nullptr);
}

template <class Exchange, class Record>
uint32_t Blocks<Exchange, Record>::writeISO(void* handle, const _cosDeviceContext* settings, size_t offset,
                                            const uint8_t* data, size_t length) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    uint32_t lba = 0;
    uint32_t count = 0;
    // The offset must be block-aligned, because IsoRange rounds down and the data would otherwise
    // land at the start of the block.
    if (data == nullptr || offset % kBlockBytes != 0 || !IsoRange(offset, length, &lba, &count)) return ARGUMENTBAD;
    // Zero-filled, since only whole blocks are written: 700 bytes go out as 1024, and the last 324
    // overwrite the disk's contents with zeros.
    std::unique_ptr<uint8_t[]> blocks(new (std::nothrow) uint8_t[count * kBlockBytes]());
    if (!blocks) return HOST_MEMORY;
    std::memcpy(blocks.get(), data, length);
    uint8_t cdb[kCdbBytes];
    IsoCdb(kIsoWriteHead, lba, count, cdb);
    return write(handle, settings, cdb, blocks.get(), count * kBlockBytes, nullptr);
}

template <class Exchange, class Record>
uint32_t Blocks<Exchange, Record>::readISO(void* handle, const _cosDeviceContext* settings, size_t offset,
                                           uint8_t* out, size_t* length) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    uint32_t lba = 0;
    uint32_t count = 0;
    if (length == nullptr || !IsoRange(offset, *length, &lba, &count)) return ARGUMENTBAD;
    uint8_t cdb[kCdbBytes];
    IsoCdb(kIsoReadHead, lba, count, cdb);
    CmdSet_Morvek reply;
    const uint32_t rc = read(handle, settings, cdb, count * kBlockBytes, reply);
    // With a null out the read is still carried out, but only its result is returned and *length
    // stays as it was.
    if (rc != OK || out == nullptr) return rc;
    // Only what arrived is handed over; a short answer says how much.
    const size_t received = std::min<size_t>(reply.m_inDataLen, *length);
    std::memcpy(out, reply.m_inData, received);
    if (received < *length) {
        *length = received;
        return RECEIVE_DATA_INVALID;
    }
    return OK;
}

// The word sits at the start of an otherwise zero block. The null-exchange check is left to
// write().
template <class Exchange, class Record>
uint32_t Blocks<Exchange, Record>::diskToLoader(void* handle, const _cosDeviceContext* settings,
                                                const CmdCryptParam* crypt) {
    uint8_t block[kBlockBytes] = {};
    std::memcpy(block, kLoaderWord, sizeof kLoaderWord);
    return write(handle, settings, kLoaderWrite, block, sizeof block, crypt);
}

// The member templates are defined in this file only, so another exchange kind needs its own
// instantiation here and a matching extern declaration in the header.
template class Blocks<BaseAPIEx_SafeDisk, ProtocalParam_SafeDisk>;
template class Blocks<BaseAPIEx_Dulk, ProtocalParam_Dulk>;

}  // namespace secure_disk
