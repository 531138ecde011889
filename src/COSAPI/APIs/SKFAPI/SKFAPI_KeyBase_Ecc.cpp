// ECC key pairs in containers, signatures, public-key export, session keys
// exported under a caller's ECC public key, and the ECC operations with
// keys the caller gives. Every operation is one APDU; the key computes.
#include <openssl/crypto.h>

#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfKeyForms.h"

namespace {

constexpr uint8_t kInsGenEccKeyPair = 0x70;
constexpr uint8_t kInsImportEccKeyPair = 0x72;
constexpr uint8_t kInsEccSignData = 0x74;
constexpr uint8_t kInsEccVerify = 0x76;
constexpr uint8_t kInsEccExportSessionKey = 0x78;
constexpr uint8_t kInsExtEccEncrypt = 0x7A;
constexpr uint8_t kInsExtEccDecrypt = 0x7C;
constexpr uint8_t kInsExtEccSign = 0x7E;
constexpr uint8_t kInsEccExportSessionKeyEx = 0x80;
constexpr uint8_t kInsExportPublicKey = 0x88;

// The one sign type for which eccSignData sends a signer id.
constexpr uint8_t kSignTypeWithId = 1;
constexpr uint64_t kKeyHandleBytes = 2;

// Command data and replies that carry private keys or plaintext are wiped
// when the operation ends, on every path. Room for the longest data field
// is taken at once, so growing leaves no copy behind in freed memory.
class Wiped {
public:
    // Keeps a reference, so the vector must outlive this object. Declaring it right after the
    // vector's owner ensures that, as locals are destroyed in reverse order.
    explicit Wiped(std::vector<uint8_t>& bytes) : m_bytes(bytes) { m_bytes.reserve(skf::kMaxDataFieldBytes); }
    // Clears the size() bytes the vector holds at that moment. OPENSSL_cleanse is used because a
    // plain memset before the memory is freed may be optimized away.
    ~Wiped() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    std::vector<uint8_t>& m_bytes;
};

// A cipher reply: the bit length goes to its output as soon as it is read,
// then the cipher and, after it, trailer bytes that the operation reads.
uint32_t readCipherReply(const std::vector<uint8_t>& reply, uint64_t trailer, uint32_t* cipherBits,
                         skf::EccCipherReply* out) {
    // The result is held back and not returned at once, so that the bit length below still reaches
    // the caller when the rest of the reply is bad.
    const uint32_t rc = skf::readEccCipherReply(reply.data(), reply.size(), out);
    // A reply too short for the bit length field leaves *cipherBits unchanged.
    if (reply.size() >= skf::kBitLengthFieldBytes) *cipherBits = out->bits;
    if (rc != OK) return rc;
    // out->end is the offset just behind the cipher, and the subtraction counts on it lying within
    // the reply. With a 2-byte trailer, a 100-byte reply passes when end is 98 and fails when it
    // is 99.
    if (reply.size() - out->end < trailer) return RECEIVE_DATA_INVALID;
    return OK;
}

}  // namespace

uint32_t SKFAPI_KeyBase::genECCKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint32_t bits, uint8_t* publicKey,
                                       uint64_t* publicKeyLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (publicKeyLen == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be32(bits);
    Reply reply;
    rc = transmitFields(handle, settings, kInsGenEccKeyPair, 0, fields, 0, &reply);
    if (rc != OK) return rc;
    // The reply is the bare point without a bit length, so its expected size comes from the bits
    // the caller asked for.
    const uint64_t n = skf::eccPointBytes(bits);
    // The size must match exactly. The key has already reported success here, so this error does
    // not mean that no key pair was made.
    if (reply.data.size() != n) return RECEIVE_DATA_INVALID;
    return handOut(reply.data.data(), n, publicKey, publicKeyLen);
}

uint32_t SKFAPI_KeyBase::importECCKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                          uint16_t containerId, uint32_t version, uint32_t symmAlgId, uint32_t bits,
                                          const uint8_t* wrappedKey, uint64_t wrappedKeyLen, uint32_t publicKeyBits,
                                          const uint8_t* publicKey, uint64_t publicKeyLen,
                                          const uint8_t* encryptedPrivateKey, uint64_t encryptedPrivateKeyLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (wrappedKey == nullptr || publicKey == nullptr || encryptedPrivateKey == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    // These fixed fields take 2 + 2 + 4 + 4 + 4 = 16 bytes, and the wrapped key follows them.
    fields.be16(appId).be16(containerId).be32(version).be32(symmAlgId).be32(bits);
    // bits is used both as a field of its own and for laying out the wrapped key. If the cipher
    // cannot be laid out, the method returns before anything is sent.
    rc = skf::appendEccCipherWire(fields, bits, wrappedKey, wrappedKeyLen);
    if (rc != OK) return rc;
    // The public key is preceded by its bit length, whereas the encrypted private key below is
    // preceded by its byte length.
    fields.be32(publicKeyBits).bytes(publicKey, publicKeyLen);
    fields.be32(static_cast<uint32_t>(encryptedPrivateKeyLen)).bytes(encryptedPrivateKey, encryptedPrivateKeyLen);
    Reply reply;
    return transmitFields(handle, settings, kInsImportEccKeyPair, 0, fields, std::nullopt, &reply);
}

uint32_t SKFAPI_KeyBase::eccSignData(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     uint16_t containerId, uint8_t signType, const uint8_t* id, uint64_t idLen,
                                     const uint8_t* data, uint64_t dataLen, uint32_t* bits, uint8_t* signature,
                                     uint64_t* signatureLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (bits == nullptr || signatureLen == nullptr || data == nullptr) return ARGUMENTBAD;
    rc = checkSignType(signType);
    if (rc != OK) return rc;
    const bool withId = signType == kSignTypeWithId;
    // Other sign types that pass checkSignType ignore id and idLen, so a null id is an error for
    // this type alone.
    if (withId && id == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId);
    // With a 16-byte id the data to sign starts at offset 2 + 2 + 4 + 16 = 24, without one at
    // offset 4. It has no length field and runs to the end.
    if (withId) fields.be32(static_cast<uint32_t>(idLen)).bytes(id, idLen);
    fields.bytes(data, dataLen);
    Reply reply;
    rc = transmitFields(handle, settings, kInsEccSignData, signType, fields, 0, &reply);
    if (rc != OK) return rc;
    if (reply.data.size() < skf::kBitLengthFieldBytes) return RECEIVE_DATA_INVALID;
    *bits = skf::readBE32(reply.data.data());
    // The signature's size follows from the bit length in the reply. *bits is already written, so
    // it keeps that value even if the checks below fail.
    const uint64_t n = skf::eccSignatureBytes(*bits);
    if (reply.data.size() - skf::kBitLengthFieldBytes < n) return RECEIVE_DATA_INVALID;
    return handOut(reply.data.data() + skf::kBitLengthFieldBytes, n, signature, signatureLen);
}

// The verdict comes back as the return code alone; no reply data is read.
uint32_t SKFAPI_KeyBase::eccVerify(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                   const uint8_t* publicKey, uint64_t publicKeyLen, const uint8_t* data,
                                   uint64_t dataLen, const uint8_t* signature, uint64_t signatureLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (publicKey == nullptr || data == nullptr || signature == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be32(bits).bytes(publicKey, publicKeyLen);
    // The data needs its length because the signature follows it and runs to the end. With a
    // 64-byte key and 32 bytes of data, the length is at offset 68, the data at 72 and the
    // signature at 104.
    fields.be32(static_cast<uint32_t>(dataLen)).bytes(data, dataLen);
    fields.bytes(signature, signatureLen);
    Reply reply;
    return transmitFields(handle, settings, kInsEccVerify, 0, fields, std::nullopt, &reply);
}

uint32_t SKFAPI_KeyBase::eccExportSessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                             uint16_t containerId, uint32_t bits, const uint8_t* publicKey,
                                             uint64_t publicKeyLen, uint32_t algId, uint32_t* cipherBits,
                                             uint8_t* cipher, uint64_t* cipherLen, uint16_t* keyHandle) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (publicKey == nullptr || cipherBits == nullptr || cipherLen == nullptr || keyHandle == nullptr) {
        return ARGUMENTBAD;
    }
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be32(bits).bytes(publicKey, publicKeyLen).be32(algId);
    Reply reply;
    rc = transmitFields(handle, settings, kInsEccExportSessionKey, 0, fields, 0, &reply);
    if (rc != OK) return rc;
    skf::EccCipherReply wrapped;
    // Asking for the trailer makes sure that two bytes follow the cipher, which the read of the
    // key handle below depends on.
    rc = readCipherReply(reply.data, kKeyHandleBytes, cipherBits, &wrapped);
    if (rc != OK) return rc;
    *keyHandle = skf::readBE16(reply.data.data() + wrapped.end);
    // *cipherBits and *keyHandle are set before this call, so the caller has the handle even when
    // handOut reports an error.
    return handOut(wrapped.cipher.data(), wrapped.cipher.size(), cipher, cipherLen);
}

// Names an existing session key by its handle, where eccExportSessionKey sends an algorithm id and
// gets a handle back.
uint32_t SKFAPI_KeyBase::eccExportSessionKeyEx(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                               uint16_t containerId, uint16_t keyHandle, uint32_t bits,
                                               const uint8_t* publicKey, uint64_t publicKeyLen, uint32_t* cipherBits,
                                               uint8_t* cipher, uint64_t* cipherLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (publicKey == nullptr || cipherBits == nullptr || cipherLen == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be16(keyHandle).be32(bits).bytes(publicKey, publicKeyLen);
    Reply reply;
    rc = transmitFields(handle, settings, kInsEccExportSessionKeyEx, 0, fields, 0, &reply);
    if (rc != OK) return rc;
    skf::EccCipherReply wrapped;
    // No trailer is expected, as the caller already has the handle.
    rc = readCipherReply(reply.data, 0, cipherBits, &wrapped);
    if (rc != OK) return rc;
    return handOut(wrapped.cipher.data(), wrapped.cipher.size(), cipher, cipherLen);
}

uint32_t SKFAPI_KeyBase::extECCEncrypt(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                       const uint8_t* publicKey, uint64_t publicKeyLen, const uint8_t* data,
                                       uint64_t dataLen, uint32_t* cipherBits, uint8_t* cipher, uint64_t* cipherLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (publicKey == nullptr || data == nullptr || cipherBits == nullptr || cipherLen == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    // Set up before the first field is appended, so the room is reserved while the vector is still
    // empty. The request carries the plaintext; the reply is cipher and needs no wiping.
    Wiped wiped(fields.raw());
    fields.be32(bits).bytes(publicKey, publicKeyLen).be32(static_cast<uint32_t>(dataLen)).bytes(data, dataLen);
    Reply reply;
    rc = transmitFields(handle, settings, kInsExtEccEncrypt, 0, fields, 0, &reply);
    if (rc != OK) return rc;
    skf::EccCipherReply encrypted;
    rc = readCipherReply(reply.data, 0, cipherBits, &encrypted);
    if (rc != OK) return rc;
    return handOut(encrypted.cipher.data(), encrypted.cipher.size(), cipher, cipherLen);
}

// Secrets travel both ways, the private key in the request and the plaintext in the reply, so each
// buffer has its own Wiped.
uint32_t SKFAPI_KeyBase::extECCDecrypt(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                       const uint8_t* privateKey, uint64_t privateKeyLen, const uint8_t* cipher,
                                       uint64_t cipherLen, uint8_t* plain, uint64_t* plainLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (privateKey == nullptr || cipher == nullptr || plainLen == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    Wiped wipedRequest(fields.raw());
    fields.be32(bits).bytes(privateKey, privateKeyLen);
    // The private key is already in fields here; if this step fails, wipedRequest clears it on the
    // way out.
    rc = skf::appendEccCipherWire(fields, bits, cipher, cipherLen);
    if (rc != OK) return rc;
    Reply reply;
    // Bound before the exchange, so plaintext that has arrived is also cleared when a later check
    // refuses the reply.
    Wiped wipedReply(reply.data);
    rc = transmitFields(handle, settings, kInsExtEccDecrypt, 0, fields, 0, &reply);
    if (rc != OK) return rc;
    if (reply.data.size() < skf::kBitLengthFieldBytes) return RECEIVE_DATA_INVALID;
    // This leading field is the plaintext's length in bytes, although the constant for its size is
    // named after a bit length.
    const uint64_t n = skf::readBE32(reply.data.data());
    if (reply.data.size() - skf::kBitLengthFieldBytes < n) return RECEIVE_DATA_INVALID;
    return handOut(reply.data.data() + skf::kBitLengthFieldBytes, n, plain, plainLen);
}

uint32_t SKFAPI_KeyBase::extECCSign(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                    const uint8_t* privateKey, uint64_t privateKeyLen, const uint8_t* data,
                                    uint64_t dataLen, uint8_t* signature, uint64_t* signatureLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (privateKey == nullptr || data == nullptr || signatureLen == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    Wiped wiped(fields.raw());
    fields.be32(bits).bytes(privateKey, privateKeyLen).be32(static_cast<uint32_t>(dataLen)).bytes(data, dataLen);
    Reply reply;
    rc = transmitFields(handle, settings, kInsExtEccSign, 0, fields, 0, &reply);
    if (rc != OK) return rc;
    // Unlike the reply in eccSignData, this one has no bit length in front: the signature starts
    // at offset 0 and its size comes from the caller's bits.
    const uint64_t n = skf::eccSignatureBytes(bits);
    if (reply.data.size() < n) return RECEIVE_DATA_INVALID;
    return handOut(reply.data.data(), n, signature, signatureLen);
}

// Serves both ECC and RSA keys. The reply does not name the kind, so it is worked out from the
// key's length.
uint32_t SKFAPI_KeyBase::exportPublicKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                         uint16_t containerId, uint8_t keySelector, uint8_t* eccFlag, uint32_t* bits,
                                         uint8_t* publicKey, uint64_t* publicKeyLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (publicKeyLen == nullptr || bits == nullptr || eccFlag == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId);
    Reply reply;
    rc = transmitFields(handle, settings, kInsExportPublicKey, keySelector, fields, 0, &reply);
    if (rc != OK) return rc;
    *bits = 0;
    // *bits was just set to 0, so a reply too short to hold a bit length leaves 0 there. Errors
    // before that point leave it unchanged.
    if (reply.data.size() < skf::kBitLengthFieldBytes) return RECEIVE_DATA_INVALID;
    *bits = skf::readBE32(reply.data.data());
    // Everything behind the bit length counts as the key, so extra bytes are not ignored here:
    // they make both comparisons below fail.
    const uint64_t n = reply.data.size() - skf::kBitLengthFieldBytes;
    // The ECC point size for the stated bits is tried first, then the RSA key size. The flag
    // becomes 1 for ECC and 0 for RSA.
    if (n == skf::eccPointBytes(*bits)) {
        *eccFlag = 1;
    } else if (n == skf::rsaPublicKeyBytes(*bits)) {
        *eccFlag = 0;
    } else {
        // On this path *bits keeps the value from the reply while *eccFlag is not written, so the
        // caller must not use the flag after an error.
        return RECEIVE_DATA_INVALID;
    }
    return handOut(reply.data.data() + skf::kBitLengthFieldBytes, n, publicKey, publicKeyLen);
}
