/*
 * Builds the data fields of the commands that import, set and destroy a session or symmetric key
 * in a container, and hands back the 16-bit handle under which the key files it. Both import paths
 * check the objects and pointers, write the application, container and algorithm ids big-endian,
 * append the key bytes and finish in sendKeyCommand, which transmits and then wipes the field
 * buffer. destroySessionKey carries no key bytes, so it calls transmit directly.
 */
#include <openssl/crypto.h>

#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfFields.h"
#include "APIs/SKFAPI/SkfKeyForms.h"

namespace {

constexpr uint8_t kInsImportSessionKey = 0xA0;
constexpr uint8_t kInsImportSymmKey = 0xA2;
constexpr uint8_t kInsSetSymmKey = 0x8C;
constexpr uint8_t kInsDestroySessionKey = 0xC4;
constexpr uint64_t kKeyHandleBytes = 2;

// OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is about to
// be freed.
void wipe(std::vector<uint8_t>& fields) {
    if (!fields.empty()) OPENSSL_cleanse(fields.data(), fields.size());
}

}  // namespace

// The key handle the key gave to the new key: the first two reply bytes.
uint32_t SKFAPI_KeyBase::sendKeyCommand(void* handle, const _cosDeviceContext* settings, uint8_t ins,
                                        std::optional<uint64_t> le, std::vector<uint8_t>& fields, uint16_t* keyHandle) {
    Command command;
    command.ins = ins;
    command.data = fields.data();
    command.lc = fields.size();
    command.le = le;
    command.replyData = true;
    Reply reply;
    const uint32_t rc = transmit(handle, settings, command, &reply);
    // Wiping comes after transmit, since command.data points into fields, and before the result is
    // tested, so a failed command leaves no key bytes in the buffer either.
    wipe(fields);
    if (rc != OK) return rc;
    // Bytes beyond the first two are ignored. On a transport error or a short reply *keyHandle
    // keeps its old value.
    if (reply.data.size() < kKeyHandleBytes) return RECEIVE_DATA_INVALID;
    *keyHandle = skf::readBE16(reply.data.data());
    return OK;
}

uint32_t SKFAPI_KeyBase::importSessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                          uint16_t containerId, uint32_t algId, uint8_t eccFlag, uint32_t bits,
                                          const uint8_t* wrappedKey, uint64_t wrappedKeyLen, uint16_t* keyHandle) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (keyHandle == nullptr || wrappedKey == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be32(algId);
    // The outer length counts all that follows it. For bits 256 and a 112-byte cipher (C1 64, C3
    // 32, C2 16) it is 112 + 4 + 4 = 120: the bit length, C1, C3, the length of C2, then C2.
    if (eccFlag != 0) {
        // After the length field: the bit length, then the cipher's wire form
        // (a cipher too short to split is refused there).
        fields.be32(static_cast<uint32_t>(wrappedKeyLen + skf::kBitLengthFieldBytes + skf::kEccCipherLengthFieldBytes));
        fields.be32(bits);
        rc = skf::appendEccCipherWire(fields, bits, wrappedKey, wrappedKeyLen);
        if (rc != OK) return rc;
    } else {
        fields.be32(static_cast<uint32_t>(wrappedKeyLen)).bytes(wrappedKey, wrappedKeyLen);
    }
    return sendKeyCommand(handle, settings, kInsImportSessionKey, std::nullopt, fields.raw(), keyHandle);
}

// importSymmKey counts the key's bytes in a length field; setSymmKey sends them bare.
uint32_t SKFAPI_KeyBase::sendPlainKey(void* handle, const _cosDeviceContext* settings, uint8_t ins, bool lengthField,
                                      uint16_t appId, uint16_t containerId, uint32_t algId, const uint8_t* key,
                                      uint64_t keyLen, uint16_t* keyHandle) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (key == nullptr || keyHandle == nullptr) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be32(algId);
    // With a 16-byte key the data field is 2 + 2 + 4 + 4 + 16 = 28 bytes with the length field and
    // 24 without it.
    if (lengthField) fields.be32(static_cast<uint32_t>(keyLen));
    fields.bytes(key, keyLen);
    return sendKeyCommand(handle, settings, ins, kKeyHandleBytes, fields.raw(), keyHandle);
}

uint32_t SKFAPI_KeyBase::importSymmKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint32_t algId, const uint8_t* key, uint64_t keyLen,
                                       uint16_t* keyHandle) {
    return sendPlainKey(handle, settings, kInsImportSymmKey, true, appId, containerId, algId, key, keyLen, keyHandle);
}

uint32_t SKFAPI_KeyBase::setSymmKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                    uint16_t containerId, uint32_t algId, const uint8_t* key, uint64_t keyLen,
                                    uint16_t* keyHandle) {
    return sendPlainKey(handle, settings, kInsSetSymmKey, false, appId, containerId, algId, key, keyLen, keyHandle);
}

uint32_t SKFAPI_KeyBase::destroySessionKey(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                           uint16_t containerId, uint16_t keyHandle) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be16(keyHandle);
    Command command;
    command.ins = kInsDestroySessionKey;
    command.data = fields.data();
    command.lc = fields.size();
    // An explicit zero, unlike importSessionKey, which leaves Le unset. The reply data are not
    // looked at; the result is the code from transmit.
    command.le = 0;
    Reply reply;
    return transmit(handle, settings, command, &reply);
}
