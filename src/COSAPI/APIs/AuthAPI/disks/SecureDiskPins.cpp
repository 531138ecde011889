/*
 * Builds the PIN commands of the secure disks and interprets their replies. The public methods
 * check the exchange and the arguments, lay out the data as m_profile asks and call run, which
 * frames the command, sends it through the exchange and maps the disk's status to a return code.
 * The retry count and the initialised state are two readings of one reply, fetched by information.
 * The template bodies live here and are instantiated at the end for the two exchange and record
 * pairs.
 */
#include "APIs/AuthAPI/disks/SecureDiskPins.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <vector>

#include "APIs/AuthAPI/PinData.h"
#include "Protocols/CmdControlParam.h"
#include "Protocols/CmdSet_Morvek.h"
#include "Protocols/RecvParser_Morvek.h"

namespace {

constexpr uint8_t kCmdVerifyState = 0x51;
constexpr uint8_t kCmdInformation = 0x52;
constexpr uint8_t kCmdVerify = 0x53;
constexpr uint8_t kCmdChange = 0x54;
constexpr uint8_t kCmdSetAnew = 0x58;
constexpr uint8_t kPinSeparator = 0xFF;

// A null pointer with length 0 counts as an empty PIN and passes; a null pointer with a length
// would be read from later, so it is refused.
bool Missing(const uint8_t* data, size_t length) { return data == nullptr && length != 0; }

}  // namespace

// If the allocation fails, m_private stays null and verifyPIN answers API_PRIVATE_INVALID.
template <class Exchange, class Record>
AuthAPI_SecureDisk<Exchange, Record>::AuthAPI_SecureDisk(Exchange* exchange, DiskPinProfile profile)
    : m_exchange(exchange), m_profile(profile), m_private(new (std::nothrow) uint8_t(0)) {}

// Callers must have checked m_exchange, which is dereferenced here. Whoever passes replyData must
// pass replyLength too, since both are written together on success.
template <class Exchange, class Record>
uint32_t AuthAPI_SecureDisk<Exchange, Record>::run(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                                   const uint8_t* data, size_t length, bool control,
                                                   std::unique_ptr<uint8_t[]>* replyData, size_t* replyLength) {
    CmdSet_Morvek request;
    uint32_t rc = request.compose(cmd, data, length);
    if (rc != OK) return rc;
    CmdSet_Morvek reply;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    Record param;
    const CmdControlParam reread{};
    // The pointer refers to the exchange's own key record, so the key in force there at the time
    // of sending is the one used. Null means plain blocks.
    const CmdCryptParam* crypt = m_profile.channelKey ? &m_exchange->m_cryptParam : nullptr;
    rc = m_exchange->sendCommand(handle, settings, crypt, control ? &reread : nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    // The exchange succeeding says only that an answer came back; whether the disk accepted the
    // command is decided here from the answer's state and status bytes.
    rc = RecvParser_Morvek::receiveData2COSRet(reply.m_cmd, reply.m_status);
    if (rc != OK || replyData == nullptr) return rc;
    // An empty reply still gets a one-byte block and reports length 0, so the pointer is non-null
    // whenever run succeeds with replyData given.
    replyData->reset(new (std::nothrow) uint8_t[reply.m_inDataLen > 0 ? reply.m_inDataLen : 1]);
    if (!*replyData) return HOST_MEMORY;
    if (reply.m_inDataLen > 0) std::memcpy(replyData->get(), reply.m_inData, reply.m_inDataLen);
    *replyLength = reply.m_inDataLen;
    return OK;
}

template <class Exchange, class Record>
uint32_t AuthAPI_SecureDisk<Exchange, Record>::verifyPIN(void* handle, const _cosDeviceContext* settings,
                                                         uint8_t pinType, const uint8_t* pin, size_t length) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    if (Missing(pin, length)) return ARGUMENTBAD;
    if (!m_profile.kindByte) return run(handle, settings, kCmdVerify, pin, length, false);
    // For a length of SIZE_MAX the sum would wrap, so sizeOf gives 0 and no byte can be added: the
    // call ends before anything is sent.
    PinData data(PinData::sizeOf({1, length}));
    if (!data.valid()) return HOST_MEMORY;
    if (!data.add(pinType) || !data.add(pin, length)) return ARGUMENTBAD;
    return run(handle, settings, kCmdVerify, data.data(), data.size(), false);
}

template <class Exchange, class Record>
uint32_t AuthAPI_SecureDisk<Exchange, Record>::changePIN(void* handle, const _cosDeviceContext* settings,
                                                         uint8_t pinType, const uint8_t* oldPin, size_t oldLength,
                                                         const uint8_t* newPin, size_t newLength) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    if (Missing(oldPin, oldLength) || Missing(newPin, newLength)) return ARGUMENTBAD;
    // With the kind byte, an old PIN of 6 bytes and a new one of 8 take 1 + 6 + 1 + 8 = 16 bytes;
    // without it, 15. No lengths are sent, so the separator is what marks the end of the old PIN.
    PinData data(PinData::sizeOf({m_profile.kindByte ? size_t{1} : size_t{0}, oldLength, 1, newLength}));
    if (!data.valid()) return HOST_MEMORY;
    // The order of the calls is the order of the bytes, and the chain stops at the first part that
    // does not fit.
    const bool fits = (!m_profile.kindByte || data.add(pinType)) && data.add(oldPin, oldLength) &&
                      data.add(kPinSeparator) && data.add(newPin, newLength);
    if (!fits) return ARGUMENTBAD;
    return run(handle, settings, kCmdChange, data.data(), data.size(), false);
}

template <class Exchange, class Record>
uint32_t AuthAPI_SecureDisk<Exchange, Record>::reloadPIN(void* handle, const _cosDeviceContext* settings,
                                                         uint8_t pinType, const uint8_t* pin, size_t pinLength,
                                                         uint8_t newPinType, const uint8_t* newPin,
                                                         size_t newLength) {
    // The profile is checked before the exchange, so a disk without this command answers
    // NOT_SUPPORTED whatever else is wrong.
    if (!m_profile.setAnew) return NOT_SUPPORTED;
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    if (Missing(pin, pinLength) || Missing(newPin, newLength)) return ARGUMENTBAD;
    // A new PIN is set only on the authority of a PIN the disk accepts.
    uint32_t rc = verifyPIN(handle, settings, pinType, pin, pinLength);
    // The verification's own code goes back to the caller, and the new PIN is not sent.
    if (rc != OK) return rc;
    PinData data(PinData::sizeOf({1, newLength}));
    if (!data.valid()) return HOST_MEMORY;
    if (!data.add(newPinType) || !data.add(newPin, newLength)) return ARGUMENTBAD;
    return run(handle, settings, kCmdSetAnew, data.data(), data.size(), true);
}

template <class Exchange, class Record>
uint32_t AuthAPI_SecureDisk<Exchange, Record>::information(void* handle, const _cosDeviceContext* settings,
                                                           uint8_t pinType, std::unique_ptr<uint8_t[]>* data,
                                                           size_t* length) {
    const uint8_t kind[] = {pinType};
    // Without the kind byte the command has no data, so pinType does not reach the disk and the
    // reply is the same whichever kind was asked for.
    return m_profile.kindByte ? run(handle, settings, kCmdInformation, kind, sizeof kind, true, data, length)
                              : run(handle, settings, kCmdInformation, nullptr, 0, true, data, length);
}

template <class Exchange, class Record>
uint32_t AuthAPI_SecureDisk<Exchange, Record>::getRetryCount(void* handle, const _cosDeviceContext* settings,
                                                             uint8_t pinType, size_t* count) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    if (count == nullptr) return ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> data;
    size_t length = 0;
    const uint32_t rc = information(handle, settings, pinType, &data, &length);
    if (rc != OK) return rc;
    // Byte 1 is read next, so two bytes are needed. A reply of 00 03 gives a count of 3 here and a
    // state of 1 in getPINInitState.
    if (length < 2) return DATA_LEN_ERROR;
    *count = data[1];
    return OK;
}

template <class Exchange, class Record>
uint32_t AuthAPI_SecureDisk<Exchange, Record>::getPINInitState(void* handle, const _cosDeviceContext* settings,
                                                               uint8_t pinType, uint8_t* state) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    if (state == nullptr) return ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> data;
    size_t length = 0;
    const uint32_t rc = information(handle, settings, pinType, &data, &length);
    if (rc != OK) return rc;
    // One byte is enough here. Its sense is turned round for the caller: 0 from the disk becomes
    // 1, initialised, and any other value becomes 0.
    if (length < 1) return DATA_LEN_ERROR;
    *state = data[0] == 0 ? 1 : 0;
    return OK;
}

template <class Exchange, class Record>
uint32_t AuthAPI_SecureDisk<Exchange, Record>::getPINVerifyState(void* handle, const _cosDeviceContext* settings,
                                                                 uint8_t pinType, uint8_t* state) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    if (state == nullptr) return ARGUMENTBAD;
    // The kind goes in the high four bits, so kind 1 gives 0x11 and kind 2 gives 0x21; the cast
    // drops the upper half of pinType. This byte is sent whatever the profile's kindByte says.
    const uint8_t query[] = {static_cast<uint8_t>(pinType << 4 | 1)};
    const uint32_t rc = run(handle, settings, kCmdVerifyState, query, sizeof query, true);
    // The status alone carries the answer. "Not verified" is a valid result of the query, so it
    // becomes state 0 with OK; other failures are returned and leave state unwritten.
    if (rc == DEV_PIN_VERIFY_FAIL) {
        *state = 0;
        return OK;
    }
    if (rc == OK) *state = 1;
    return rc;
}

// The header declares these two instantiations extern, so they must be defined here, where the
// bodies are visible. A further pair needs its own line, or its users will not link.
template class AuthAPI_SecureDisk<BaseAPIEx_SafeDisk, ProtocalParam_SafeDisk>;
template class AuthAPI_SecureDisk<BaseAPIEx_Dulk, ProtocalParam_Dulk>;
