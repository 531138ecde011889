// SM2 key agreement: the initiator's two steps and the responder's one.
// The key keeps the agreement and the agreed session key; the host passes
// their handles through.
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfKeyForms.h"

namespace {

constexpr uint8_t kInsGenerateAgreementData = 0x82;
constexpr uint8_t kInsGenerateAgreementDataAndKey = 0x84;
constexpr uint8_t kInsGenerateKey = 0x86;
// Both kinds of handle come in a field of this size: the agreement handle fills it, a key handle
// sits in its last two bytes.
constexpr uint64_t kHandleFieldBytes = 4;
constexpr uint64_t kGenerateKeyLe = 4;

// A public key argument: its bit length, then its bytes as given.
void appendPublicKey(skf::Fields& fields, uint32_t bits, const uint8_t* key, uint64_t keyLen) {
    // The bit length is sent as given and isn't worked out from keyLen, so the caller must pass a
    // pair that belongs together.
    fields.be32(bits).bytes(key, keyLen);
}

// An identifier: its length in 32 bits, then its bytes.
void appendId(skf::Fields& fields, const uint8_t* id, uint64_t idLen) {
    fields.be32(static_cast<uint32_t>(idLen)).bytes(id, idLen);
}

// The key handle travels in the last two bytes of a 4-byte field.
uint16_t keyHandleOf(const uint8_t* field) { return skf::readBE16(field + 2); }

// A reply of a bit length, the temporary public key and a 4-byte handle
// field: the bit length goes to its output as soon as it is read.
uint32_t readTempPublicKey(const std::vector<uint8_t>& reply, uint32_t* bits, const uint8_t** handleField) {
    // Without this check the read of the bit length could run past the end of a short reply.
    if (reply.size() < skf::kBitLengthFieldBytes) return RECEIVE_DATA_INVALID;
    *bits = skf::readBE32(reply.data());
    // The size of the point follows from the bit length the key just reported, so the full length
    // can't be checked until that field has been read.
    const uint64_t needed = skf::kBitLengthFieldBytes + skf::eccPointBytes(*bits) + kHandleFieldBytes;
    // A longer reply passes: the handle is found by counting from the front, right after the
    // point, so trailing bytes are ignored. On this failure *bits is already set, but *handleField
    // is not.
    if (reply.size() < needed) return RECEIVE_DATA_INVALID;
    *handleField = reply.data() + needed - kHandleFieldBytes;
    return OK;
}

}  // namespace

// Initiator's first step. It sends the algorithm and the initiator's own identifier, and gets back
// a temporary public key for the responder and an agreement handle. The caller keeps that handle
// for generateKeyWithECC, which sends it in place of the algorithm and this identifier.
uint32_t SKFAPI_KeyBase::generateAgreementDataWithECC(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                                      uint16_t containerId, uint32_t algId, const uint8_t* id,
                                                      uint64_t idLen, uint32_t* bits, uint8_t* tempPublicKey,
                                                      uint64_t* tempPublicKeyLen, uint32_t* agreementHandle) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // A null identifier is refused even with idLen 0. tempPublicKey isn't checked here and goes to
    // handOut as it is.
    if (agreementHandle == nullptr || tempPublicKeyLen == nullptr || bits == nullptr || id == nullptr) {
        return ARGUMENTBAD;
    }
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be32(algId);
    appendId(fields, id, idLen);
    Reply reply;
    // Le is 0 rather than a fixed count because the reply's length depends on the bit length the
    // key reports.
    rc = transmitFields(handle, settings, kInsGenerateAgreementData, 0, fields, 0, &reply);
    if (rc != OK) return rc;
    // This will point into reply.data, so it may be used only while reply is alive and unchanged.
    const uint8_t* handleField = nullptr;
    rc = readTempPublicKey(reply.data, bits, &handleField);
    if (rc != OK) return rc;
    *agreementHandle = skf::readBE32(handleField);
    // The bit length and the handle are already stored, so they stay set even if handOut returns
    // an error.
    return handOut(reply.data.data() + skf::kBitLengthFieldBytes, skf::eccPointBytes(*bits), tempPublicKey,
                   tempPublicKeyLen);
}

// The responder's single step. It needs the initiator's lasting and temporary public keys and both
// identifiers, and yields the responder's own temporary public key together with the handle of the
// finished session key. No agreement handle comes back, since nothing is left for the responder to
// do.
uint32_t SKFAPI_KeyBase::generateAgreementDataAndKeyWithECC(
    void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId, uint32_t algId,
    uint32_t initiatorPublicKeyBits, const uint8_t* initiatorPublicKey, uint64_t initiatorPublicKeyLen,
    uint32_t initiatorTempPublicKeyBits, const uint8_t* initiatorTempPublicKey, uint64_t initiatorTempPublicKeyLen,
    const uint8_t* id, uint64_t idLen, const uint8_t* initiatorId, uint64_t initiatorIdLen, uint32_t* bits,
    uint8_t* tempPublicKey, uint64_t* tempPublicKeyLen, uint16_t* keyHandle) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (keyHandle == nullptr || tempPublicKeyLen == nullptr || bits == nullptr || initiatorId == nullptr ||
        id == nullptr || initiatorTempPublicKey == nullptr || initiatorPublicKey == nullptr) {
        return ARGUMENTBAD;
    }
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be32(algId);
    // The lasting key goes before the temporary one. Both have the same form, so a swap would
    // still make a well-formed command with the wrong meaning.
    appendPublicKey(fields, initiatorPublicKeyBits, initiatorPublicKey, initiatorPublicKeyLen);
    appendPublicKey(fields, initiatorTempPublicKeyBits, initiatorTempPublicKey, initiatorTempPublicKeyLen);
    // The responder's own identifier goes first, then the initiator's.
    appendId(fields, id, idLen);
    appendId(fields, initiatorId, initiatorIdLen);
    Reply reply;
    rc = transmitFields(handle, settings, kInsGenerateAgreementDataAndKey, 0, fields, 0, &reply);
    if (rc != OK) return rc;
    const uint8_t* handleField = nullptr;
    // The reply has the same layout as in generateAgreementDataWithECC, but here the handle field
    // holds a 16-bit key handle.
    rc = readTempPublicKey(reply.data, bits, &handleField);
    if (rc != OK) return rc;
    *keyHandle = keyHandleOf(handleField);
    return handOut(reply.data.data() + skf::kBitLengthFieldBytes, skf::eccPointBytes(*bits), tempPublicKey,
                   tempPublicKeyLen);
}

// Initiator's second step, run once the responder's temporary public key has arrived.
// agreementHandle must be the one from generateAgreementDataWithECC; it ties this command to the
// agreement held on the key. The result is the handle of the session key.
uint32_t SKFAPI_KeyBase::generateKeyWithECC(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                            uint16_t containerId, uint32_t agreementHandle,
                                            uint32_t responderPublicKeyBits, const uint8_t* responderPublicKey,
                                            uint64_t responderPublicKeyLen, uint32_t responderTempPublicKeyBits,
                                            const uint8_t* responderTempPublicKey, uint64_t responderTempPublicKeyLen,
                                            const uint8_t* responderId, uint64_t responderIdLen, uint16_t* keyHandle) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (responderId == nullptr || keyHandle == nullptr || responderTempPublicKey == nullptr ||
        responderPublicKey == nullptr) {
        return ARGUMENTBAD;
    }
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be32(agreementHandle);
    appendPublicKey(fields, responderPublicKeyBits, responderPublicKey, responderPublicKeyLen);
    appendPublicKey(fields, responderTempPublicKeyBits, responderTempPublicKey, responderTempPublicKeyLen);
    appendId(fields, responderId, responderIdLen);
    Reply reply;
    // This reply is just the handle field, so Le can name its exact 4 bytes.
    rc = transmitFields(handle, settings, kInsGenerateKey, 0, fields, kGenerateKeyLe, &reply);
    if (rc != OK) return rc;
    // At least 4 bytes are needed, as the handle is read from bytes 2 and 3: a reply of 00 00 12
    // 34 gives 0x1234.
    if (reply.data.size() < kHandleFieldBytes) return RECEIVE_DATA_INVALID;
    *keyHandle = keyHandleOf(reply.data.data());
    return OK;
}
