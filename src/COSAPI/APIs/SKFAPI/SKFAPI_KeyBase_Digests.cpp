#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfFields.h"

namespace {

constexpr uint8_t kInsDigestInit = 0xB4;
constexpr uint8_t kInsDigest = 0xB6;
constexpr uint8_t kInsDigestUpdate = 0xB8;
constexpr uint8_t kInsDigestFinal = 0xBA;

// The hash's identifier and the code the key knows it by in digestInit.
struct HashCode {
    uint32_t algId;
    uint8_t p2;
};
constexpr HashCode kHashCodes[] = {{1, 1}, {2, 2}, {4, 3}};  // SM3, SHA-1, SHA-256

// Every digest command carries a data field, an empty one too (Lc 00 00).
const uint8_t kNoData = 0;

const uint8_t* dataOrEmpty(const uint8_t* data, uint64_t length) {
    return data != nullptr && length != 0 ? data : &kNoData;
}

}  // namespace

uint32_t SKFAPI_KeyBase::digestInit(void* handle, const _cosDeviceContext* settings, uint32_t algId,
                                    uint32_t pubKeyBits, const uint8_t* pubKey, uint64_t pubKeyLen,
                                    const uint8_t* signerId, uint64_t signerIdLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    rc = checkHashAlg(algId);
    if (rc != OK) return rc;
    const HashCode* code = nullptr;
    for (const HashCode& c : kHashCodes) {
        if (c.algId == algId) code = &c;
    }
    if (code == nullptr) return ARGUMENTBAD;
    // The signer data (for the SM2 Z value) go only when both halves are given.
    skf::Fields fields;
    if (pubKey != nullptr && signerId != nullptr) {
        fields.be32(pubKeyBits).bytes(pubKey, pubKeyLen);
        fields.be32(static_cast<uint32_t>(signerIdLen)).bytes(signerId, signerIdLen);
    }
    Command command;
    command.ins = kInsDigestInit;
    command.p2 = code->p2;
    command.data = dataOrEmpty(fields.data(), fields.size());
    command.lc = fields.size();
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

// The commands that end a hash: the algorithm checked through the
// interface's own checks, then the data, and the digest handed out.
uint32_t SKFAPI_KeyBase::sendDigestEnd(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint32_t algId,
                                       const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
    uint32_t rc = checkHashAlg(algId);
    if (rc != OK) return rc;
    uint64_t blockLen = 0;
    rc = getAlgBlockLen(algId, &blockLen);
    if (rc != OK) return rc;
    Command command;
    command.ins = ins;
    command.data = dataOrEmpty(data, dataLen);
    command.lc = dataLen;
    command.replyData = true;
    return sendAndHandOut(handle, settings, command, out, outLen);
}

uint32_t SKFAPI_KeyBase::digest(void* handle, const _cosDeviceContext* settings, uint32_t algId, const uint8_t* data,
                                uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || data == nullptr) return ARGUMENTBAD;
    return sendDigestEnd(handle, settings, kInsDigest, algId, data, dataLen, out, outLen);
}

uint32_t SKFAPI_KeyBase::digestUpdate(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                      uint64_t dataLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (data == nullptr) return ARGUMENTBAD;
    Command command;
    command.ins = kInsDigestUpdate;
    command.data = dataOrEmpty(data, dataLen);
    command.lc = dataLen;
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

uint32_t SKFAPI_KeyBase::digestFinal(void* handle, const _cosDeviceContext* settings, uint32_t algId,
                                     const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr) return ARGUMENTBAD;
    // A length without a last part sends no bytes.
    return sendDigestEnd(handle, settings, kInsDigestFinal, algId, data, data != nullptr ? dataLen : 0, out, outLen);
}
