/*
 * Turns each PIN operation into one card command sent through CCoreApdu. A public method checks
 * the object's pointers, then its arguments, lays out the command data and hands it to run, which
 * sends it and, for the queries, takes the single reply byte. Two instructions serve two
 * operations each: kInsSetPin tells setting from changing by P1, and kInsVerify tells verifying
 * from asking for the tries by whether data is present.
 */
#include "APIs/AuthAPI/AuthAPI_CCoreTF.h"

#include <new>

#include "APIs/AuthAPI/PinData.h"
#include "APIs/BaseAPIEx/CCoreApdu.h"

namespace {

constexpr uint8_t kInsVerify = 0x20;
constexpr uint8_t kInsSetPin = 0x8A;
constexpr uint8_t kInsInitState = 0x8C;
constexpr uint8_t kInsClearState = 0x8E;
constexpr uint8_t kP1Init = 0x00;
constexpr uint8_t kP1Change = 0x01;
// Stands before the length of the PIN being set.
constexpr uint8_t kNewPinTag = 0x0A;
// The bound also keeps each PIN length within the single byte that carries it in the command data.
constexpr size_t kMaxPinBytes = 32;

bool pinFits(const uint8_t* pin, size_t length) { return pin != nullptr && length >= 1 && length <= kMaxPinBytes; }

}  // namespace

// A failed allocation does not throw: it leaves m_private null, and checkObjects reports that on
// the next operation.
AuthAPI_CCoreTF::AuthAPI_CCoreTF(BaseAPIEx_CCore* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

AuthAPI_CCoreTF::~AuthAPI_CCoreTF() = default;

uint32_t AuthAPI_CCoreTF::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t AuthAPI_CCoreTF::run(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1,
                              const uint8_t* data, size_t length, uint8_t* oneByte) {
    CmdSet_UKeyEx reply;
    const uint32_t rc = CCoreApdu(*m_baseAPI, handle, settings, ins, p1, 0x00, data, length, &reply);
    if (rc != OK || oneByte == nullptr) return rc;
    // The length is checked before the byte is read, and the caller's byte stays untouched on any
    // failure.
    if (reply.m_inDataLen != 1) return IN_DATA_INVALID;
    *oneByte = reply.m_inData[0];
    return OK;
}

uint32_t AuthAPI_CCoreTF::initPIN(void* handle, const _cosDeviceContext* settings, uint8_t, const uint8_t* pin,
                                  size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!pinFits(pin, length)) return API_PRIVATE_INVALID;
    // Two bytes precede the PIN, so a 6-byte PIN makes 8 bytes: 0A, 06, PIN. The capacity is
    // exact, which is why the results of add need no check.
    PinData data(2 + length);
    if (!data.valid()) return HOST_MEMORY;
    data.add(kNewPinTag);
    data.add(static_cast<uint8_t>(length));
    data.add(pin, length);
    return run(handle, settings, kInsSetPin, kP1Init, data.data(), data.size());
}

uint32_t AuthAPI_CCoreTF::verifyPIN(void* handle, const _cosDeviceContext* settings, uint8_t, const uint8_t* pin,
                                    size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!pinFits(pin, length)) return API_PRIVATE_INVALID;
    return run(handle, settings, kInsVerify, 0x00, pin, length);
}

uint32_t AuthAPI_CCoreTF::changePIN(void* handle, const _cosDeviceContext* settings, uint8_t, const uint8_t* oldPin,
                                    size_t oldLength, const uint8_t* newPin, size_t newLength) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!pinFits(oldPin, oldLength) || !pinFits(newPin, newLength)) return API_PRIVATE_INVALID;
    // Both lengths are at most kMaxPinBytes: everything fits.
    PinData data(1 + oldLength + 2 + newLength);
    if (!data.valid()) return HOST_MEMORY;
    // An old PIN of 6 bytes and a new one of 8 give 1 + 6 + 2 + 8 = 17 bytes. The old PIN has a
    // length but no tag before it.
    data.add(static_cast<uint8_t>(oldLength));
    data.add(oldPin, oldLength);
    data.add(kNewPinTag);
    data.add(static_cast<uint8_t>(newLength));
    data.add(newPin, newLength);
    return run(handle, settings, kInsSetPin, kP1Change, data.data(), data.size());
}

uint32_t AuthAPI_CCoreTF::getRetryCount(void* handle, const _cosDeviceContext* settings, uint8_t, size_t* count) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (count == nullptr) return ARGUMENTBAD;
    // The card answers with one byte while count is a size_t, so the byte lands here first and is
    // widened only on success.
    uint8_t tries = 0;
    rc = run(handle, settings, kInsVerify, 0x00, nullptr, 0, &tries);
    if (rc == OK) *count = tries;
    return rc;
}

uint32_t AuthAPI_CCoreTF::getPINInitState(void* handle, const _cosDeviceContext* settings, uint8_t, uint8_t* state) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // This check cannot be left to run, which takes a null pointer to mean that no reply byte is
    // wanted and would return OK.
    if (state == nullptr) return ARGUMENTBAD;
    return run(handle, settings, kInsInitState, 0x00, nullptr, 0, state);
}

uint32_t AuthAPI_CCoreTF::clearPINState(void* handle, const _cosDeviceContext* settings, uint8_t) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    return run(handle, settings, kInsClearState, 0x00, nullptr, 0);
}
