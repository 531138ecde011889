/*
 * Carries the operations' commands to the key and brings the replies back. A Command passes
 * through transmit to exchangeApdu, which composes it in a fresh pair of sets, calls the binding's
 * exchange and maps the status word; transmit then copies the reply out before the sets are
 * destroyed. sendCommand goes around that path with caller-built bytes. The argument and algorithm
 * checks work without the key.
 */
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

#include <cstring>
#include <new>

#include "APIs/SKFAPI/SkfFields.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/RecvParser_SKF.h"

namespace {

constexpr uint32_t kHashSM3 = 1;
constexpr uint32_t kHashSHA1 = 2;
constexpr uint32_t kHashSHA256 = 4;
constexpr uint64_t kDigestBytesSM3 = 32;
constexpr uint64_t kDigestBytesSHA1 = 20;
constexpr uint64_t kDigestBytesSHA256 = 32;
constexpr uint64_t kSymmetricBlockBytes = 16;
constexpr uint64_t kSymmetricKeyBytes = 16;

// SM1, SSF33 or SM4 with exactly one of ECB, CBC, CFB, OFB, MAC.
bool isSymmetricAlg(uint32_t algId) {
    // All bits above the low byte must match a family exactly: 0x401 gives 0x400 and 0x01 and
    // passes, 0x403 fails for its two mode bits, and 0x10401 fails because its family is 0x10400.
    const uint32_t family = algId & ~0xFFu;
    const uint32_t mode = algId & 0xFFu;
    const bool knownFamily = family == 0x100 || family == 0x200 || family == 0x400;
    const bool knownMode = mode == 0x01 || mode == 0x02 || mode == 0x04 || mode == 0x08 || mode == 0x10;
    return knownFamily && knownMode;
}

}  // namespace

// A failed allocation leaves the pointer null instead of throwing, and checkObjects reports it
// later as API_PRIVATE_INVALID.
SKFAPI_KeyBase::SKFAPI_KeyBase() : m_private(new (std::nothrow) uint8_t(0)) {}

SKFAPI_KeyBase::~SKFAPI_KeyBase() = default;

// exchangeApdu does not make this check, so an operation has to make it before transmitting.
uint32_t SKFAPI_KeyBase::checkObjects() const {
    if (!hasTransport()) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

std::unique_ptr<SKFAPI_KeyBase::ApduSets> SKFAPI_KeyBase::newApduSets() const {
    return std::make_unique<ApduSetsOf<CmdSet_UKeyEx>>();
}

uint32_t SKFAPI_KeyBase::exchangeApdu(void* handle, const _cosDeviceContext* settings, const Command& command,
                                      std::unique_ptr<ApduSets>* sets) {
    // A data field that Lc cannot count is refused before anything is sent.
    if (command.lc > skf::kMaxDataFieldBytes) return ARGUMENTBAD;
    *sets = newApduSets();
    ApduCommand& request = (*sets)->request();
    uint32_t rc;
    // The pointer, not lc, decides whether there is a data field; an le holding 0 still selects a
    // form with Le.
    if (command.data != nullptr) {
        rc = command.le ? request.compose(command.cla, command.ins, command.p1, command.p2, command.data, command.lc,
                                          *command.le)
                        : request.compose(command.cla, command.ins, command.p1, command.p2, command.data, command.lc);
    } else {
        rc = command.le ? request.compose(command.cla, command.ins, command.p1, command.p2, *command.le)
                        : request.compose(command.cla, command.ins, command.p1, command.p2);
    }
    if (rc != OK) return rc;
    if (command.replyData) {
        rc = (*sets)->replySet().resetInData();
        if (rc != OK) return rc;
    }
    rc = exchange(handle, settings, &(*sets)->requestSet(), &(*sets)->replySet());
    if (rc != OK) return rc;
    // The status word is read only once the exchange has succeeded, since before that the reply
    // set holds no answer.
    return RecvParser_SKF::receiveData2COSRet((*sets)->sw());
}

uint32_t SKFAPI_KeyBase::transmit(void* handle, const _cosDeviceContext* settings, const Command& command,
                                  Reply* reply) {
    std::unique_ptr<ApduSets> sets;
    const uint32_t rc = exchangeApdu(handle, settings, command, &sets);
    if (rc != OK) return rc;
    reply->sw = sets->sw();
    const CmdSet& in = sets->replySet();
    // The reply set can report a length without having a buffer, so the pointer is tested before
    // the copy. On failure the caller's Reply stays untouched.
    if (command.replyData && in.m_inData != nullptr) reply->data.assign(in.m_inData, in.m_inData + in.m_inDataLen);
    return OK;
}

uint32_t SKFAPI_KeyBase::transmitData(void* handle, const _cosDeviceContext* settings, uint8_t cla, uint8_t ins,
                                      uint8_t p2, const uint8_t* data, uint64_t lc) {
    Command command;
    command.cla = cla;
    command.ins = ins;
    command.p2 = p2;
    command.data = data;
    command.lc = lc;
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

uint32_t SKFAPI_KeyBase::transmitFields(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1,
                                        const skf::Fields& fields, std::optional<uint64_t> le, Reply* reply) {
    // Reply data are requested whenever le is present, even as 0, because has_value is tested and
    // not the number.
    return transmit(
        handle, settings,
        {.ins = ins, .p1 = p1, .data = fields.data(), .lc = fields.size(), .le = le, .replyData = le.has_value()},
        reply);
}

uint32_t SKFAPI_KeyBase::handOut(const uint8_t* data, uint64_t n, uint8_t* out, uint64_t* outLen) {
    if (out == nullptr) {
        *outLen = n;
        return OK;
    }
    if (*outLen < n) return BUFFER_TOO_SMALL;
    // An empty reply may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(out, data, n);
    *outLen = n;
    return OK;
}

uint32_t SKFAPI_KeyBase::checkSignType(uint8_t type) { return type == 1 || type == 2 ? OK : ARGUMENTBAD; }

uint32_t SKFAPI_KeyBase::checkPinType(uint8_t type) { return type <= 1 ? OK : ARGUMENTBAD; }

uint32_t SKFAPI_KeyBase::checkPaddingType(uint8_t type) { return type <= 1 ? OK : ARGUMENTBAD; }

uint32_t SKFAPI_KeyBase::checkHashAlg(uint32_t algId) {
    return algId == kHashSM3 || algId == kHashSHA1 || algId == kHashSHA256 ? OK : ARGUMENTBAD;
}

// For a hash the length is its digest size, so SHA-1 gives 20. Hash ids lie below 0x100 and
// symmetric ids above it, so the order of the branches does not matter. A refused id leaves
// *length unchanged.
uint32_t SKFAPI_KeyBase::getAlgBlockLen(uint32_t algId, uint64_t* length) {
    if (length == nullptr) return ARGUMENTBAD;
    if (algId == kHashSM3) {
        *length = kDigestBytesSM3;
    } else if (algId == kHashSHA256) {
        *length = kDigestBytesSHA256;
    } else if (algId == kHashSHA1) {
        *length = kDigestBytesSHA1;
    } else if (isSymmetricAlg(algId)) {
        *length = kSymmetricBlockBytes;
    } else {
        return ARGUMENTBAD;
    }
    return OK;
}

// Hash ids are refused here, although getAlgBlockLen accepts them, because they have no key
// length.
uint32_t SKFAPI_KeyBase::getAlgKeyLen(uint32_t algId, uint64_t* length) {
    if (length == nullptr || !isSymmetricAlg(algId)) return ARGUMENTBAD;
    *length = kSymmetricKeyBytes;
    return OK;
}

// The status word is not mapped here, so OK means only that the exchange and the hand-out
// succeeded.
uint32_t SKFAPI_KeyBase::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* request,
                                     uint64_t requestLen, uint8_t* reply, uint64_t* replyLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (replyLen == nullptr || request == nullptr) return ARGUMENTBAD;
    CmdSet_BinStream out;
    rc = out.compose(request, requestLen);
    if (rc != OK) return rc;
    CmdSet_BinStream in;
    rc = in.resetInData();
    if (rc != OK) return rc;
    rc = exchange(handle, settings, &out, &in);
    if (rc != OK) return rc;
    // The exchange is over before the capacity is looked at: a length query or a short buffer has
    // already sent the command, and calling again sends it a second time.
    return handOut(in.m_inData, in.m_inDataLen, reply, replyLen);
}
