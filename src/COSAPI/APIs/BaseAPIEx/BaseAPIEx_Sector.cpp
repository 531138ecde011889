/*
 * Runs a command on a sector disk as one write of the wrapped request followed by reads of the
 * answer. command() points the record copy at the write block and calls output(), then switches it
 * to the read block, lets the family adjust it and hands it to input(). input() repeats
 * inputCore() and the framer's unwrapCmd() until the answer is no longer "again", an error occurs
 * or the deadline passes. Each phase takes the same recursive lock, so it can run alone or inside
 * command(), which already holds it.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_Sector.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

// The channel's cipher words as the exchanges keep them; no framer reads them.
constexpr uint32_t kChannelCipherWord = 2;
constexpr uint32_t kChannelModeWord = 1;

}  // namespace

const uint8_t BaseAPIEx_Sector::m_thirdPartyWrite[kCdbBytes] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const uint8_t BaseAPIEx_Sector::m_thirdPartyRead[kCdbBytes] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

// A null framer is accepted here; output(), inputCore() and input() then answer ARGUMENTBAD.
BaseAPIEx_Sector::BaseAPIEx_Sector(CmdProtocal* framer, const DiskChannelSettings::Key& channelKey) {
    m_protocal.reset(framer);
    setChannelKey(channelKey);
    m_cryptParam.m_cipherWord = kChannelCipherWord;
    m_cryptParam.m_modeWord = kChannelModeWord;
}

BaseAPIEx_Sector::~BaseAPIEx_Sector() = default;

void BaseAPIEx_Sector::setChannelKey(const DiskChannelSettings::Key& channelKey) {
    // Without buffers the key stays empty and every channel command fails.
    if (!m_cryptParam.setKey(channelKey.data(), channelKey.size())) m_cryptParam.m_keyLen = 0;
    m_cryptParam.m_ivLen = 0;
}

uint32_t BaseAPIEx_Sector::output(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                  ProtocalParam_Sector* record, const CmdSet* request) {
    if (request == nullptr || record == nullptr || !m_protocal) return ARGUMENTBAD;
    std::lock_guard<std::recursive_mutex> lock(m_commandLock);
    record->m_writeFlag = 1;
    return exchange(Phase::Output, handle, settings, crypt, record, request, nullptr);
}

// The family's readLength() sets the count to ask for, wrapInto() builds the request frame, and a
// single transfer both sends that frame and collects the answer.
uint32_t BaseAPIEx_Sector::inputCore(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                     ProtocalParam_Sector* record, CmdSet* set, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr || record == nullptr || !m_protocal) return ARGUMENTBAD;
    std::lock_guard<std::recursive_mutex> lock(m_commandLock);
    record->m_writeFlag = 0;
    // Holds the count asked for until transfer() replaces it with the count received; the checks
    // on out and *outLen use the latter.
    uint64_t readLen = readLength(*record);
    // The answer lands in one frame buffer.
    if (readLen > FrameBuffer::size()) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Input, &ctx);
    if (rc != OK) return rc;
    FrameBuffer request;
    uint64_t requestLen = 0;
    rc = wrapInto(crypt, record, set, request, &requestLen);
    if (rc != OK) return rc;
    FrameBuffer received;
    if (!received.valid()) return HOST_MEMORY;
    rc = transfer(handle, &ctx, request.data(), requestLen, received, &readLen);
    if (rc != OK) return rc;
    // The disk has already been read at this point, so asking for the count first and the data
    // afterwards costs two reads.
    if (out == nullptr) {
        *outLen = readLen;
        return OK;
    }
    // With 512 bytes received and *outLen at 256, nothing is copied and *outLen stays 256; the
    // caller is not told the size needed.
    if (*outLen < readLen) return BUFFER_TOO_SMALL;
    if (readLen > 0) std::memcpy(out, received.data(), readLen);
    *outLen = readLen;
    return OK;
}

uint32_t BaseAPIEx_Sector::input(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                 const CmdControlParam* control, ProtocalParam_Sector* record, CmdSet* reply) {
    if (!m_protocal) return ARGUMENTBAD;
    std::lock_guard<std::recursive_mutex> lock(m_commandLock);
    FrameBuffer answer;
    if (!answer.valid()) return HOST_MEMORY;
    const bool reread = CmdControlParam_RereadWhileBusy(control);
    // Set once before the first read, so time spent in transfers counts as well as the pauses; the
    // steady clock ignores changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_rereadDeadlineMs);
    for (;;) {
        uint64_t answerLen = 0;
        uint32_t rc = answer.fill(FrameBuffer::size(), [&](uint8_t* out, uint64_t* outLen) {
            const uint32_t got = inputCore(handle, settings, crypt, record, reply, out, outLen);
            answerLen = *outLen;
            return got;
        });
        if (rc != OK) return rc;
        rc = m_protocal->unwrapCmd(crypt, record, answer.data(), answerLen, reply);
        // Without re-reading, DEV_SECTOR_AGAIN itself goes back to the caller after a single read.
        if (rc != DEV_SECTOR_AGAIN || !reread) return rc;
        // A disk that never stops asking must not hold the caller, or the
        // lock, for ever.
        if (std::chrono::steady_clock::now() >= deadline) return DEV_TIMEOUT;
        // The deadline is tested only after a read, so at least one read takes place. With 15000
        // ms and a 5 ms pause, at most about 3000 reads fit in.
        CommUtil_Sleep(kRereadPauseMs);
    }
}

uint32_t BaseAPIEx_Sector::command(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                   const CmdControlParam* control, ProtocalParam_Sector& copy, const CmdSet* request,
                                   CmdSet* reply) {
    std::lock_guard<std::recursive_mutex> lock(m_commandLock);
    copy.m_cdb = m_thirdPartyWrite;
    copy.m_cdbLen = kCdbBytes;
    const uint32_t rc = output(handle, settings, crypt, &copy, request);
    if (rc != OK) return rc;
    copy.m_cdb = m_thirdPartyRead;
    copy.m_cdbLen = kCdbBytes;
    // Runs only after the write has succeeded, so the write phase still sees the record values the
    // caller gave.
    prepareCommandRead(copy);
    return input(handle, settings, crypt, control, &copy, reply);
}
