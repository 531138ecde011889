// What the secure disks' device management shares (the fingerprint disks
// over the Dulk exchange, the Safe disks over the SafeDisk exchange): raw
// 512-byte blocks behind vendor READ BUFFER (3C) and WRITE BUFFER (3B)
// command blocks, and on them the serial number, host authentication by
// challenge and response, the serial-number write, the ISO area and the
// switch to the loader. The exchange object is not owned; a null one gives
// "BASEAPI_INVALID".
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/DevAPI/DevAPI.h"
#include "COSAPI_Types.h"
#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdSet_Morvek.h"

namespace secure_disk {

constexpr size_t kBlockBytes = 512;
constexpr size_t kCdbBytes = 16;
constexpr size_t kChallengeOffset = 32;
constexpr size_t kChallengeBytes = 32;
constexpr size_t kAuthDataBytes = 64;
// A serial number ends with a NUL inside the 32-byte field.
constexpr size_t kSerialMaxChars = 31;
// The answer to a read lands in one frame buffer.
constexpr size_t kIsoMaxBytes = kCmdFrameBufferSize;

// The response to a challenge: R (32 fresh random bytes) followed by
// AES-256-ECB(challenge XOR R) under host-authentication key keyIndex.
// ARGUMENTBAD for null pointers, a challenge length other than 32 or a key
// index other than 0 and 1; BUFFER_TOO_SMALL below 64 bytes of room.
uint32_t GenerateAuthData(size_t keyIndex, const uint8_t* challenge, size_t challengeLength, uint8_t* out,
                          size_t* outLength);

// The serial-number block: count byte, characters, zeros, the sector end
// marker at 508..511. ARGUMENTBAD for a null serial or more than 31
// characters (the count would not read back).
uint32_t SerialBlock(const uint8_t* serial, size_t length, uint8_t block[kBlockBytes]);

// Fills the 32-byte serial field from a serial block: count below 32,
// characters then NUL. BUFFER_TOO_SMALL for a count of 32 or more,
// RECEIVE_DATA_INVALID for a block shorter than its count says.
uint32_t SerialFromBlock(const uint8_t* block, size_t length, char serial[32]);

// getSupportedDevInfo of a class with a fixed mask.
inline uint32_t StoreMask(uint32_t* out, uint32_t mask) {
    if (out == nullptr) return ARGUMENTBAD;
    *out = mask;
    return OK;
}

// The checks before a device-information request: the exchange object, the
// private block, the record, then the mask against the object's own
// getSupportedDevInfo slot.
uint32_t CheckInfoRequest(DevAPI& api, const void* exchange, const void* privateBlock, uint32_t mask,
                          const _COSAPI_DevInfo* info);

// The exchange object, then the private block.
inline uint32_t Ready(const void* exchange, const void* privateBlock) {
    if (exchange == nullptr) return BASEAPI_INVALID;
    if (privateBlock == nullptr) return API_PRIVATE_INVALID;
    return OK;
}

// Block operations of one exchange kind.
template <class Exchange, class Record>
class Blocks {
public:
    explicit Blocks(Exchange* exchange) : m_exchange(exchange) {}

    Exchange* exchange() const { return m_exchange; }
    // The exchange's own channel parameters.
    const CmdCryptParam* channel() const { return m_exchange != nullptr ? &m_exchange->m_cryptParam : nullptr; }

    // One raw write of `length` bytes (a multiple of 512), keyed when crypt
    // is given.
    uint32_t write(void* handle, const _cosDeviceContext* settings, const uint8_t (&cdb)[kCdbBytes],
                   const uint8_t* data, size_t length, const CmdCryptParam* crypt) {
        if (m_exchange == nullptr) return BASEAPI_INVALID;
        CmdSet_Morvek request;
        uint32_t rc = request.compose(0, data, length);
        if (rc != OK) return rc;
        Record param = rawRecord(cdb);
        return m_exchange->sendOutput(handle, settings, crypt, nullptr, &param, &request);
    }

    // One raw read of readLength bytes into reply.
    uint32_t read(void* handle, const _cosDeviceContext* settings, const uint8_t (&cdb)[kCdbBytes],
                  size_t readLength, CmdSet_Morvek& reply, const CmdCryptParam* crypt = nullptr) {
        if (m_exchange == nullptr) return BASEAPI_INVALID;
        uint32_t rc = reply.resetInData();
        if (rc != OK) return rc;
        Record param = rawRecord(cdb);
        param.m_readLen = readLength;
        if constexpr (requires { param.m_hasReadLen; }) param.m_hasReadLen = 1;
        return m_exchange->sendInput(handle, settings, crypt, nullptr, &param, &reply);
    }

    // A framed command through the channel (read again while the disk asks),
    // its answer's state and status mapped to a library code.
    uint32_t command(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                     size_t length, const CmdCryptParam* crypt, CmdSet_Morvek& reply);

    uint32_t readSerial(void* handle, const _cosDeviceContext* settings, char serial[32]);
    // *length challenge bytes from offset 32 of the challenge block.
    uint32_t getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out, const size_t* length);
    uint32_t innerExternalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex, const uint8_t* data,
                               size_t length, const CmdCryptParam* crypt);
    // Host authentication: a 32-byte challenge, the response under key
    // keyIndex (low byte) written with crypt. The disk judges it itself.
    uint32_t externalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex,
                          const CmdCryptParam* crypt);
    uint32_t writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serial, size_t length);
    uint32_t writeISO(void* handle, const _cosDeviceContext* settings, size_t offset, const uint8_t* data,
                      size_t length);
    uint32_t readISO(void* handle, const _cosDeviceContext* settings, size_t offset, uint8_t* out, size_t* length);
    uint32_t diskToLoader(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt);

private:
    static Record rawRecord(const uint8_t (&cdb)[kCdbBytes]) {
        Record param;
        param.m_rawMode = 1;
        param.m_cdb = cdb;
        param.m_cdbLen = kCdbBytes;
        return param;
    }

    Exchange* m_exchange;
};

extern template class Blocks<BaseAPIEx_SafeDisk, ProtocalParam_SafeDisk>;
extern template class Blocks<BaseAPIEx_Dulk, ProtocalParam_Dulk>;

}  // namespace secure_disk
