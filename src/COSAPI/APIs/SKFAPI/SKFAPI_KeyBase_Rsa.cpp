/*
 * Runs RSA work on the key: it makes and imports key pairs, signs, verifies, exports session keys
 * and applies a key that the caller supplies. The methods check their arguments, lay the inputs
 * out as one data field of big-endian numbers and raw bytes, and send it with transmit, or with
 * sendAndHandOut when the reply is passed on as it came. A private key record passes through
 * genExtRSAKey and extRSAPriKeyOperation, which share the part order in crtParts and the size
 * limit of the record; the first wipes its reply and the second builds its data in WipedFields.
 */
#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfFields.h"
#include "APIs/SKFAPI/SkfRsaKeyBlob.h"
#include "APIs/SKFAPI/SkfWipedFields.h"

namespace {

constexpr uint8_t kInsGenExtRSAKey = 0x52;
constexpr uint8_t kInsGenRSAKeyPair = 0x54;
constexpr uint8_t kInsImportRSAKeyPair = 0x56;
constexpr uint8_t kInsRSASignData = 0x58;
constexpr uint8_t kInsRSAExportSessionKey = 0x5A;
constexpr uint8_t kInsRSAExportSessionKeyEx = 0x5C;
constexpr uint8_t kInsRSAVerify = 0x5E;
constexpr uint8_t kInsExtRSAPubKeyOperation = 0x60;
constexpr uint8_t kInsExtRSAPriKeyOperation = 0x62;
constexpr uint64_t kPublicExponentBytes = 4;
constexpr uint64_t kKeyHandleBytes = 2;
// The CRT parts of a key pair: two primes, two exponents, the coefficient.
constexpr uint64_t kCrtParts = 5;

// P1 of the signature commands: 2 with the flag set, else 1.
uint8_t signatureP1(uint8_t flag) { return flag != 0 ? 2 : 1; }

// P2 of the signature commands: the key's code of the hash; 0 for none.
uint8_t hashP2(uint32_t hashAlg) {
    // The codes are not the same as the algorithm ids: id 4 becomes 3. The callers treat 0 as an
    // unsupported hash and refuse it before sending.
    switch (hashAlg) {
        case 1: return 1;  // SM3
        case 2: return 2;  // SHA-1
        case 4: return 3;  // SHA-256
        default: return 0;
    }
}

// A bit length the record can hold whole: not above 2,048 bits and a whole
// number of CRT bytes, so no part is cut.
bool fitsKeyRecord(uint32_t bits) { return bits != 0 && bits <= kSkfRsaMaxBits && bits % 16 == 0; }

// The CRT parts of a key record in the order they travel.
template <class Record>
auto crtParts(Record* key) {
    // The unary plus turns each array into a pointer, so the five fields get one element type even
    // if their sizes differ. Record may be const, which gives read-only pointers for
    // extRSAPriKeyOperation and writable ones for genExtRSAKey.
    return std::array{+key->Prime1, +key->Prime2, +key->Prime1Exponent, +key->Prime2Exponent, +key->Coefficient};
}

}  // namespace

uint32_t SKFAPI_KeyBase::genExtRSAKey(void* handle, const _cosDeviceContext* settings, uint16_t bits,
                                      _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) {
    const uint32_t rc0 = checkObjects();
    if (rc0 != OK) return rc0;
    if (key == nullptr || !fitsKeyRecord(bits)) return ARGUMENTBAD;
    // n is the size of the modulus and of the private exponent, h that of each CRT part: 256 and
    // 128 bytes at 2,048 bits.
    const uint64_t n = bits / 8;
    const uint64_t h = bits / 16;
    skf::Fields fields;
    fields.be16(bits);
    Command command;
    command.ins = kInsGenExtRSAKey;
    command.data = fields.data();
    command.lc = fields.size();
    command.le = 9 * n + 4;
    command.replyData = true;
    Reply reply;
    uint32_t rc = transmit(handle, settings, command, &reply);
    // The copies below read exactly this much, so a shorter reply is refused: at 2,048 bits 512 +
    // 4 + 5 * 128 = 1,156 bytes. The error is kept in rc instead of being returned at once, so
    // that the wipe at the end still runs.
    if (rc == OK && reply.data.size() < 2 * n + kPublicExponentBytes + kCrtParts * h) rc = RECEIVE_DATA_INVALID;
    if (rc == OK) {
        const uint8_t* p = reply.data.data();
        // The parts follow each other without length fields, so p must move on by the size of each
        // one in this order. Each is copied to the front of its field, where extRSAPriKeyOperation
        // reads it.
        std::memcpy(key->Modulus, p, n);
        p += n;
        std::memcpy(key->PublicExponent, p, kPublicExponentBytes);
        p += kPublicExponentBytes;
        std::memcpy(key->PrivateExponent, p, n);
        p += n;
        for (uint8_t* part : crtParts(key)) {
            std::memcpy(part, p, h);
            p += h;
        }
        // Set only after a complete reply, so on failure the record keeps its old contents.
        key->AlgID = kSkfRsaAlgId;
        key->BitLen = bits;
    }
    // The reply may hold the private key, so it is overwritten on success and failure alike before
    // its memory is released.
    if (!reply.data.empty()) OPENSSL_cleanse(reply.data.data(), reply.data.size());
    return rc;
}

uint32_t SKFAPI_KeyBase::genRSAKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint16_t bits, uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // Only 0 is refused as a bit length: no key record is filled here, so the limit of
    // fitsKeyRecord does not apply.
    if (outLen == nullptr || bits == 0) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be16(bits);
    Command command;
    command.ins = kInsGenRSAKeyPair;
    command.data = fields.data();
    command.lc = fields.size();
    command.le = 0;
    command.replyData = true;
    return sendAndHandOut(handle, settings, command, out, outLen);
}

uint32_t SKFAPI_KeyBase::importRSAKeyPair(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                          uint16_t containerId, uint32_t algId, const uint8_t* wrappedKey,
                                          uint32_t wrappedKeyLen, uint32_t bits, const uint8_t* encryptedKey,
                                          uint32_t encryptedKeyLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (bits == 0 || wrappedKeyLen == 0 || encryptedKeyLen == 0 || wrappedKey == nullptr || encryptedKey == nullptr)
        return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be32(algId);
    // Each of the two blobs has its length in front, in four bytes, so the key can tell where it
    // ends and the next field begins.
    fields.be32(wrappedKeyLen).bytes(wrappedKey, wrappedKeyLen);
    fields.be32(bits).be32(encryptedKeyLen).bytes(encryptedKey, encryptedKeyLen);
    Command command;
    command.ins = kInsImportRSAKeyPair;
    command.data = fields.data();
    command.lc = fields.size();
    Reply reply;
    const uint32_t result = transmit(handle, settings, command, &reply);
    // The result is held back until the buffer with the key material is overwritten, so the wipe
    // also happens when the command fails.
    OPENSSL_cleanse(fields.raw().data(), fields.raw().size());
    return result;
}

uint32_t SKFAPI_KeyBase::RSASignData(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     uint16_t containerId, uint8_t flag, uint32_t hashAlg, const uint8_t* data,
                                     uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || data == nullptr || hashP2(hashAlg) == 0) return ARGUMENTBAD;
    skf::Fields fields;
    // The data comes last and has no length field: it is what Lc leaves after the four bytes of
    // ids.
    fields.be16(appId).be16(containerId).bytes(data, dataLen);
    Command command;
    command.ins = kInsRSASignData;
    command.p1 = signatureP1(flag);
    command.p2 = hashP2(hashAlg);
    command.data = fields.data();
    command.lc = fields.size();
    command.replyData = true;
    return sendAndHandOut(handle, settings, command, out, outLen);
}

uint32_t SKFAPI_KeyBase::RSAVerify(void* handle, const _cosDeviceContext* settings, uint8_t flag, uint32_t hashAlg,
                                   uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* data,
                                   uint64_t dataLen, const uint8_t* signature, uint64_t signatureLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // A signature is as long as the modulus, so 2,048 bits call for 256 bytes; any other length is
    // refused here and not sent.
    if (pubKey == nullptr || data == nullptr || signature == nullptr || signatureLen != bits / 8 ||
        hashP2(hashAlg) == 0)
        return ARGUMENTBAD;
    skf::Fields fields;
    fields.be32(bits).bytes(pubKey, pubKeyLen);
    fields.be32(static_cast<uint32_t>(dataLen)).bytes(data, dataLen);
    fields.be16(static_cast<uint16_t>(signatureLen)).bytes(signature, signatureLen);
    Command command;
    command.ins = kInsRSAVerify;
    command.p1 = signatureP1(flag);
    command.p2 = hashP2(hashAlg);
    command.data = fields.data();
    command.lc = fields.size();
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

uint32_t SKFAPI_KeyBase::RSAExportSessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                             uint16_t containerId, uint32_t algId, uint32_t bits, const uint8_t* pubKey,
                                             uint64_t pubKeyLen, uint8_t* out, uint64_t* outLen, uint16_t* keyHandle) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (keyHandle == nullptr || outLen == nullptr || pubKey == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be32(algId).be32(bits).bytes(pubKey, pubKeyLen);
    Command command;
    command.ins = kInsRSAExportSessionKey;
    command.data = fields.data();
    command.lc = fields.size();
    command.replyData = true;
    Reply reply;
    rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    // The reply starts with a two-byte handle and the wrapped key follows. Without this check the
    // subtraction below would wrap for a shorter reply; exactly two bytes leave an empty wrapped
    // key.
    if (reply.data.size() < kKeyHandleBytes) return RECEIVE_DATA_INVALID;
    // The handle is the caller's even when the wrapped key does not fit.
    *keyHandle = skf::readBE16(reply.data.data());
    return handOut(reply.data.data() + kKeyHandleBytes, reply.data.size() - kKeyHandleBytes, out, outLen);
}

uint32_t SKFAPI_KeyBase::RSAExportSessionKeyEx(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                               uint16_t containerId, uint16_t keyHandle, uint32_t bits,
                                               const uint8_t* pubKey, uint64_t pubKeyLen, uint8_t* out,
                                               uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || pubKey == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    // Unlike RSAExportSessionKey, this names a session key by the handle passed in, so no
    // algorithm id is sent and no handle is split from the reply.
    fields.be16(appId).be16(containerId).be16(keyHandle).be32(bits).bytes(pubKey, pubKeyLen);
    Command command;
    command.ins = kInsRSAExportSessionKeyEx;
    command.data = fields.data();
    command.lc = fields.size();
    // The wrapped key is one RSA result, as long as the modulus: 256 bytes for 2,048 bits.
    command.le = bits / 8;
    command.replyData = true;
    return sendAndHandOut(handle, settings, command, out, outLen);
}

uint32_t SKFAPI_KeyBase::extRSAPubKeyOperation(void* handle, const _cosDeviceContext* settings, uint32_t bits,
                                               const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* in,
                                               uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || in == nullptr || pubKey == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    // The input is preceded by its length although it comes last, unlike the data in RSASignData.
    fields.be32(bits).bytes(pubKey, pubKeyLen).be32(static_cast<uint32_t>(inLen)).bytes(in, inLen);
    Command command;
    command.ins = kInsExtRSAPubKeyOperation;
    command.data = fields.data();
    command.lc = fields.size();
    command.replyData = true;
    return sendAndHandOut(handle, settings, command, out, outLen);
}

uint32_t SKFAPI_KeyBase::extRSAPriKeyOperation(void* handle, const _cosDeviceContext* settings,
                                               const _COSAPI_SKF_RSAPRIVATEKEYBLOB* key, const uint8_t* in,
                                               uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // Above 2,048 bits the parts would be read past their fields.
    if (outLen == nullptr || in == nullptr || key == nullptr || key->BitLen > kSkfRsaMaxBits) return ARGUMENTBAD;
    const uint64_t n = key->BitLen / 8;
    const uint64_t h = key->BitLen / 16;
    constexpr uint64_t kLengthFieldBytes = 4;
    // At 2,048 bits this is 4 + 512 + 4 + 640 = 1,160 bytes, the most it can be, since BitLen was
    // limited above.
    const uint64_t keyBytes = kLengthFieldBytes + 2 * n + kPublicExponentBytes + kCrtParts * h;
    // A data field that Lc cannot count is refused before anything is sent.
    if (inLen > skf::kMaxDataFieldBytes - keyBytes - kLengthFieldBytes) return ARGUMENTBAD;
    // The size is the exact sum of the fields appended below; a field added there must be counted
    // here too.
    skf::WipedFields fields(keyBytes + kLengthFieldBytes + inLen);
    if (!fields.allocated()) return HOST_MEMORY;
    fields.be32(key->BitLen).bytes(key->Modulus, n).bytes(key->PublicExponent, kPublicExponentBytes);
    fields.bytes(key->PrivateExponent, n);
    for (const uint8_t* part : crtParts(key)) fields.bytes(part, h);
    fields.be32(static_cast<uint32_t>(inLen)).bytes(in, inLen);
    // The state is asked for once after all the fields instead of after each, and nothing is sent
    // if an append failed.
    if (!fields.ok()) return ARGUMENTBAD;
    Command command;
    command.ins = kInsExtRSAPriKeyOperation;
    command.data = fields.data();
    command.lc = fields.size();
    command.replyData = true;
    // The result is a decrypted block or a signature of the caller's key.
    return sendAndHandOut(handle, settings, command, out, outLen);
}
