/*
 * Carries out the operations that concern the device as a whole: its label, its information
 * record, device authentication with the change of its key, and random bytes. Most need one
 * exchange, with the arguments checked first and the reply's size checked before it is copied out.
 * Changing the authentication key under the current one takes more steps, in a fixed order: find
 * the cipher's length, encrypt, append a MAC, then send both in one command.
 */
#include <cstring>

#include "APIs/SKFAPI/SKFAPI_DeviceRecords.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfSecureMessaging.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"

namespace {

constexpr uint8_t kInsSetLabel = 0x02;
constexpr uint8_t kInsGetDevInfo = 0x04;
constexpr uint8_t kInsDevAuth = 0x10;
constexpr uint8_t kInsChangeDevAuthKey = 0x12;
constexpr uint8_t kInsGenRandom = 0x50;
constexpr uint64_t kMaxLabelBytes = 32;

}  // namespace

uint32_t SKFAPI_KeyBase::setLabel(void* handle, const _cosDeviceContext* settings, const uint8_t* label,
                                  uint64_t labelLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // A null label is refused even with length 0; an empty label needs a valid pointer.
    if (label == nullptr) return ARGUMENTBAD;
    // 32 bytes pass and 33 are refused before anything is sent.
    if (labelLen > kMaxLabelBytes) return DATA_LEN_ERROR;
    return transmitData(handle, settings, skf::kClaPlain, kInsSetLabel, 0, label, labelLen);
}

uint32_t SKFAPI_KeyBase::getDevInfo(void* handle, const _cosDeviceContext* settings, _COSAPI_SKF_DevInfo* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    Command command;
    command.ins = kInsGetDevInfo;
    // Le 0 asks for as much as the key has to give, so the size of the answer is known only once
    // it arrives and is checked below.
    command.le = 0;
    command.replyData = true;
    Reply reply;
    rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    // The copy below takes a fixed number of bytes, so a shorter reply would make it read past the
    // end. A longer reply is accepted and its tail dropped.
    if (reply.data.size() < kSkfDevInfoReplyBytes) return RECEIVE_DATA_INVALID;
    // Every field sits at its reply offset with nothing between: the record
    // is the reply's bytes as they came.
    std::memcpy(info, reply.data.data(), kSkfDevInfoReplyBytes);
    return OK;
}

uint32_t SKFAPI_KeyBase::devAuth(void* handle, const _cosDeviceContext* settings, uint32_t algId,
                                 const uint8_t* authData, uint64_t authDataLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (authData == nullptr) return ARGUMENTBAD;
    uint8_t p2 = 0;
    // The key is told the algorithm through p2 alone. An algId that devAuthP2 does not map ends
    // here with nothing sent.
    if (!skf::devAuthP2(algId, &p2)) return ARGUMENTBAD;
    return transmitData(handle, settings, skf::kClaPlain, kInsDevAuth, p2, authData, authDataLen);
}

// The current key serves twice, for encrypting the new key and for the MAC over the result. The
// command data is the cipher followed directly by the MAC.
uint32_t SKFAPI_KeyBase::changeDevAuthKey(void* handle, const _cosDeviceContext* settings, uint32_t algId,
                                          const uint8_t* currentKey, uint64_t currentKeyLen, const uint8_t* newKey,
                                          uint64_t newKeyLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (newKey == nullptr || currentKey == nullptr) return ARGUMENTBAD;
    uint8_t p2 = 0;
    if (!skf::devAuthP2(algId, &p2)) return ARGUMENTBAD;

    // The new key under the current one, unpadded: as long as the new key.
    uint64_t cipherLen = 0;
    // With a null output this first call only yields the length, in cipherLen, from which the
    // buffer is sized.
    rc = encryptCmd(handle, settings, algId, currentKey, currentKeyLen, nullptr, 0, newKey, newKeyLen, nullptr,
                    &cipherLen, true);
    if (rc != OK) return rc;
    // The cipher and the MAC must fit the command's 16-bit Lc.
    if (cipherLen + skf::kCommandMacBytes > skf::kMaxLc) return ARGUMENTBAD;
    commcrypto::SecretBuffer data;
    // Room for the MAC is taken together with the cipher's, since appendCommandMac is given just
    // the start of the buffer and the cipher's length and puts the MAC behind it.
    if (!data.allocate(cipherLen + skf::kCommandMacBytes)) return HOST_MEMORY;
    // cipherLen goes in as the cipher's share alone, not the size of the whole buffer, so the
    // MAC's room is not offered to the encryption.
    rc = encryptCmd(handle, settings, algId, currentKey, currentKeyLen, nullptr, 0, newKey, newKeyLen, data.data,
                    &cipherLen, true);
    if (rc != OK) return rc;
    // The MAC is computed with this instruction and p2, so the transmitData call below must send
    // the same two values.
    rc = skf::appendCommandMac(*this, handle, settings, kInsChangeDevAuthKey, p2, algId, currentKey, currentKeyLen,
                               data.data, cipherLen);
    if (rc != OK) return rc;
    return transmitData(handle, settings, skf::kClaSecure, kInsChangeDevAuthKey, p2, data.data,
                        cipherLen + skf::kCommandMacBytes);
}

// Uses the same instruction as changeDevAuthKey, but with the plain class byte, p2 0 and no MAC.
// No algorithm or current key is involved.
uint32_t SKFAPI_KeyBase::changeDevAuthKey_Plain(void* handle, const _cosDeviceContext* settings, const uint8_t* newKey,
                                                uint64_t newKeyLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (newKey == nullptr) return ARGUMENTBAD;
    // The key travels in plain because the key's command takes it so; it is
    // sent straight from the caller's buffer (no copy to wipe here) and the
    // exchanges' traces blank command data.
    return transmitData(handle, settings, skf::kClaPlain, kInsChangeDevAuthKey, 0, newKey, newKeyLen);
}

uint32_t SKFAPI_KeyBase::genRandom(void* handle, const _cosDeviceContext* settings, uint8_t* out, uint64_t count) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (out == nullptr) return ARGUMENTBAD;
    Command command;
    command.ins = kInsGenRandom;
    command.le = count;
    command.replyData = true;
    Reply reply;
    rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    // Fewer bytes than requested is an error, and out is then left untouched, so the caller never
    // gets a partly filled buffer.
    if (reply.data.size() < count) return RECEIVE_DATA_INVALID;
    // A count of 0 still makes the exchange. The copy is skipped because an empty vector's data()
    // may be null, which memcpy does not allow even for zero bytes.
    if (count != 0) std::memcpy(out, reply.data.data(), count);
    return OK;
}
