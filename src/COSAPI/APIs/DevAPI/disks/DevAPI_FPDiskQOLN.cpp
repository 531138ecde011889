/*
 * Runs the management operations of one disk type by checking that the object is ready and then
 * handing the work to the shared block helper m_blocks. Two paths are built here: the loader
 * switch, which sends a 128-byte guard block as one framed command, and the firmware download,
 * which walks an image record by record and sends each under m_crypt. The guard block is one
 * process-wide setting, read and replaced under a mutex. A download stops at the first record that
 * fails, and the records sent before it are not undone.
 */
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "DeviceIo/CommUtility/SettingsFirstUse.h"
#include "Protocols/CmdControlParam.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/RecvParser_Morvek.h"
#include "Protocols/SectorFrame.h"

namespace {

constexpr uint8_t kCmdModuleLoader = 0x7A;
constexpr size_t kRecordHeadBytes = 8;
// Positions of the state and status bytes in the raw reply to a download record.
constexpr size_t kReplyStateAt = 3;
constexpr size_t kReplyStatusAt = 5;

struct Guard {
    std::mutex lock;
    DevAPI_FPDiskQOLN::GuardBlock value = DevAPI_FPDiskQOLN::kDefaultGuardBlock;
};

// Built on first use, when it copies kDefaultGuardBlock; the first call must therefore come after
// this file's static objects are initialised.
Guard& guard() {
    static Guard g;
    return g;
}

DevAPI_FPDiskQOLN::GuardBlock DevelopmentGuard() {
    // Development value; a deployment sets the block its disks expect.
    DevAPI_FPDiskQOLN::GuardBlock block{};
    // The cast keeps the low byte: i = 1 gives 0xA5 ^ 0x1D = 0xB8, and i = 9 gives 0xA5 ^ 0x105 =
    // 0x1A0, stored as 0xA0.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));
    return block;
}

// The body length of the record at offset, or false when the record does
// not lie wholly inside the image.
bool RecordLength(const uint8_t* image, size_t length, size_t offset, size_t* recordLength) {
    // Callers keep offset below length, so the subtraction cannot wrap. Comparing what is left,
    // instead of adding to offset, keeps the check free of overflow.
    if (length - offset < kRecordHeadBytes) return false;
    const size_t body = static_cast<size_t>(image[offset + 6]) << 8 | image[offset + 7];
    if (length - offset - kRecordHeadBytes < body) return false;
    *recordLength = kRecordHeadBytes + body;
    return true;
}

}  // namespace

const DevAPI_FPDiskQOLN::GuardBlock DevAPI_FPDiskQOLN::kDefaultGuardBlock = DevelopmentGuard();

DevAPI_FPDiskQOLN::GuardBlock DevAPI_FPDiskQOLN::guardBlock() {
    // Runs before the mutex is taken, because std::mutex is not recursive and a guard-block call
    // made from inside it would otherwise lock twice.
    settings_first_use::ensure();
    std::lock_guard<std::mutex> lock(guard().lock);
    return guard().value;
}

void DevAPI_FPDiskQOLN::setGuardBlock(const GuardBlock& block) {
    settings_first_use::ensure();
    std::lock_guard<std::mutex> lock(guard().lock);
    guard().value = block;
}

uint32_t DevAPI_FPDiskQOLN::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t*, size_t) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return openChannel(handle, settings, kChannelSettleMs);
}

uint32_t DevAPI_FPDiskQOLN::shuffle(void*, const _cosDeviceContext*) { return NOT_SUPPORTED; }

uint32_t DevAPI_FPDiskQOLN::writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                                    size_t length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.writeSN(handle, settings, serialNumber, length);
}

uint32_t DevAPI_FPDiskQOLN::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t, uintptr_t,
                                     int tag) {
    // The target is checked before readiness, so a wrong tag gives ARGUMENTBAD even without an
    // exchange object.
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return fpModuleToLoader(handle, settings);
}

uint32_t DevAPI_FPDiskQOLN::fpModuleToLoader(void* handle, const _cosDeviceContext* settings) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    // Works on a copy, so the mutex is not held during the disk exchange and a concurrent
    // setGuardBlock cannot alter the bytes being sent.
    const GuardBlock block = guardBlock();
    CmdSet_Morvek reply;
    rc = m_blocks.command(handle, settings, kCmdModuleLoader, block.data(), block.size(), m_crypt, reply);
    // Only an accepted switch is followed by the pause, which blocks the calling thread; a failure
    // returns at once.
    if (rc == OK) std::this_thread::sleep_for(std::chrono::milliseconds(kModuleLoaderPauseMs));
    return rc;
}

uint32_t DevAPI_FPDiskQOLN::updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                      size_t length, COSAPI_ProgressCallback callback, void* callbackData, int tag) {
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return updateFPModuleCOS(handle, settings, image, length, callback, callbackData);
}

uint32_t DevAPI_FPDiskQOLN::updateFPModuleCOS(void* handle, const _cosDeviceContext* settings,
                                              const uint8_t* image, size_t length,
                                              COSAPI_ProgressCallback callback, void* callbackData) {
    if (length == 0 || image == nullptr || m_blocks.exchange() == nullptr) return BASEAPI_INVALID;
    // Each record goes out as one stream sector: one the sector cannot hold
    // is refused here, before the records ahead of it leave.
    for (size_t offset = 0, record = 0; offset < length; offset += record) {
        // A record is at least 8 bytes, so the walk always advances, and it can only end exactly
        // at length. In a 40-byte image, body lengths 8 and 16 give records at 0 and 16, ending at
        // 40.
        if (!RecordLength(image, length, offset, &record)) return ARGUMENTBAD;
        if (record > SectorFrame::kMaxStreamBody) return DATA_LEN_ERROR;
    }
    size_t record = 0;
    for (size_t offset = 0; offset < length; offset += record) {
        // The result can be ignored because the first pass accepted the same offsets; the image
        // must stay unchanged during the call.
        RecordLength(image, length, offset, &record);
        if (callback != nullptr) {
            // Progress is reported before the record is sent: offset 16 of 40 gives 40, and 100 is
            // reported only after the last record succeeds.
            const double percent = static_cast<double>(offset) / static_cast<double>(length) * 100.0;
            callback(callbackData, static_cast<unsigned long>(percent > 100.0 ? 100.0 : percent));
        }
        CmdSet_BinStream request;
        uint32_t rc = request.compose(image + offset, record);
        CmdSet_BinStream reply;
        if (rc == OK) rc = reply.resetInData();
        if (rc != OK) return rc;
        ProtocalParam_Dulk param;
        const CmdControlParam reread{};
        rc = m_blocks.exchange()->sendCommand(handle, settings, m_crypt, &reread, &param, &request, &reply);
        if (rc != OK) return rc;
        // The status byte at index 5 is read next, so at least 6 bytes must have arrived.
        if (reply.m_inDataLen <= kReplyStatusAt) return RECEIVE_DATA_INVALID;
        rc = RecvParser_Morvek::receiveData2COSRet(reply.m_inData[kReplyStateAt], reply.m_inData[kReplyStatusAt]);
        if (rc != OK) return rc;
    }
    if (callback != nullptr) callback(callbackData, 100);
    return OK;
}
