/*
 * Decodes module replies into the caller's device record and stores what the link needs later in
 * the exchange: the feature object, the IV and the session key. The templates in the header send
 * the commands and call these steps on the replies. Each storing step changes the exchange's
 * pointers only after the step before it succeeded, so the order inside them matters.
 */
#include "APIs/DevAPI/ModuleSteps.h"

#include <cstring>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/DevAPI/DevAPI_ModuleBase.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "COSFeature_FPModule.h"
#include "DeviceIo/CommUtility/CommCrypto.h"

namespace {

// The module command reply sizes are those of the USB modules.
using Sizes = DevAPI_ModuleBase;

}  // namespace

// Reply layout: state word in bytes 0 to 3, record count in byte 4, first index in byte 5, serial
// number from byte 6. Fields outside the mask are left untouched.
void ModuleSteps::readModuleInfo(const uint8_t *d, uint32_t mask, bool recordsFromModule, uint32_t maxRecordCount,
                                 uint32_t startEnrollIndex, _COSAPI_DevInfo *info) {
    if ((mask & kDevInfoMaxRecordCount) != 0) info->maxRecordCount = recordsFromModule ? d[4] : maxRecordCount;
    if ((mask & kDevInfoStartEnrollIndex) != 0) info->startEnrollIndex = recordsFromModule ? d[5] : startEnrollIndex;
    if ((mask & kDevInfoStateWord) != 0) {
        // The low byte is the COS word's first byte plus one, without carry
        // into the next byte.
        const uint32_t word = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                              static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
        // Bytes FF 02 00 00 give the word 0x000002FF and a stored 0x00000200: the low byte wraps
        // to 0 and the 02 above it stays.
        info->stateWord = (word & 0xFFFFFF00u) | static_cast<uint8_t>(d[0] + 1);
    }
    if ((mask & kDevInfoSerialNumber) != 0) std::memcpy(info->serialNumber, d + 6, sizeof info->serialNumber);
}

uint32_t ModuleSteps::readProductId(const uint8_t *reply, size_t length, _COSAPI_DevInfo *info) {
    if (length < Sizes::kProductInfoBytes) return RECEIVE_DATA_INVALID;
    // High byte first, unlike the state word: 12 34 gives 0x1234.
    info->productId = static_cast<uint32_t>(reply[0]) << 8 | reply[1];
    return OK;
}

uint32_t ModuleSteps::readFirmwareVersion(const uint8_t *reply, size_t length, _COSAPI_DevInfo *info) {
    if (length > Sizes::kFirmwareVersionMaxBytes) return RECEIVE_DATA_INVALID;
    std::memcpy(info->firmwareVersion, reply, length);
    // The terminator lands at index length, so the record's text needs one byte more than the
    // accepted maximum.
    info->firmwareVersion[length] = '\0';
    return OK;
}

uint32_t ModuleSteps::storeFeatures(BaseAPIEx *baseAPI, COSFeature_FPModule *feature, _COSAPI_COSTYPE cosType,
                                    const _COSAPI_DevInfo &identity) {
    // Splits the word low byte first whatever the host's byte order, mirroring how readModuleInfo
    // built it. The low byte still carries the added one.
    const uint8_t word[4] = {
        static_cast<uint8_t>(identity.stateWord),
        static_cast<uint8_t>(identity.stateWord >> 8),
        static_cast<uint8_t>(identity.stateWord >> 16),
        static_cast<uint8_t>(identity.stateWord >> 24),
    };
    // The feature object gets 16 bytes of the serial number starting at its byte 16, not the
    // leading ones.
    const uint32_t rc = feature->setFeatures(cosType, word, sizeof word,
                                             reinterpret_cast<const uint8_t *>(identity.serialNumber) + 16, 16);
    if (rc != OK) return rc;
    baseAPI->m_feature = feature;
    return OK;
}

uint32_t ModuleSteps::storeSetUpIv(BaseAPIEx *baseAPI, const uint8_t *iv, size_t length) {
    // Nothing to keep, or more than the IV buffer holds: the IV stays as it was.
    if (length == 0 || length > CmdCryptParam::kBufferSize) return OK;
    CmdCryptParam &own = baseAPI->m_cryptParam;
    // Buffers are allocated on first need and reused afterwards.
    if (own.m_iv == nullptr && !own.allocateBuffers()) return HOST_MEMORY;
    if (!own.setIv(iv, length)) return HOST_MEMORY;
    return OK;
}

uint32_t ModuleSteps::wrapSessionKey(const uint8_t *key, size_t length, std::unique_ptr<uint8_t[]> *cipher,
                                     uint32_t *cipherLength) {
    // One copy of the public key serves both calls, so a setting replaced in between cannot mix
    // two keys. The first call has no output buffer and yields the length to allocate; the second
    // encrypts into it.
    const ModuleSettings::PublicKey publicKey = ModuleSettings::modulePublicKey();
    *cipherLength = 0;
    uint32_t rc = CommUtil_sm2_encrypt(publicKey.data(), static_cast<uint32_t>(publicKey.size()), key,
                                       static_cast<uint32_t>(length), nullptr, cipherLength);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    cipher->reset(new (std::nothrow) uint8_t[*cipherLength]);
    if (!*cipher) return HOST_MEMORY;
    rc = CommUtil_sm2_encrypt(publicKey.data(), static_cast<uint32_t>(publicKey.size()), key,
                              static_cast<uint32_t>(length), cipher->get(), cipherLength);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    return OK;
}

uint32_t ModuleSteps::storeSessionKey(BaseAPIEx *baseAPI, const uint8_t *key, size_t length) {
    CmdCryptParam &own = baseAPI->m_cryptParam;
    if (own.m_key == nullptr && !own.allocateBuffers()) return HOST_MEMORY;
    if (!own.setKey(key, length)) return HOST_MEMORY;
    // Switched only after the key is stored; on a failure above, the parameters in force before
    // stay selected.
    baseAPI->m_activeCryptParam = &own;
    return OK;
}

uint32_t ModuleSteps::copyOut(const uint8_t *reply, size_t replyLength, uint8_t *out, size_t *outLength) {
    if (out == nullptr) {
        *outLength = replyLength;
        return OK;
    }
    // Tested before the copy, so a reply of 10 bytes with room for 8 writes nothing to out.
    if (*outLength < replyLength) return BUFFER_TOO_SMALL;
    std::memcpy(out, reply, replyLength);
    *outLength = replyLength;
    return OK;
}
