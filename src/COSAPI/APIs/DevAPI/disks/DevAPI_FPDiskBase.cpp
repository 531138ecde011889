/*
 * Drives a fingerprint disk through m_blocks, which carries both the one-byte commands and the
 * block reads and writes. A session starts in initdevice, which sets up the communication mutex,
 * opens the disk channel and waits; uninitdevice closes the channel again if m_channelOpen says it
 * is open. The operations in between check the exchange and the private block first, then hand the
 * work to m_blocks and return its result code unchanged. The constructor settles once whether
 * m_crypt is null, and commands, channel writes, the loader switch and host authentication pass it
 * on.
 */
#include "APIs/DevAPI/disks/DevAPI_FPDiskBase.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr uint8_t kCmdVersion = 0x7F;
constexpr uint8_t kCmdDiskInfo = 0x7E;
constexpr uint8_t kCmdFormat = 0x55;

// Bits of the information mask. Together they make the base's kSupportedDevInfo: 0x8 + 0x10 +
// 0x8000 + 0x10000 + 0x80000 = 0x98018. A new group needs its bit there too.
constexpr uint32_t kGroupSerial = 0x8;
constexpr uint32_t kGroupState = 0x10;
constexpr uint32_t kGroupVersion = 0x8000;
constexpr uint32_t kGroupDiskInfo = 0x10000;
constexpr uint32_t kGroupLabel = 0x80000;

// Bytes not listed are zero, since the array is filled up to kCdbBytes.
constexpr uint8_t kStateRead[secure_disk::kCdbBytes] = {0x3C, 0x05, 0x01};
constexpr uint8_t kChannelWrite[secure_disk::kCdbBytes] = {0x3B, 0x03, 0x05, 0, 0, 0, 0, 0,
                                                           0,    0,    0,    0, 0, 0x01, 0x4F, 0x00};
constexpr uint8_t kChannelOpen[2] = {0xAA, 0x55};
constexpr uint8_t kChannelClose[2] = {0x55, 0xAA};
constexpr size_t kLabelAt = 4;
constexpr size_t kLabelChars = 24;

}  // namespace

// Members are built in the order the class declares them, so m_blocks exists before m_crypt asks
// it for its channel; keep m_blocks declared first. The nothrow allocations leave a null pointer
// when memory is short, and for m_private it is ready() that reports this later, as the
// constructor cannot return a code.
DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_DulkZQ* exchange, bool useCryptParam)
    : m_blocks(exchange),
      m_simpleDisk(new (std::nothrow) BaseAPIEx_SimpleDisk),
      m_private(new (std::nothrow) uint8_t(0)),
      m_crypt(useCryptParam ? m_blocks.channel() : nullptr) {}

uint32_t DevAPI_FPDiskBase::ready() const {
    return secure_disk::Ready(m_blocks.exchange(), m_private.get());
}

uint32_t DevAPI_FPDiskBase::getSupportedDevInfo(uint32_t* mask) {
    return secure_disk::StoreMask(mask, kSupportedDevInfo);
}

// The constant here is the type 3 one, 0x18018, which hides the base's. The override is needed
// because the base method is bound to the base's constant and would still offer the label bit
// 0x80000.
uint32_t DevAPI_FPDiskType3::getSupportedDevInfo(uint32_t* mask) {
    return secure_disk::StoreMask(mask, kSupportedDevInfo);
}

uint32_t DevAPI_FPDiskBase::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                          _COSAPI_DevInfo* info) {
    uint32_t rc = secure_disk::CheckInfoRequest(*this, m_blocks.exchange(), m_private.get(), mask, info);
    if (rc != OK) return rc;

    // Groups are read in a fixed order and the first failure ends the call, so fields filled by
    // earlier groups keep their new values even when an error is returned.
    if ((mask & kGroupSerial) != 0) {
        rc = m_blocks.readSerial(handle, settings, info->serialNumber);
        if (rc != OK) return rc;
    }
    // State word and label lie in the same block, so asking for both costs one read.
    if ((mask & (kGroupState | kGroupLabel)) != 0) {
        CmdSet_Morvek reply;
        rc = m_blocks.read(handle, settings, kStateRead, secure_disk::kBlockBytes, reply);
        if (rc != OK) return rc;
        // The label ends at byte 4 + 2 * 24 = 52. A shorter reply is refused even when only the
        // state word is wanted.
        if (reply.m_inDataLen < kLabelAt + 2 * kLabelChars) return RECEIVE_DATA_INVALID;
        const uint8_t* block = reply.m_inData;
        if ((mask & kGroupState) != 0) {
            // Little-endian: bytes 01 02 03 04 give 0x04030201. The top byte is widened to
            // unsigned before the shift, because a value of 0x80 or more shifted by 24 would not
            // fit a signed int.
            info->stateWord = block[0] | block[1] << 8 | block[2] << 16 | static_cast<uint32_t>(block[3]) << 24;
        }
        if ((mask & kGroupLabel) != 0) {
            std::memset(info->deviceLabel, 0, sizeof info->deviceLabel);
            // The low byte of each UTF-16LE character.
            for (size_t i = 0; i < kLabelChars; ++i) info->deviceLabel[i] = static_cast<char>(block[kLabelAt + 2 * i]);
        }
    }
    if ((mask & kGroupVersion) != 0) {
        CmdSet_Morvek reply;
        rc = m_blocks.command(handle, settings, kCmdVersion, nullptr, 0, m_crypt, reply);
        if (rc != OK) return rc;
        // The version must end with a NUL inside the received bytes; the search stops at the
        // reply's length, so an unterminated text is an error and not read past.
        const void* end = std::memchr(reply.m_inData, 0, reply.m_inDataLen);
        if (end == nullptr) return RECEIVE_DATA_INVALID;
        const size_t chars = static_cast<const uint8_t*>(end) - reply.m_inData;
        // The copy takes the NUL as well: 127 characters fill the 128 bytes exactly, 128
        // characters are refused.
        if (chars >= kVersionBytes) return RECEIVE_DATA_INVALID;
        std::memcpy(info->firmwareVersion, reply.m_inData, chars + 1);
    }
    if ((mask & kGroupDiskInfo) != 0) {
        CmdSet_Morvek reply;
        rc = m_blocks.command(handle, settings, kCmdDiskInfo, nullptr, 0, m_crypt, reply);
        if (rc != OK) return rc;
        // Checked before the field is cleared, so an oversized reply leaves diskInfo as it was. An
        // empty reply is accepted and gives all zeros.
        if (reply.m_inDataLen > kInfoDataMaxBytes) return BUFFER_TOO_SMALL;
        std::memset(info->diskInfo, 0, sizeof info->diskInfo);
        if (reply.m_inDataLen > 0) std::memcpy(info->diskInfo, reply.m_inData, reply.m_inDataLen);
    }
    return OK;
}

// The option and the data are ignored; the format command goes out without a payload.
uint32_t DevAPI_FPDiskBase::formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t, const uint8_t*,
                                         size_t) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    CmdSet_Morvek reply;
    return m_blocks.command(handle, settings, kCmdFormat, nullptr, 0, m_crypt, reply);
}

// Sends the same command as formatDevice, and since that call is virtual, a subclass that
// overrides formatDevice changes shuffle too.
uint32_t DevAPI_FPDiskBase::shuffle(void* handle, const _cosDeviceContext* settings) {
    return formatDevice(handle, settings, 0, nullptr, 0);
}

uint32_t DevAPI_FPDiskBase::channelBlock(void* handle, const _cosDeviceContext* settings, bool open) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    // A full block is sent, zero after its first two bytes: AA 55 opens the channel, 55 AA closes
    // it. One sizeof serves both patterns, so they must stay equally long.
    uint8_t block[secure_disk::kBlockBytes] = {};
    std::memcpy(block, open ? kChannelOpen : kChannelClose, sizeof kChannelOpen);
    return m_blocks.write(handle, settings, kChannelWrite, block, sizeof block, m_crypt);
}

uint32_t DevAPI_FPDiskBase::connectThirdParty(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = channelBlock(handle, settings, true);
    // The flag follows the disk only after a successful write; a failed open or close leaves it
    // unchanged.
    if (rc == OK) m_channelOpen = true;
    return rc;
}

uint32_t DevAPI_FPDiskBase::disconnectThirdParty(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = channelBlock(handle, settings, false);
    if (rc == OK) m_channelOpen = false;
    return rc;
}

uint32_t DevAPI_FPDiskBase::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                       size_t length) {
    // The exchange is used here before ready() has run, so it needs its own null check. ready()
    // follows inside channelBlock.
    if (m_blocks.exchange() == nullptr) return BASEAPI_INVALID;
    const uint32_t rc = m_blocks.exchange()->initCommunicateMutex(deviceName, length);
    if (rc != OK) return rc;
    return openChannel(handle, settings, kChannelSettleMs);
}

uint32_t DevAPI_FPDiskBase::openChannel(void* handle, const _cosDeviceContext* settings, uint32_t settleMs) {
    const uint32_t rc = connectThirdParty(handle, settings);
    if (rc != OK) return rc;
    // Blocks the calling thread, and only after a successful open. With kChannelSettleMs a
    // successful initdevice takes at least 1.1 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    return OK;
}

uint32_t DevAPI_FPDiskBase::uninitdevice(void* handle, const _cosDeviceContext* settings) {
    if (m_channelOpen) {
        // The result is dropped so that a disk already gone cannot stop the base class from
        // finishing. The flag is then cleared by hand, because a failed disconnect leaves it set.
        disconnectThirdParty(handle, settings);  // the disk closes it on its own when unplugged
        m_channelOpen = false;
    }
    return DevAPI::uninitdevice(handle, settings);
}

uint32_t DevAPI_FPDiskBase::clearCOS(void* handle, const _cosDeviceContext* settings) {
    // Nothing is erased by a command of this class; the disk is sent to its loader, where
    // DevAPI_FPDiskLoader has the erase commands.
    return diskToLoader(handle, settings);
}

uint32_t DevAPI_FPDiskBase::diskToLoader(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.diskToLoader(handle, settings, m_crypt);
}

uint32_t DevAPI_FPDiskBase::getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                         size_t* length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    // Unlike the authentication calls below, the challenge is requested without m_crypt; the ISO
    // reads and writes do the same.
    return m_blocks.getChallenge(handle, settings, out, length);
}

uint32_t DevAPI_FPDiskBase::externalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.externalAuth(handle, settings, keyIndex, m_crypt);
}

uint32_t DevAPI_FPDiskBase::innerExternalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex,
                                              const uint8_t* data, size_t length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    // Differs from externalAuth in that the caller supplies the data along with the key index.
    return m_blocks.innerExternalAuth(handle, settings, keyIndex, data, length, m_crypt);
}

uint32_t DevAPI_FPDiskBase::writeISO(void* handle, const _cosDeviceContext* settings, size_t offset,
                                     const uint8_t* data, size_t length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.writeISO(handle, settings, offset, data, length);
}

uint32_t DevAPI_FPDiskBase::readISO(void* handle, const _cosDeviceContext* settings, size_t offset, uint8_t* out,
                                    size_t* length) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return m_blocks.readISO(handle, settings, offset, out, length);
}
