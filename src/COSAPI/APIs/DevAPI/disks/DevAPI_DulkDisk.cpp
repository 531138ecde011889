/*
 * Drives a disk through fixed command blocks and one-byte commands, both sent by m_blocks.
 * initdevice sets the order: communication mutex, random read, authentication under a key made
 * from that random, then the block that opens the channel; uninitdevice sends the closing block if
 * the opening one succeeded. The two tags written during authentication are shared by all objects
 * and guarded by one mutex.
 */
#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/SettingsFirstUse.h"

namespace {

constexpr uint8_t kCmdVersion = 0x7F;
constexpr uint8_t kCmdSerial = 0x7E;
constexpr uint8_t kCmdFormat = 0x55;
constexpr uint32_t kGroupSerial = 0x8;
constexpr uint32_t kGroupState = 0x10;

// The Dulk blocks carry 01 at byte 8 and 4F at byte 14.
constexpr uint8_t kRandomRead[secure_disk::kCdbBytes] = {0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
constexpr uint8_t kAuthWrite[secure_disk::kCdbBytes] = {0x3B, 0x07, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
constexpr uint8_t kInfoRead[secure_disk::kCdbBytes] = {0x3C, 0x05, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
// Differs from the three blocks above: byte 8 is 0 and the 01 sits at byte 13, while 4F stays at
// byte 14.
constexpr uint8_t kChannelWrite[secure_disk::kCdbBytes] = {0x3B, 0x03, 0x05, 0, 0, 0, 0, 0,
                                                           0,    0,    0,    0, 0, 0x01, 0x4F, 0x00};
// The random bytes start after two leading reply bytes that genRandom skips.
constexpr size_t kRandomAt = 2;
constexpr size_t kVendorTagAt = 33;
constexpr uint8_t kTagSeparator = 0x0B;
// The texts start at bytes 4, 12 and 28 of the record, which leaves 8, 16 and 20 bytes for them
// before byte 48.
constexpr size_t kInfoRecordBytes = 48;
// Cipher and mode words of the disks' AES-256-ECB channel.
constexpr uint32_t kAesCipherWord = 2;
constexpr uint32_t kEcbModeWord = 1;

// A tag's characters, without the literal's NUL.
template <size_t N>
constexpr std::array<char, N> FromText(const char* text) {
    // Zero-filled first, so a text shorter than N is padded with zeros; a longer one is cut at N.
    // The result has no terminator of its own when the text fills it.
    std::array<char, N> tag{};
    for (size_t i = 0; i < N && text[i] != '\0'; ++i) tag[i] = text[i];
    return tag;
}

// Held in place: a tag is never copied to memory that is freed unwiped.
struct Tags {
    // Guards both tags together, so a writer can replace them as a pair and devAuth can read them
    // as a pair.
    std::mutex lock;
    std::array<char, DevAPI_DulkDisk::kPlatformTagChars> platform = FromText<DevAPI_DulkDisk::kPlatformTagChars>(
        DevAPI_DulkDisk::kDefaultPlatformTag);
    std::array<char, DevAPI_DulkDisk::kVendorTagChars> vendor = FromText<DevAPI_DulkDisk::kVendorTagChars>(
        DevAPI_DulkDisk::kDefaultVendorTag);
};

Tags& tags() {
    static Tags t;
    return t;
}

// The member pointer selects which tag is copied. The memory is obtained before the lock is taken,
// and a null result means there was none. The copy holds exactly N characters with no terminator,
// so callers must use the known tag length.
template <size_t N>
commcrypto::WipedBytes Copy(const std::array<char, N> Tags::*tag) {
    settings_first_use::ensure();
    commcrypto::WipedBytes copy = commcrypto::NewWipedBytes(N);
    if (copy == nullptr) return copy;
    std::lock_guard<std::mutex> guard(tags().lock);
    std::memcpy(copy.get(), (tags().*tag).data(), N);
    return copy;
}

}  // namespace

// The allocation does not throw; on failure m_private stays null, and ready() hands that pointer
// to secure_disk::Ready with the exchange.
DevAPI_DulkDisk::DevAPI_DulkDisk(BaseAPIEx_Dulk* exchange)
    : m_blocks(exchange), m_private(new (std::nothrow) uint8_t(0)) {}

bool DevAPI_DulkDisk::setAuthTags(std::string_view platform, std::string_view vendor) {
    // Both lengths are checked before anything is written, so either both tags change or neither
    // does.
    if (platform.size() != kPlatformTagChars || vendor.size() != kVendorTagChars) return false;
    settings_first_use::ensure();
    std::lock_guard<std::mutex> guard(tags().lock);
    std::memcpy(tags().platform.data(), platform.data(), kPlatformTagChars);
    std::memcpy(tags().vendor.data(), vendor.data(), kVendorTagChars);
    return true;
}

commcrypto::WipedBytes DevAPI_DulkDisk::authPlatformTag() { return Copy(&Tags::platform); }

commcrypto::WipedBytes DevAPI_DulkDisk::authVendorTag() { return Copy(&Tags::vendor); }

// The defaults must have exactly the tag lengths, because setAuthTags changes nothing otherwise
// and its result is not looked at here.
void DevAPI_DulkDisk::restoreAuthTags() { setAuthTags(kDefaultPlatformTag, kDefaultVendorTag); }

uint32_t DevAPI_DulkDisk::ready() const {
    return secure_disk::Ready(m_blocks.exchange(), m_private.get());
}

uint32_t DevAPI_DulkDisk::getSupportedDevInfo(uint32_t* mask) {
    return secure_disk::StoreMask(mask, kSupportedDevInfo);
}

// The state group is read before the serial group, and the first failure ends the call, so a
// failed serial read leaves a state word already filled in.
uint32_t DevAPI_DulkDisk::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                        _COSAPI_DevInfo* info) {
    uint32_t rc = secure_disk::CheckInfoRequest(*this, m_blocks.exchange(), m_private.get(), mask, info);
    if (rc != OK) return rc;
    if ((mask & kGroupState) != 0) {
        CmdSet_Morvek reply;
        rc = m_blocks.command(handle, settings, kCmdVersion, nullptr, 0, m_blocks.channel(), reply);
        if (rc != OK) return rc;
        // The reply need not end in NUL: strnlen stops at the first NUL or at the received length.
        const std::string text(reinterpret_cast<const char*>(reply.m_inData),
                               strnlen(reinterpret_cast<const char*>(reply.m_inData), reply.m_inDataLen));
        const size_t p = text.find("-v");
        // The version needs four characters after "-v" (1.23).
        if (p == std::string::npos || text.size() < p + 6) return RECEIVE_DATA_INVALID;
        // For a text ending in "-v1.23" the digits become the bytes 01 00 02 03; the character at
        // p + 3, the dot, is skipped. The bytes are copied in memory order, so a little-endian
        // host reads the word as 0x03020001.
        const uint8_t word[4] = {static_cast<uint8_t>(text[p + 2] - 0x30), 0, static_cast<uint8_t>(text[p + 4] - 0x30),
                                 static_cast<uint8_t>(text[p + 5] - 0x30)};
        std::memcpy(&info->stateWord, word, sizeof word);
    }
    if ((mask & kGroupSerial) != 0) {
        CmdSet_Morvek reply;
        rc = m_blocks.command(handle, settings, kCmdSerial, nullptr, 0, m_blocks.channel(), reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen > sizeof info->serialNumber) return BUFFER_TOO_SMALL;
        // Clearing first leaves zeros after a serial number shorter than the field. One that fills
        // the field has no terminator.
        std::memset(info->serialNumber, 0, sizeof info->serialNumber);
        if (reply.m_inDataLen > 0) std::memcpy(info->serialNumber, reply.m_inData, reply.m_inDataLen);
    }
    return OK;
}

// The three unnamed arguments are part of the signature but have no effect: the format command is
// sent without data, under the channel's parameters.
uint32_t DevAPI_DulkDisk::formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t, const uint8_t*,
                                       size_t) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    CmdSet_Morvek reply;
    return m_blocks.command(handle, settings, kCmdFormat, nullptr, 0, m_blocks.channel(), reply);
}

uint32_t DevAPI_DulkDisk::genRandom(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    CmdSet_Morvek reply;
    // The disk is read before out and *length are looked at, so a length query or a buffer that is
    // too small still costs a read and drops the bytes it brought. The next call reads again.
    rc = m_blocks.read(handle, settings, kRandomRead, secure_disk::kBlockBytes, reply);
    if (rc != OK) return rc;
    if (out == nullptr) {
        *length = kRandomBytes;
        return OK;
    }
    if (*length < kRandomBytes) return BUFFER_TOO_SMALL;
    // The reply must hold the two skipped bytes as well as the random ones.
    if (reply.m_inDataLen < kRandomAt + kRandomBytes) return RECEIVE_DATA_INVALID;
    std::memcpy(out, reply.m_inData + kRandomAt, kRandomBytes);
    *length = kRandomBytes;
    return OK;
}

// Writes one zero-filled block holding the platform tag from byte 0, a separator at byte 32 and
// the vendor tag from byte 33. The block goes out with the caller's key in a local parameter
// object, so the channel's own parameters are not changed.
uint32_t DevAPI_DulkDisk::devAuth(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                  size_t keyLength) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (key == nullptr || keyLength == 0) return ARGUMENTBAD;
    uint8_t block[secure_disk::kBlockBytes] = {};
    {
        // This scope ends before the write, so the lock is not held during disk traffic. Both tags
        // are copied under one hold and therefore belong together.
        settings_first_use::ensure();
        std::lock_guard<std::mutex> guard(tags().lock);
        std::memcpy(block, tags().platform.data(), tags().platform.size());
        std::memcpy(block + kVendorTagAt, tags().vendor.data(), tags().vendor.size());
    }
    block[32] = kTagSeparator;
    CmdCryptParam crypt;
    if (!crypt.allocateBuffers()) return HOST_MEMORY;
    if (!crypt.setKey(key, keyLength)) return ARGUMENTBAD;
    crypt.m_cipherWord = kAesCipherWord;
    crypt.m_modeWord = kEcbModeWord;
    // The result is kept in rc so that the tags can be wiped from the stack before returning,
    // whether or not the write succeeded.
    rc = m_blocks.write(handle, settings, kAuthWrite, block, sizeof block, &crypt);
    OPENSSL_cleanse(block, sizeof block);
    return rc;
}

uint32_t DevAPI_DulkDisk::getDiskInfo(void* handle, const _cosDeviceContext* settings, _Dulk_DiskInfo* info) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    CmdSet_Morvek reply;
    rc = m_blocks.read(handle, settings, kInfoRead, secure_disk::kBlockBytes, reply, m_blocks.channel());
    if (rc != OK) return rc;
    if (reply.m_inDataLen < kInfoRecordBytes) return RECEIVE_DATA_INVALID;
    const uint8_t* b = reply.m_inData;
    // Low byte first: 34 12 gives 0x1234.
    info->firstWord = static_cast<uint16_t>(b[0] | b[1] << 8);
    info->secondWord = static_cast<uint16_t>(b[2] | b[3] << 8);
    std::memset(info->firstText, 0, sizeof info->firstText);
    std::memset(info->secondText, 0, sizeof info->secondText);
    std::memset(info->thirdText, 0, sizeof info->thirdText);
    // Copying one byte less than each field keeps the last zero from the clearing above, so the
    // texts are always terminated.
    std::memcpy(info->firstText, b + 4, sizeof info->firstText - 1);
    std::memcpy(info->secondText, b + 12, sizeof info->secondText - 1);
    std::memcpy(info->thirdText, b + 28, sizeof info->thirdText - 1);
    return OK;
}

// Opening and closing use the same command block and differ only in the first two data bytes: AA
// 55 opens, 55 AA closes, and the rest of the block is zero.
uint32_t DevAPI_DulkDisk::channelBlock(void* handle, const _cosDeviceContext* settings, bool open) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    uint8_t block[secure_disk::kBlockBytes] = {};
    block[0] = open ? 0xAA : 0x55;
    block[1] = open ? 0x55 : 0xAA;
    return m_blocks.write(handle, settings, kChannelWrite, block, sizeof block, m_blocks.channel());
}

uint32_t DevAPI_DulkDisk::connectThirdParty(void* handle, const _cosDeviceContext* settings) {
    return channelBlock(handle, settings, true);
}

uint32_t DevAPI_DulkDisk::disconnectThirdParty(void* handle, const _cosDeviceContext* settings) {
    return channelBlock(handle, settings, false);
}

uint32_t DevAPI_DulkDisk::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                     size_t length) {
    // Checked here because the next line uses the exchange directly; the full readiness check
    // comes only with genRandom.
    if (m_blocks.exchange() == nullptr) return BASEAPI_INVALID;
    uint32_t rc = m_blocks.exchange()->initCommunicateMutex(deviceName, length);
    if (rc != OK) return rc;
    uint8_t key[kRandomBytes];
    size_t keyLength = sizeof key;
    // The random just read becomes the authentication key, so this must come right before devAuth.
    // keyLength goes in as the buffer size, which genRandom requires to be at least kRandomBytes.
    rc = genRandom(handle, settings, key, &keyLength);
    if (rc != OK) return rc;
    // The last random byte is key byte 0.
    CommUtil_ReverseData(key, sizeof key);
    rc = devAuth(handle, settings, key, sizeof key);
    OPENSSL_cleanse(key, sizeof key);
    // Whatever stopped devAuth, the caller sees this one code; failures of the other steps keep
    // their own.
    if (rc != OK) return DEV_AUTH_FAIL;
    rc = connectThirdParty(handle, settings);
    // Set only when the opening block was accepted, so uninitdevice does not close a channel that
    // never opened.
    if (rc == OK) m_channelOpen = true;
    return rc;
}

uint32_t DevAPI_DulkDisk::uninitdevice(void* handle, const _cosDeviceContext* settings) {
    if (m_channelOpen) {
        disconnectThirdParty(handle, settings);  // the disk closes it on its own when unplugged
        // Cleared whatever the closing write returned, so a second call does not send the block
        // again. The base class clean-up runs in either case and gives the result.
        m_channelOpen = false;
    }
    return DevAPI::uninitdevice(handle, settings);
}
