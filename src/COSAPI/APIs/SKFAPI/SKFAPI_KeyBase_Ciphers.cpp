/*
 * Encrypts and decrypts with a key held on the device, as a run of commands. An init sends the
 * algorithm, IV, padding and feedback size; the data steps that follow carry just the application,
 * container and key handle plus their data, so they depend on an init made before them with the
 * same ids. The public methods are thin: both inits share sendRunInit, and the data steps share
 * sendRunStep, steered by a RunStep constant. Replies reach the caller through sendAndHandOut.
 */
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfFields.h"
#include "APIs/SKFAPI/SkfWipedFields.h"

namespace {

constexpr uint8_t kInsEncryptInit = 0xA4;
constexpr uint8_t kInsDecryptInit = 0xAC;
// Application, container and key handle at the head of a run's commands.
constexpr uint64_t kRunIdsBytes = 6;

// The data commands of a run: only encrypt carries an Le; the final
// commands take their last part when given.
constexpr bool kDataRequired = true;
constexpr bool kReplyOut = true;
// The members are the instruction byte, the Le, whether null data is refused, and whether the
// reply goes to the caller. A new step needs just another constant and a wrapper.
constexpr SKFAPI_KeyBase::RunStep kEncrypt{0xA6, 0, kDataRequired, kReplyOut};
constexpr SKFAPI_KeyBase::RunStep kEncryptUpdate{0xA8, std::nullopt, kDataRequired, kReplyOut};
// The final steps accept null data, for a run whose updates have already sent everything.
constexpr SKFAPI_KeyBase::RunStep kEncryptFinal{0xAA, std::nullopt, !kDataRequired, kReplyOut};
constexpr SKFAPI_KeyBase::RunStep kDecrypt{0xAE, std::nullopt, kDataRequired, kReplyOut};
constexpr SKFAPI_KeyBase::RunStep kDecryptUpdate{0xB0, std::nullopt, kDataRequired, kReplyOut};
constexpr SKFAPI_KeyBase::RunStep kDecryptFinal{0xB2, std::nullopt, !kDataRequired, kReplyOut};

}  // namespace

// Hands the reply out straight from the exchange's own reply set, without going through a Reply.
uint32_t SKFAPI_KeyBase::sendAndHandOut(void* handle, const _cosDeviceContext* settings, const Command& command,
                                        uint8_t* out, uint64_t* outLen) {
    // Owns the buffer that the reply set below refers to, so it has to live until handOut has
    // finished.
    std::unique_ptr<ApduSets> sets;
    const uint32_t rc = exchangeApdu(handle, settings, command, &sets);
    if (rc != OK) return rc;
    const CmdSet& in = sets->replySet();
    // When the reply has no data, or the command asked for none, handOut gets null and length 0,
    // so the caller's length is still dealt with.
    const bool data = command.replyData && in.m_inData != nullptr;
    return handOut(data ? in.m_inData : nullptr, data ? in.m_inDataLen : 0, out, outLen);
}

// Shared by both directions, which differ only in ins. The body is 2+2+2+4 bytes of ids and
// algorithm, a 2-byte IV length, the IV, then two 4-byte fields: 36 bytes with a 16-byte IV, 20
// without one.
uint32_t SKFAPI_KeyBase::sendRunInit(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint16_t appId,
                                     uint16_t containerId, uint16_t keyHandle, uint32_t algId, const uint8_t* iv,
                                     uint64_t ivLen, uint32_t padding, uint32_t feedbackBits) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // The IV length travels even without an IV: without one it must be 0,
    // or the key would read the padding field as IV bytes.
    if (iv == nullptr && ivLen != 0) return ARGUMENTBAD;
    skf::Fields fields;
    fields.be16(appId).be16(containerId).be16(keyHandle).be32(algId);
    fields.be16(static_cast<uint16_t>(ivLen)).bytes(iv, ivLen);
    // Any padding value other than 0 is sent as 1, so 5 and 1 mean the same; feedbackBits goes out
    // unchanged.
    fields.be32(padding != 0 ? 1 : 0).be32(feedbackBits);
    Command command;
    command.ins = ins;
    command.data = fields.data();
    command.lc = fields.size();
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

// Sends one data step of a run. The ids are repeated in each command because the host keeps no
// state for the run between calls.
uint32_t SKFAPI_KeyBase::sendRunStep(void* handle, const _cosDeviceContext* settings, const RunStep& step,
                                     uint16_t appId, uint16_t containerId, uint16_t keyHandle, const uint8_t* data,
                                     uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // Which pointers may be null depends on the step. Null data that gets past this check counts
    // as length 0, whatever dataLen says.
    if ((step.dataRequired && data == nullptr) || (step.replyOut && outLen == nullptr)) return ARGUMENTBAD;
    // The data may be plaintext: one wiped field of its final size. One that
    // Lc cannot count is refused before anything is sent.
    const uint64_t length = data != nullptr ? dataLen : 0;
    // The 6 id bytes are taken off the limit rather than added to the length: a dataLen near the
    // top of 64 bits would wrap in the sum and pass.
    if (length > skf::kMaxDataFieldBytes - kRunIdsBytes) return ARGUMENTBAD;
    // Sized once for ids and data, so 16 bytes of data make a 22-byte field and no outgrown copy
    // is left behind.
    skf::WipedFields fields(kRunIdsBytes + length);
    // Must come before the first write, since there is no buffer to fill if the allocation failed.
    if (!fields.allocated()) return HOST_MEMORY;
    fields.be16(appId).be16(containerId).be16(keyHandle).bytes(data, length);
    Command command;
    command.ins = step.ins;
    // The command refers to the buffer in fields, which therefore has to outlive the exchange
    // below.
    command.data = fields.data();
    command.lc = fields.size();
    command.le = step.le;
    command.replyData = step.replyOut;
    if (step.replyOut) return sendAndHandOut(handle, settings, command, out, outLen);
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

// Starts an encryption run. Pass a null iv with ivLen 0 for a mode without an IV.
uint32_t SKFAPI_KeyBase::encryptInit(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     uint16_t containerId, uint16_t keyHandle, uint32_t algId, const uint8_t* iv,
                                     uint64_t ivLen, uint32_t padding, uint32_t feedbackBits) {
    return sendRunInit(handle, settings, kInsEncryptInit, appId, containerId, keyHandle, algId, iv, ivLen, padding,
                       feedbackBits);
}

// Encrypts the data in a single step after encryptInit, and is the one data step sent with an Le.
uint32_t SKFAPI_KeyBase::encrypt(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                 uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                 uint64_t* outLen) {
    return sendRunStep(handle, settings, kEncrypt, appId, containerId, keyHandle, in, inLen, out, outLen);
}

// Sends one part of a longer message; encryptFinal ends the run.
uint32_t SKFAPI_KeyBase::encryptUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                       uint8_t* out, uint64_t* outLen) {
    return sendRunStep(handle, settings, kEncryptUpdate, appId, containerId, keyHandle, in, inLen, out, outLen);
}

// With a null in, the command carries just the 6 id bytes, and the output is whatever the key
// still returns for the run.
uint32_t SKFAPI_KeyBase::encryptFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                      uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                      uint8_t* out, uint64_t* outLen) {
    return sendRunStep(handle, settings, kEncryptFinal, appId, containerId, keyHandle, in, inLen, out, outLen);
}

// Takes the same fields as encryptInit under its own instruction; the algorithm, IV and padding
// must match those used to encrypt.
uint32_t SKFAPI_KeyBase::decryptInit(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     uint16_t containerId, uint16_t keyHandle, uint32_t algId, const uint8_t* iv,
                                     uint64_t ivLen, uint32_t padding, uint32_t feedbackBits) {
    return sendRunInit(handle, settings, kInsDecryptInit, appId, containerId, keyHandle, algId, iv, ivLen, padding,
                       feedbackBits);
}

// Single-step counterpart of encrypt, to be called after decryptInit.
uint32_t SKFAPI_KeyBase::decrypt(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint16_t containerId,
                                 uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                 uint64_t* outLen) {
    return sendRunStep(handle, settings, kDecrypt, appId, containerId, keyHandle, in, inLen, out, outLen);
}

uint32_t SKFAPI_KeyBase::decryptUpdate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                       uint8_t* out, uint64_t* outLen) {
    return sendRunStep(handle, settings, kDecryptUpdate, appId, containerId, keyHandle, in, inLen, out, outLen);
}

// As in encryptFinal, the last part may be given here or left null.
uint32_t SKFAPI_KeyBase::decryptFinal(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                      uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen,
                                      uint8_t* out, uint64_t* outLen) {
    return sendRunStep(handle, settings, kDecryptFinal, appId, containerId, keyHandle, in, inLen, out, outLen);
}
