/*
 * Verifies, changes, unlocks and queries the PINs of an application on the key without sending a
 * PIN in the clear. A PIN is first turned into an SM4 key by skf::pinKey; verifyPin uses that key
 * to encrypt a fresh challenge, while changePin and unlockPin use it, through newPinData, to
 * encrypt the new PIN and to MAC the command. The results go out through transmitData, in the
 * plain class for a verification and in the secure class for a new PIN. The two methods without a
 * PIN argument send little more than the application id.
 */
#include <cstring>

#include "APIs/SKFAPI/SKFAPI_DeviceRecords.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfSecureMessaging.h"

namespace {

using skf::kCommandMacBytes;
using skf::kNewPinCipherBytes;
using skf::kPinBlockBytes;
using skf::kPinProofBytes;
using skf::kSm4KeyBytes;
using skf::Secret;

constexpr uint8_t kInsGetPinInfo = 0x14;
constexpr uint8_t kInsChangePin = 0x16;
constexpr uint8_t kInsVerifyPin = 0x18;
constexpr uint8_t kInsUnlockPin = 0x1A;
constexpr uint8_t kInsClearSecureState = 0x1C;
constexpr uint64_t kAppIdBytes = 2;
constexpr uint64_t kPinInfoBytes = 3;

void putAppId(uint8_t* out, uint16_t appId) {
    out[0] = static_cast<uint8_t>(appId >> 8);
    out[1] = static_cast<uint8_t>(appId);
}

using NewPinData = Secret<kAppIdBytes + kNewPinCipherBytes + kCommandMacBytes>;

// The data of a PIN change: the application id, the new PIN block under the
// key of the PIN that authorises it, and the command MAC under that key.
uint32_t newPinData(SKFAPI& api, void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p2,
                    uint16_t appId, const uint8_t* keyPin, uint64_t keyPinLen, const uint8_t* newPin,
                    uint64_t newPinLen, NewPinData* data) {
    Secret<kSm4KeyBytes> key;
    uint32_t rc = skf::pinKey(keyPin, keyPinLen, &key);
    if (rc != OK) return rc;
    Secret<kPinBlockBytes> block;
    // pinBlock gives the new PIN a fixed size, so the cipher text below also has a fixed length
    // and fits the space set aside in NewPinData.
    rc = skf::pinBlock(newPin, newPinLen, &block);
    if (rc != OK) return rc;
    putAppId(data->data(), appId);
    // encryptCmd takes this as the room it may use and returns BUFFER_TOO_SMALL if the padded
    // block needs more.
    uint64_t cipherLen = kNewPinCipherBytes;
    // ECB takes no IV, hence the null pointer. The final false asks for padding, which puts a
    // two-byte length before the block and 0x80 after it.
    rc = api.encryptCmd(handle, settings, skf::kAlgSm4Ecb, key.data(), key.size(), nullptr, 0, block.data(),
                        block.size(), data->data() + kAppIdBytes, &cipherLen, false);
    if (rc != OK) return rc;
    // The MAC comes last because it covers the application id and the cipher text, which must be
    // in place by then; it also depends on the instruction and P2 passed in.
    return skf::appendCommandMac(api, handle, settings, ins, p2, skf::kAlgSm4Cbc, key.data(), key.size(),
                                 data->data(), kAppIdBytes + kNewPinCipherBytes);
}

}  // namespace

uint32_t SKFAPI_KeyBase::verifyPin(void* handle, const _cosDeviceContext* settings, uint8_t pinType, uint16_t appId,
                                   const uint8_t* pin, uint64_t pinLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (pin == nullptr) return ARGUMENTBAD;
    rc = checkPinType(pinType);
    if (rc != OK) return rc;
    Secret<kSm4KeyBytes> key;
    rc = skf::pinKey(pin, pinLen, &key);
    if (rc != OK) return rc;

    uint8_t challenge[skf::kChallengeBytes];
    // Fetched anew for every attempt, so the proof is bound to this call and not to the PIN alone.
    rc = genRandom(handle, settings, challenge, sizeof challenge);
    if (rc != OK) return rc;
    // The application id, then the challenge under the PIN key.
    Secret<kAppIdBytes + kPinProofBytes> data;
    putAppId(data.data(), appId);
    uint64_t proofLen = kPinProofBytes;
    rc = encryptCmd(handle, settings, skf::kAlgSm4Ecb, key.data(), key.size(), nullptr, 0, challenge,
                    sizeof challenge, data.data() + kAppIdBytes, &proofLen, false);
    if (rc != OK) return rc;
    return transmitData(handle, settings, skf::kClaPlain, kInsVerifyPin, pinType, data.data(), data.size());
}

uint32_t SKFAPI_KeyBase::changePin(void* handle, const _cosDeviceContext* settings, uint8_t pinType, uint16_t appId,
                                   const uint8_t* oldPin, uint64_t oldPinLen, const uint8_t* newPin,
                                   uint64_t newPinLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (oldPin == nullptr) return ARGUMENTBAD;
    rc = checkPinType(pinType);
    if (rc != OK) return rc;
    if (newPin == nullptr) return ARGUMENTBAD;
    NewPinData data;
    // The instruction and PIN type go into the MAC and must match those given to transmitData
    // below.
    rc = newPinData(*this, handle, settings, kInsChangePin, pinType, appId, oldPin, oldPinLen, newPin, newPinLen,
                    &data);
    if (rc != OK) return rc;
    return transmitData(handle, settings, skf::kClaSecure, kInsChangePin, pinType, data.data(), data.size());
}

uint32_t SKFAPI_KeyBase::unlockPin(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                   const uint8_t* adminPin, uint64_t adminPinLen, const uint8_t* newUserPin,
                                   uint64_t newUserPinLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (newUserPin == nullptr || adminPin == nullptr) return ARGUMENTBAD;
    NewPinData data;
    // The administrator PIN supplies the key here, in the place the old PIN has in changePin. No
    // PIN type is passed: P2 is 0 for both the MAC and the command.
    rc = newPinData(*this, handle, settings, kInsUnlockPin, 0, appId, adminPin, adminPinLen, newUserPin,
                    newUserPinLen, &data);
    if (rc != OK) return rc;
    return transmitData(handle, settings, skf::kClaSecure, kInsUnlockPin, 0, data.data(), data.size());
}

uint32_t SKFAPI_KeyBase::getPinInfo(void* handle, const _cosDeviceContext* settings, uint8_t pinType, uint16_t appId,
                                    _COSAPI_SKF_PinInfo* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    rc = checkPinType(pinType);
    if (rc != OK) return rc;
    uint8_t data[kAppIdBytes];
    putAppId(data, appId);
    Command command;
    command.ins = kInsGetPinInfo;
    command.p2 = pinType;
    command.data = data;
    command.lc = sizeof data;
    command.le = kPinInfoBytes;
    command.replyData = true;
    Reply reply;
    rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    // The length is checked before the three bytes are read, so a bad reply leaves info unchanged.
    if (reply.data.size() != kPinInfoBytes) return RECEIVE_DATA_INVALID;
    info->maxRetries = reply.data[0];
    info->retriesLeft = reply.data[1];
    info->defaultPin = reply.data[2];
    return OK;
}

uint32_t SKFAPI_KeyBase::clearSecureState(void* handle, const _cosDeviceContext* settings, uint16_t appId) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    uint8_t data[kAppIdBytes];
    putAppId(data, appId);
    // Goes out in the plain class: no PIN is given, so there is no key to make a MAC with.
    return transmitData(handle, settings, skf::kClaPlain, kInsClearSecureState, 0, data, sizeof data);
}
