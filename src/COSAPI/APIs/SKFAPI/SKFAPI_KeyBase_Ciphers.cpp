#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfFields.h"

namespace {

constexpr uint8_t kInsEncryptInit = 0xA4;
constexpr uint8_t kInsEncrypt = 0xA6;
constexpr uint8_t kInsEncryptUpdate = 0xA8;
constexpr uint8_t kInsEncryptFinal = 0xAA;
constexpr uint8_t kInsDecryptInit = 0xAC;
constexpr uint8_t kInsDecrypt = 0xAE;
constexpr uint8_t kInsDecryptUpdate = 0xB0;
constexpr uint8_t kInsDecryptFinal = 0xB2;

}  // namespace

uint32_t SKFAPI_KeyBase::sendAndHandOut(void* handle, const _cosDeviceContext* settings, const Command& command,
                                        uint8_t* out, uint64_t* outLen) {
    Reply reply;
    const uint32_t rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    return handOut(reply.data.data(), reply.data.size(), out, outLen);
}

uint32_t SKFAPI_KeyBase::sendRunInit(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint16_t appId,
                                     uint16_t containerId, uint16_t keyHandle, uint32_t algId, const uint8_t* iv,
                                     uint64_t ivLen, uint32_t padding, uint32_t feedbackBits) {
    // The IV length travels even without an IV: without one it must be 0,
    // or the key would read the padding field as IV bytes.
    if (iv == nullptr && ivLen != 0) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be16(keyHandle).be32(algId);
    fields.be16(static_cast<uint16_t>(ivLen)).bytes(iv, ivLen);
    fields.be32(padding != 0 ? 1 : 0).be32(feedbackBits);
    Command command;
    command.ins = ins;
    command.data = fields.data();
    command.lc = fields.size();
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

uint32_t SKFAPI_KeyBase::sendRunStep(void* handle, const _cosDeviceContext* settings, uint8_t ins,
                                     std::optional<uint64_t> le, uint16_t appId, uint16_t containerId,
                                     uint16_t keyHandle, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                                     uint64_t* outLen) {
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be16(keyHandle);
    if (data != nullptr) fields.bytes(data, dataLen);
    Command command;
    command.ins = ins;
    command.data = fields.data();
    command.lc = fields.size();
    command.le = le;
    command.replyData = outLen != nullptr;
    if (outLen != nullptr) return sendAndHandOut(handle, settings, command, out, outLen);
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

uint32_t SKFAPI_KeyBase::encryptInit(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     uint16_t containerId, uint16_t keyHandle, uint32_t algId, const uint8_t* iv,
                                     uint64_t ivLen, uint32_t padding, uint32_t feedbackBits) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    return sendRunInit(handle, settings, kInsEncryptInit, appId, containerId, keyHandle, algId, iv, ivLen, padding,
                       feedbackBits);
}

uint32_t SKFAPI_KeyBase::encrypt(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                 uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                 uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || in == nullptr) return ARGUMENTBAD;
    return sendRunStep(handle, settings, kInsEncrypt, 0, appId, containerId, keyHandle, in, inLen, out, outLen);
}

uint32_t SKFAPI_KeyBase::encryptUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                       uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || in == nullptr) return ARGUMENTBAD;
    return sendRunStep(handle, settings, kInsEncryptUpdate, std::nullopt, appId, containerId, keyHandle, in, inLen,
                       out, outLen);
}

uint32_t SKFAPI_KeyBase::encryptFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                      uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                      uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr) return ARGUMENTBAD;
    return sendRunStep(handle, settings, kInsEncryptFinal, std::nullopt, appId, containerId, keyHandle, in, inLen,
                       out, outLen);
}

uint32_t SKFAPI_KeyBase::decryptInit(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     uint16_t containerId, uint16_t keyHandle, uint32_t algId, const uint8_t* iv,
                                     uint64_t ivLen, uint32_t padding, uint32_t feedbackBits) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    return sendRunInit(handle, settings, kInsDecryptInit, appId, containerId, keyHandle, algId, iv, ivLen, padding,
                       feedbackBits);
}

uint32_t SKFAPI_KeyBase::decrypt(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                 uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                 uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || in == nullptr) return ARGUMENTBAD;
    return sendRunStep(handle, settings, kInsDecrypt, std::nullopt, appId, containerId, keyHandle, in, inLen, out,
                       outLen);
}

uint32_t SKFAPI_KeyBase::decryptUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                       uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || in == nullptr) return ARGUMENTBAD;
    return sendRunStep(handle, settings, kInsDecryptUpdate, std::nullopt, appId, containerId, keyHandle, in, inLen,
                       out, outLen);
}

uint32_t SKFAPI_KeyBase::decryptFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                      uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                      uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr) return ARGUMENTBAD;
    return sendRunStep(handle, settings, kInsDecryptFinal, std::nullopt, appId, containerId, keyHandle, in, inLen,
                       out, outLen);
}
