/*
 * Talks to a disk that is running its loader, composing each command in a CmdSet_MEV and passing
 * it to the simple disk exchange. Commands without a reply go through write(); the handshake and
 * the serial number read set a reply length and use sendInput instead. initdevice must succeed
 * first, as its handshake is what tells a loader from another device. An image then travels from
 * updateDiskImages or downloadDiskImages through writeImages and downloadCOSFile in pieces, and
 * the switch to the user firmware comes last. The class keeps no state besides the exchange
 * pointer, so the order of calls is up to the caller.
 */
#include "APIs/DevAPI/disks/DevAPI_FPDiskLoader.h"

#include <cstring>

#include "APIs/DevAPI/disks/SecureDiskBlocks.h"
#include "Protocols/CmdSet_MEV.h"

namespace {

constexpr uint8_t kCmdHandshake = 0xC0;
constexpr uint8_t kCmdSwitchToUser = 0xC1;
constexpr uint8_t kCmdErase = 0xC3;
constexpr uint8_t kCmdReadFlash = 0xC4;
constexpr uint8_t kCmdWriteFlash = 0xC5;

// The disk family's vendor code, and the model text the loader answers.
constexpr uint8_t kHandshakeData[] = {0x04, 0x00, 'M', 'E', 'V', 0x00};
constexpr uint8_t kLoaderModel[] = {'V', '3', '7', '4'};
constexpr uint8_t kSwitchData[] = {0x00, 0x00, 0x00, 0x00};
// Same eight-byte layout as eraseFlashData builds, with address 0, but byte 6 is 02 where a sector
// erase has 00.
constexpr uint8_t kEraseUserData[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};

constexpr uint32_t kTopSectorAddress = 0x7F000;
constexpr uint32_t kSectorBytes = 0x1000;
constexpr uint32_t kLastLowSectorAddress = 0x20000;

// Addresses travel as 32 bits.
constexpr uint64_t kFlashSpace = 0x100000000ULL;

// Keeps the low 16 bits only. The largest count passed is kFlashPieceBytes, 32768, so a bigger
// piece size must stay below 65536.
void PutLE16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void PutLE32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// LE16 count, LE32 address: the data part of the flash reads and writes.
void CountAndAddress(uint8_t out[6], uint32_t count, uint32_t address) {
    // For the serial record, 32 bytes at 0x79000, the result is 20 00 00 90 07 00.
    PutLE16(out, count);
    PutLE32(out + 2, address);
}

bool FitsFlash(size_t address, size_t length) {
    // Subtracting from the space avoids a sum that could wrap, and the first test keeps the
    // subtraction from going below zero. At address 0xFFFFF000 a length of 0x1000 still fits and
    // 0x1001 does not. This is the limit of a 32-bit address, not the size of the disk's flash.
    return static_cast<uint64_t>(address) < kFlashSpace && static_cast<uint64_t>(length) <= kFlashSpace - address;
}

}  // namespace

uint32_t DevAPI_FPDiskLoader::getSupportedDevInfo(uint32_t* mask) {
    return secure_disk::StoreMask(mask, kSupportedDevInfo);
}

uint32_t DevAPI_FPDiskLoader::write(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                    const uint8_t* blockData, size_t blockLength, const uint8_t* payload,
                                    size_t payloadLength) {
    // Checked here for switchToUserCOS and clearUserCOS, which call straight in without a test of
    // their own.
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    CmdSet_MEV set;
    uint32_t rc = set.compose(cmd, blockData, blockLength, payload, payloadLength);
    if (rc != OK) return rc;
    ProtocalParam_SimpleDisk param;
    return m_exchange->sendOutput(handle, settings, nullptr, nullptr, &param, &set);
}

uint32_t DevAPI_FPDiskLoader::handshake(void* handle, const _cosDeviceContext* settings) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    CmdSet_MEV set;
    uint32_t rc = set.compose(kCmdHandshake, kHandshakeData, sizeof kHandshakeData, nullptr, 0);
    // The reply side is reset after composing and before the exchange; write() has no such step
    // because it reads no reply.
    if (rc == OK) rc = set.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_SimpleDisk param;
    param.m_readLen = sizeof kLoaderModel;
    rc = m_exchange->sendInput(handle, settings, nullptr, nullptr, &param, &set);
    if (rc != OK) return rc;
    // The length is compared first, so memcmp sees only a reply of exactly four bytes. A wrong
    // answer gives DEV_AUTH_FAIL, while a failed transfer keeps the exchange's own code.
    if (set.m_inDataLen != sizeof kLoaderModel || std::memcmp(set.m_inData, kLoaderModel, sizeof kLoaderModel) != 0) {
        return DEV_AUTH_FAIL;
    }
    return OK;
}

uint32_t DevAPI_FPDiskLoader::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                         size_t length) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    // The mutex is set up before the handshake, which is the first command sent to the disk.
    const uint32_t rc = m_exchange->initCommunicateMutex(deviceName, length);
    if (rc != OK) return rc;
    return handshake(handle, settings);
}

uint32_t DevAPI_FPDiskLoader::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                            _COSAPI_DevInfo* info) {
    // The loader keeps no private block.
    uint32_t rc = secure_disk::CheckInfoRequest(*this, m_exchange, this, mask, info);
    // A valid request without the serial bit ends here with OK and no command sent.
    if (rc != OK || (mask & 0x8) == 0) return rc;

    uint8_t data[6];
    CountAndAddress(data, kSerialRecordBytes, kSerialRecordAddress);
    CmdSet_MEV set;
    rc = set.compose(kCmdReadFlash, data, sizeof data, nullptr, 0);
    if (rc == OK) rc = set.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_SimpleDisk param;
    param.m_readLen = kSerialRecordBytes;
    rc = m_exchange->sendInput(handle, settings, nullptr, nullptr, &param, &set);
    if (rc != OK) return rc;

    // The received length goes along, so the parser works from what arrived and not from the 32
    // bytes asked for.
    return secure_disk::SerialFromBlock(set.m_inData, set.m_inDataLen, info->serialNumber);
}

uint32_t DevAPI_FPDiskLoader::eraseFlashData(void* handle, const _cosDeviceContext* settings, size_t address) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    // Length 0 tests the address alone. It is neither aligned nor rounded to a sector, so callers
    // pass sector starts.
    if (!FitsFlash(address, 0)) return ARGUMENTBAD;
    uint8_t data[8] = {};
    // The address sits in bytes 2..5 between zeros: 0x1F000 is sent as 00 00 00 F0 01 00 00 00.
    PutLE32(data + 2, static_cast<uint32_t>(address));
    return write(handle, settings, kCmdErase, data, sizeof data, nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::downloadCOSFile(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                              size_t length, size_t address) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    // A null image is accepted with length 0; the loop then never runs and the call returns OK.
    if (image == nullptr && length > 0) return ARGUMENTBAD;
    if (!FitsFlash(address, length)) return ARGUMENTBAD;
    // An image of 70000 bytes goes out as 32768, 32768 and 4464 bytes. FitsFlash has already
    // covered the whole range, so address + offset cannot pass 32 bits. A failure stops the loop
    // and leaves the earlier pieces written.
    for (size_t offset = 0; offset < length; offset += kFlashPieceBytes) {
        const size_t piece = length - offset < kFlashPieceBytes ? length - offset : kFlashPieceBytes;
        uint8_t data[6];
        CountAndAddress(data, static_cast<uint32_t>(piece), static_cast<uint32_t>(address + offset));
        const uint32_t rc = write(handle, settings, kCmdWriteFlash, data, sizeof data, image + offset, piece);
        if (rc != OK) return rc;
    }
    return OK;
}

uint32_t DevAPI_FPDiskLoader::switchToUserCOS(void* handle, const _cosDeviceContext* settings) {
    return write(handle, settings, kCmdSwitchToUser, kSwitchData, sizeof kSwitchData, nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::clearUserCOS(void* handle, const _cosDeviceContext* settings) {
    return write(handle, settings, kCmdErase, kEraseUserData, sizeof kEraseUserData, nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return clearUserCOS(handle, settings);
}

uint32_t DevAPI_FPDiskLoader::downloadCOS(void*, const _cosDeviceContext*, const uint8_t*, size_t,
                                          COSAPI_ProgressCallback, void*) {
    return ARGUMENTBAD;
}

uint32_t DevAPI_FPDiskLoader::updateCOS(void*, const _cosDeviceContext*, const uint8_t*, size_t,
                                        COSAPI_ProgressCallback, void*, int) {
    return ARGUMENTBAD;
}

uint32_t DevAPI_FPDiskLoader::writeImages(void* handle, const _cosDeviceContext* settings,
                                          const DiskLoaderImage* images, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The images go out in array order. If one fails, the switch below is not sent, so the
        // disk is not told to start a half-written firmware.
        const uint32_t rc = downloadCOSFile(handle, settings, images[i].data, images[i].length, images[i].address);
        if (rc != OK) return rc;
    }
    return switchToUserCOS(handle, settings);
}

uint32_t DevAPI_FPDiskLoader::updateDiskImages(void* handle, const _cosDeviceContext* settings,
                                               const DiskLoaderImage& first, const DiskLoaderImage& second,
                                               int tag) {
    const DiskLoaderImage images[] = {first, second};
    for (const DiskLoaderImage& image : images) {
        // Checked before the first erase, so a bad image leaves the flash whole.
        if (image.data == nullptr || !FitsFlash(image.address, image.length)) return ARGUMENTBAD;
    }
    // Like the image checks, this must come before the first erase.
    if (tag != COS_TARGET_DISK) return ARGUMENTBAD;
    uint32_t rc = eraseFlashData(handle, settings, kTopSectorAddress);
    // The last address is included, so the loop erases 33 sectors, 0x0 to 0x20000, besides the top
    // one. None of them starts at 0x79000, where the serial record is read; widening the range
    // must keep clear of it. The first failed erase ends the loop, and nothing is written.
    for (uint32_t address = 0; rc == OK && address <= kLastLowSectorAddress; address += kSectorBytes) {
        rc = eraseFlashData(handle, settings, address);
    }
    if (rc != OK) return rc;
    return writeImages(handle, settings, images, 2);
}

uint32_t DevAPI_FPDiskLoader::downloadDiskImages(void* handle, const _cosDeviceContext* settings,
                                                 const DiskLoaderImage& first, const DiskLoaderImage& second,
                                                 const DiskLoaderImage& third) {
    const DiskLoaderImage images[] = {first, second, third};
    for (const DiskLoaderImage& image : images) {
        // All three are checked before the first write, so a bad third image does not leave the
        // first two in flash. Null data is refused here even with length 0, which downloadCOSFile
        // alone would accept.
        if (image.data == nullptr || !FitsFlash(image.address, image.length)) return ARGUMENTBAD;
    }
    return writeImages(handle, settings, images, 3);
}
