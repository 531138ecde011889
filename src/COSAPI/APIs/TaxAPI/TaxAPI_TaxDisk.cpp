/*
 * Turns each tax operation into one APDU and maps the disk's answer to a return code. A public
 * method checks the object with ready(), then its arguments, and builds the command through case2
 * (no data) or case3 (data); both end in send(), which runs the exchange. Reply bytes reach the
 * caller only after the exchange and the status word are both OK. The object keeps no state
 * between calls, and the crypt parameters come from the shared exchange object.
 */
#include "APIs/TaxAPI/TaxAPI_TaxDisk.h"

#include <cstring>
#include <new>

#include "Protocols/CmdControlParam.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/RecvParser_SKF.h"

namespace {

constexpr uint8_t kInsChallenge = 0x84;
constexpr uint8_t kInsInitKey = 0xA0;
constexpr uint8_t kInsProtectKey = 0xA2;
constexpr uint8_t kInsExportKeys = 0xA4;
constexpr uint8_t kInsInternalAuth = 0xA6;
constexpr uint8_t kInsOpenOnline = 0xA8;
constexpr uint8_t kInsOpenOffline = 0xAC;
// The digit in these two names is the authType that selects the instruction, not a step number.
constexpr uint8_t kInsExternalAuth0 = 0xAE;
constexpr uint8_t kInsExternalAuth3 = 0xAF;
constexpr uint8_t kInsAuthState = 0xB0;
constexpr uint8_t kInsClearAuth = 0xB6;
constexpr uint8_t kInsSetWorkMode = 0xB8;
constexpr uint8_t kInsGetWorkMode = 0xBA;

}  // namespace

// The nothrow allocation leaves m_private null on failure instead of throwing, and ready() then
// reports that on every later call.
TaxAPI_TaxDisk::TaxAPI_TaxDisk(BaseAPIEx_DulkZQ* exchange)
    : m_exchange(exchange), m_private(new (std::nothrow) uint8_t(0)) {}

// Has to pass before send() is reached, because send() uses m_exchange without testing it. A
// missing exchange is reported ahead of a missing private block.
uint32_t TaxAPI_TaxDisk::ready() const {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

// Failure has two levels: a return code from the exchange itself, and the status word of a
// completed exchange. The status word is looked at only when the exchange succeeded, since
// otherwise reply.m_sw need not come from the disk.
uint32_t TaxAPI_TaxDisk::send(void* handle, const _cosDeviceContext* settings, const CmdSet_UKey& request,
                              CmdSet_UKey& reply) {
    // The reply's data buffer must be ready before the exchange fills it.
    uint32_t rc = reply.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_Dulk param;
    const CmdControlParam reread;
    rc = m_exchange->sendCommand(handle, settings, &m_exchange->m_cryptParam, &reread, &param, &request, &reply);
    if (rc != OK) return rc;
    return RecvParser_SKF::receiveData2COSRet(reply.m_sw);
}

// Sends a command without data; P2 is always 0. The reply is not checked against le here, so a
// caller that needs a certain number of bytes tests m_inDataLen itself, as getChallenge does.
uint32_t TaxAPI_TaxDisk::case2(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1, uint64_t le,
                               CmdSet_UKey& reply) {
    CmdSet_UKey request;
    const uint32_t rc = request.compose(kCla, ins, p1, 0x00, le);
    return rc != OK ? rc : send(handle, settings, request, reply);
}

// Sends a command with data; P1 and P2 are always 0. The length is not checked here: each caller
// keeps it within kMaxLc first, and a new caller must do the same. The reply is needed even where
// its data is ignored, because the status word arrives in it.
uint32_t TaxAPI_TaxDisk::case3(void* handle, const _cosDeviceContext* settings, uint8_t ins, const uint8_t* data,
                               size_t length, CmdSet_UKey& reply) {
    CmdSet_UKey request;
    const uint32_t rc = request.compose(kCla, ins, 0x00, 0x00, data, length);
    return rc != OK ? rc : send(handle, settings, request, reply);
}

// With a capacity of 64 and a reply of 100 bytes, *outLen becomes 100, out stays untouched and the
// result is BUFFER_TOO_SMALL. By then the disk has already run the command, so a retry with a
// larger buffer sends it again. An empty reply is OK with *outLen 0.
uint32_t TaxAPI_TaxDisk::replyOut(const CmdSet_UKey& reply, uint8_t* out, size_t* outLen) {
    // Read before the next line overwrites it, as *outLen serves as both input and output.
    const size_t capacity = *outLen;
    *outLen = reply.m_inDataLen;
    if (reply.m_inDataLen > capacity) return BUFFER_TOO_SMALL;
    if (reply.m_inDataLen > 0) std::memcpy(out, reply.m_inData, reply.m_inDataLen);
    return OK;
}

uint32_t TaxAPI_TaxDisk::exchangeData(void* handle, const _cosDeviceContext* settings, uint8_t ins,
                                      const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    // There is no length query with a null out. Errors up to the end of the exchange leave *outLen
    // as the caller set it.
    if (out == nullptr || outLen == nullptr) return ARGUMENTBAD;
    // Lc is one byte: longer data would go out under a cut length.
    if (inLen > kMaxLc || (in == nullptr && inLen > 0)) return ARGUMENTBAD;
    CmdSet_UKey reply;
    rc = case3(handle, settings, ins, in, inLen, reply);
    if (rc != OK) return rc;
    return replyOut(reply, out, outLen);
}

// Returns exactly len bytes or an error. For len 16, a 10-byte reply is RECEIVE_DATA_INVALID with
// out untouched, while a 20-byte reply is cut to its first 16.
uint32_t TaxAPI_TaxDisk::getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t len) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    // Le is one byte, 00 standing for 256.
    if (out == nullptr || len > kMaxLe) return ARGUMENTBAD;
    CmdSet_UKey reply;
    rc = case2(handle, settings, kInsChallenge, 0x00, len, reply);
    if (rc != OK) return rc;
    if (reply.m_inDataLen < len) return RECEIVE_DATA_INVALID;
    if (len > 0) std::memcpy(out, reply.m_inData, len);
    return OK;
}

// The block must be exactly 64 bytes; shorter or longer ones are refused before sending. Success
// rests on the status word alone.
uint32_t TaxAPI_TaxDisk::initKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlock,
                                 size_t keyBlockLen) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (keyBlock == nullptr || keyBlockLen != kKeyBlockBytes) return ARGUMENTBAD;
    CmdSet_UKey reply;
    return case3(handle, settings, kInsInitKey, keyBlock, keyBlockLen, reply);
}

uint32_t TaxAPI_TaxDisk::readProtectPubKey(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                           size_t* outLen) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (out == nullptr || outLen == nullptr) return ARGUMENTBAD;
    CmdSet_UKey reply;
    rc = case2(handle, settings, kInsProtectKey, 0x00, 0, reply);
    if (rc != OK) return rc;
    return replyOut(reply, out, outLen);
}

uint32_t TaxAPI_TaxDisk::exportKeys(void* handle, const _cosDeviceContext* settings, uint8_t index, uint8_t* out,
                                    size_t* outLen) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    // The index travels as P1, so 0 to 3 go out unchanged and 4 is refused before anything is
    // sent.
    if (index > kMaxKeyIndex || out == nullptr || outLen == nullptr) return ARGUMENTBAD;
    CmdSet_UKey reply;
    rc = case2(handle, settings, kInsExportKeys, index, 0, reply);
    if (rc != OK) return rc;
    return replyOut(reply, out, outLen);
}

uint32_t TaxAPI_TaxDisk::internalAuth(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                      size_t inLen, uint8_t* out, size_t* outLen) {
    return exchangeData(handle, settings, kInsInternalAuth, in, inLen, out, outLen);
}

uint32_t TaxAPI_TaxDisk::openDiskOnline(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                        size_t inLen, uint8_t* out, size_t* outLen) {
    return exchangeData(handle, settings, kInsOpenOnline, in, inLen, out, outLen);
}

uint32_t TaxAPI_TaxDisk::openDiskOffline(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                         size_t inLen, uint8_t* out, size_t* outLen) {
    return exchangeData(handle, settings, kInsOpenOffline, in, inLen, out, outLen);
}

// authType only selects the instruction, 0 giving AE and 3 giving AF; it is not itself sent. Types
// 1 and 2 are refused like any other value.
uint32_t TaxAPI_TaxDisk::externalAuth(void* handle, const _cosDeviceContext* settings, uint8_t authType,
                                      const uint8_t*, size_t, const uint8_t* data2, size_t data2Len) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (authType != 0 && authType != 3) return ARGUMENTBAD;
    if (data2Len > kMaxLc || (data2 == nullptr && data2Len > 0)) return ARGUMENTBAD;
    CmdSet_UKey reply;
    return case3(handle, settings, authType == 0 ? kInsExternalAuth0 : kInsExternalAuth3, data2, data2Len, reply);
}

uint32_t TaxAPI_TaxDisk::getAuthState(void* handle, const _cosDeviceContext* settings, uint32_t which,
                                      uint32_t* state) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (state == nullptr) return ARGUMENTBAD;
    CmdSet_UKey reply;
    rc = case2(handle, settings, kInsAuthState, 0x00, 0, reply);
    if (rc != OK) return rc;
    if (which >= kAuthStateBytes) return ARGUMENTBAD;
    // The reply must reach past the chosen byte: with which 2, a reply of 2 bytes is refused and
    // one of 3 is enough. The byte is widened, so *state lies between 0 and 255.
    if (reply.m_inDataLen <= which) return RECEIVE_DATA_INVALID;
    *state = reply.m_inData[which];
    return OK;
}

uint32_t TaxAPI_TaxDisk::clearAuthState(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    CmdSet_UKey reply;
    return case2(handle, settings, kInsClearAuth, 0x00, 0, reply);
}

// The mode goes out as a single data byte with no range check, so a value the disk rejects shows
// up only through its status word.
uint32_t TaxAPI_TaxDisk::setWorkMode(void* handle, const _cosDeviceContext* settings, uint8_t mode) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    CmdSet_UKey reply;
    return case3(handle, settings, kInsSetWorkMode, &mode, 1, reply);
}

uint32_t TaxAPI_TaxDisk::getWorkMode(void* handle, const _cosDeviceContext* settings, uint8_t* mode) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (mode == nullptr) return ARGUMENTBAD;
    CmdSet_UKey reply;
    rc = case2(handle, settings, kInsGetWorkMode, 0x00, 1, reply);
    if (rc != OK) return rc;
    // One byte was asked for, but an OK status does not prove that it came; without this test an
    // empty reply would be read.
    if (reply.m_inDataLen == 0) return RECEIVE_DATA_INVALID;
    *mode = reply.m_inData[0];
    return OK;
}
