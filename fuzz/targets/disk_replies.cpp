// A hostile secure disk: the device management of the fingerprint disks,
// the Dulk-line disks, the Safe disks, the QOLN disk's module download and
// the loader runs its real block reads and channel commands through the
// real sector exchanges, and every answer comes from the input. The first
// byte picks the operation; the serial block reader is also fed directly.
// Each answer is a raw block, or an answer sector built here from its state,
// status and data (plain, or under the exchange's own channel key), so that
// the fuzzer works on what the parsers read. Broken sectors are the sector
// targets' part.
//
// Beyond "no crash": every text ends with a NUL inside its field, a refused
// group leaves the caller's record as it was, a block read hands over no
// more than arrived, and a module image with a record that runs past its
// end or is longer than one sector carries is refused before anything is
// sent.
#include <cstdint>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SimpleDisk.h"
#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskBase.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskLoader.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"
#include "APIs/DevAPI/disks/DevAPI_SafeDisk.h"
#include "APIs/DevAPI/disks/SecureDiskBlocks.h"
#include "COSAPI_Types.h"
#include "DeviceIo/DeviceIoRet.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "ReplyKinds.h"
#include "ScriptedDevice.h"
#include "WireFrames.h"

namespace {

constexpr size_t kMaxAnswers = 32;
constexpr size_t kSectorBytes = 512;
constexpr size_t kReadRoom = 4096;

// Answer tags: a transport failure, a raw block with a two-byte length, the
// same under the channel key (zero-filled to whole cipher blocks), an answer
// sector (state, status, data), the same under the channel key; any other
// tag is the length of the raw block after it.
constexpr uint8_t kTagFailure = 0xFF;
constexpr uint8_t kTagLongBlock = 0xFE;
constexpr uint8_t kTagSector = 0xFD;
constexpr uint8_t kTagKeyedSector = 0xFC;
constexpr uint8_t kTagKeyedBlock = 0xFB;
constexpr size_t kCipherBlockBytes = 16;

// The bytes under the channel key, zero-filled to whole cipher blocks; as
// they are without a channel.
std::vector<uint8_t> underChannel(std::vector<uint8_t> bytes, const CmdCryptParam* channel) {
    if (channel == nullptr) return bytes;
    bytes.resize(bytes.size() + (kCipherBlockBytes - bytes.size() % kCipherBlockBytes) % kCipherBlockBytes, 0);
    std::vector<uint8_t> keyed;
    FUZZ_CHECK(WireAes256EcbEncrypt(channel->m_key, bytes, &keyed));
    return keyed;
}

void loadAnswers(ScriptedDevice& device, FuzzReader& input, const CmdCryptParam* channel) {
    for (size_t i = 0; i < kMaxAnswers && input.remaining() > 0; ++i) {
        const uint8_t tag = input.u8();
        if (tag == kTagFailure) {
            device.addFailure(DeviceIoRet::COMMUNICATE_FAIL);
        } else if (tag == kTagSector || tag == kTagKeyedSector) {
            const uint8_t state = input.u8();
            const uint8_t status = input.u8();
            std::vector<uint8_t> sector = WireSectorAnswer(state, status, input.longRun());
            // The disk answers a whole sector.
            sector.resize(std::max(sector.size(), kSectorBytes), 0);
            device.addReply(underChannel(std::move(sector), tag == kTagKeyedSector ? channel : nullptr));
        } else if (tag == kTagKeyedBlock) {
            device.addReply(underChannel(input.longRun(), channel));
        } else {
            device.addReply(tag == kTagLongBlock ? input.longRun() : input.bytes(tag));
        }
    }
}

bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

// A record whose every byte says whether a refused answer touched it.
_COSAPI_DevInfo markedInfo() {
    _COSAPI_DevInfo info;
    std::memset(&info, 0xA5, sizeof(info));
    return info;
}

bool same(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

// A disk that keeps answering "again" is read again for a few pauses only,
// far below libFuzzer's -timeout.
constexpr uint64_t kRereadDeadlineMs = 12;

struct Disk {
    Disk(FuzzReader& in, ScriptedDevice& dev) : input(in), device(dev) {
        dulk.m_rereadDeadlineMs = kRereadDeadlineMs;
        dulkZQ.m_rereadDeadlineMs = kRereadDeadlineMs;
        safe.m_rereadDeadlineMs = kRereadDeadlineMs;
    }
    FuzzReader& input;
    ScriptedDevice& device;
    BaseAPIEx_Dulk dulk;
    BaseAPIEx_DulkZQ dulkZQ;
    BaseAPIEx_SafeDisk safe;
    BaseAPIEx_SimpleDisk simple;
};

// Device information of one family: the mask from the input within what
// the family fills; a refusal of a one-group request stores nothing. The
// serial number ends with a NUL inside its field where the family says so
// (a Dulk-line disk may fill all 32 bytes).
enum class SerialText { Terminated, MayFillField };

template <class Family, class Exchange>
uint32_t deviceInfo(Disk& disk, Family& family, Exchange& exchange, _COSAPI_DevInfo* info, uint32_t* mask,
                    SerialText serial) {
    uint32_t supported = 0;
    FUZZ_CHECK(family.getSupportedDevInfo(&supported) == OK);
    *mask = disk.input.be32() & supported;
    const _COSAPI_DevInfo before = *info;
    loadAnswers(disk.device, disk.input, &exchange.m_cryptParam);
    const uint32_t rc = family.getDeviceInfo(disk.device.handle(), nullptr, *mask, info);
    if (rc != OK && __builtin_popcount(*mask) == 1) FUZZ_CHECK(same(info, &before, sizeof(before)));
    if (rc == OK && (*mask & kDevInfoSerialNumber) != 0 && serial == SerialText::Terminated) {
        FUZZ_CHECK(terminated(info->serialNumber, sizeof(info->serialNumber)));
    }
    return rc;
}

// The serial block reader on its own.
uint32_t serialBlock(Disk& disk) {
    const std::vector<uint8_t> block = disk.input.rest();
    char serial[32];
    std::memset(serial, 0x5A, sizeof(serial));
    char before[32];
    std::memcpy(before, serial, sizeof(serial));
    const uint32_t rc = secure_disk::SerialFromBlock(block.data(), block.size(), serial);
    if (rc != OK) {
        FUZZ_CHECK(same(serial, before, sizeof(serial)));
        return rc;
    }
    FUZZ_CHECK(!block.empty() && block[0] < sizeof(serial));
    FUZZ_CHECK(std::memcmp(serial, block.data() + 1, block[0]) == 0);
    for (size_t i = block[0]; i < sizeof(serial); ++i) FUZZ_CHECK(serial[i] == 0);
    return rc;
}

uint32_t fingerprintDiskInfo(Disk& disk) {
    BaseAPIEx_DulkZQ& exchange = disk.dulkZQ;
    const uint8_t options = disk.input.u8();
    const bool keyed = (options & 1) != 0;
    DevAPI_FPDiskType1 type1(&exchange, keyed);
    DevAPI_FPDiskType3 type3(&exchange, keyed);
    DevAPI_FPDiskBase& family = (options & 2) != 0 ? static_cast<DevAPI_FPDiskBase&>(type3) : type1;
    _COSAPI_DevInfo info = markedInfo();
    uint32_t mask = 0;
    const uint32_t rc = deviceInfo(disk, family, exchange, &info, &mask, SerialText::Terminated);
    if (rc != OK) return rc;
    if ((mask & kDevInfoFirmwareVersion) != 0) {
        FUZZ_CHECK(terminated(info.firmwareVersion, sizeof(info.firmwareVersion)));
    }
    if ((mask & kDevInfoDeviceLabel) != 0) FUZZ_CHECK(terminated(info.deviceLabel, sizeof(info.deviceLabel)));
    if ((mask & kDevInfoDiskInfo) != 0) {
        // At most 32 bytes of the disk's answer; the rest of the field zero.
        for (size_t i = DevAPI_FPDiskBase::kInfoDataMaxBytes; i < sizeof(info.diskInfo); ++i) {
            FUZZ_CHECK(info.diskInfo[i] == 0);
        }
    }
    return OK;
}

uint32_t dulkDiskInfo(Disk& disk) {
    BaseAPIEx_Dulk& exchange = disk.dulk;
    DevAPI_DulkDisk family(&exchange);
    _COSAPI_DevInfo info = markedInfo();
    uint32_t mask = 0;
    return deviceInfo(disk, family, exchange, &info, &mask, SerialText::MayFillField);
}

uint32_t dulkInfoRecord(Disk& disk) {
    BaseAPIEx_Dulk& exchange = disk.dulk;
    DevAPI_DulkDisk family(&exchange);
    _Dulk_DiskInfo info;
    std::memset(&info, 0xA5, sizeof(info));
    const _Dulk_DiskInfo before = info;
    loadAnswers(disk.device, disk.input, &exchange.m_cryptParam);
    const uint32_t rc = family.getDiskInfo(disk.device.handle(), nullptr, &info);
    if (rc != OK) {
        FUZZ_CHECK(same(&info, &before, sizeof(info)));
        return rc;
    }
    FUZZ_CHECK(terminated(info.firstText, sizeof(info.firstText)));
    FUZZ_CHECK(terminated(info.secondText, sizeof(info.secondText)));
    FUZZ_CHECK(terminated(info.thirdText, sizeof(info.thirdText)));
    return rc;
}

uint32_t dulkRandom(Disk& disk) {
    BaseAPIEx_Dulk& exchange = disk.dulk;
    DevAPI_DulkDisk family(&exchange);
    const bool lengthOnly = (disk.input.u8() & 1) != 0;
    size_t length = disk.input.u8();
    const size_t room = length;
    std::vector<uint8_t> out(room + 1);
    loadAnswers(disk.device, disk.input, &exchange.m_cryptParam);
    const uint32_t rc = family.genRandom(disk.device.handle(), nullptr, lengthOnly ? nullptr : out.data(), &length);
    if (rc == OK) FUZZ_CHECK(length == DevAPI_DulkDisk::kRandomBytes);
    if (rc == OK && !lengthOnly) FUZZ_CHECK(room >= length && disk.device.bytesServed() >= length);
    if (rc != OK) FUZZ_CHECK(length == room);
    return rc;
}

uint32_t safeDisk(Disk& disk) {
    BaseAPIEx_SafeDisk& exchange = disk.safe;
    DevAPI_SafeDisk family(&exchange);
    if ((disk.input.u8() & 1) != 0) {
        size_t length = disk.input.u8() % (secure_disk::kChallengeBytes + 1);
        std::vector<uint8_t> out(length + 1);
        loadAnswers(disk.device, disk.input, &exchange.m_cryptParam);
        return family.getChallenge(disk.device.handle(), nullptr, out.data(), &length);
    }
    _COSAPI_DevInfo info = markedInfo();
    uint32_t mask = 0;
    return deviceInfo(disk, family, exchange, &info, &mask, SerialText::Terminated);
}

// The ISO area: a short answer says how much arrived, never more.
uint32_t isoRead(Disk& disk) {
    BaseAPIEx_DulkZQ& exchange = disk.dulkZQ;
    DevAPI_FPDiskType1 family(&exchange, false);
    const size_t offset = static_cast<size_t>(disk.input.be16()) * secure_disk::kBlockBytes;
    size_t length = disk.input.be16() % (kReadRoom + 1);
    const size_t room = length;
    std::vector<uint8_t> out(room + 1);
    loadAnswers(disk.device, disk.input, &exchange.m_cryptParam);
    const uint32_t rc = family.readISO(disk.device.handle(), nullptr, offset, out.data(), &length);
    if (rc == OK) FUZZ_CHECK(length == room);
    if (rc == RECEIVE_DATA_INVALID) FUZZ_CHECK(length < room);
    FUZZ_CHECK(length <= room);
    if (rc == OK || rc == RECEIVE_DATA_INVALID) FUZZ_CHECK(length <= disk.device.bytesServed());
    return rc;
}

uint32_t loader(Disk& disk) {
    BaseAPIEx_SimpleDisk& exchange = disk.simple;
    DevAPI_FPDiskLoader family(&exchange);
    if ((disk.input.u8() & 1) != 0) {
        loadAnswers(disk.device, disk.input, nullptr);
        return family.handshake(disk.device.handle(), nullptr);
    }
    _COSAPI_DevInfo info = markedInfo();
    uint32_t mask = 0;
    return deviceInfo(disk, family, exchange, &info, &mask, SerialText::Terminated);
}

// The inner module's image walked record by record: each record whole
// inside the image, one command each, the progress rising to 100.
struct Progress {
    unsigned long last = 0;
    size_t calls = 0;
};

void noteProgress(void* data, unsigned long percent) {
    auto* progress = static_cast<Progress*>(data);
    FUZZ_CHECK(percent <= 100 && percent >= progress->last);
    progress->last = percent;
    ++progress->calls;
}

bool imageWalks(const std::vector<uint8_t>& image, size_t* records) {
    size_t at = 0;
    *records = 0;
    while (at < image.size()) {
        if (image.size() - at < 8) return false;
        const size_t body = static_cast<size_t>(image[at + 6]) << 8 | image[at + 7];
        if (image.size() - at - 8 < body) return false;
        // Each record travels in one stream sector: 504 bytes at most.
        if (8 + body > 504) return false;
        at += 8 + body;
        ++*records;
    }
    return true;
}

uint32_t moduleImage(Disk& disk) {
    BaseAPIEx_DulkZQ& exchange = disk.dulkZQ;
    DevAPI_FPDiskQOLN family(&exchange);
    const std::vector<uint8_t> image = disk.input.longRun();
    loadAnswers(disk.device, disk.input, &exchange.m_cryptParam);
    Progress progress;
    const uint32_t rc = family.updateFPModuleCOS(disk.device.handle(), nullptr, image.data(), image.size(),
                                                 noteProgress, &progress);
    size_t records = 0;
    const bool walks = !image.empty() && imageWalks(image, &records);
    if (!walks) FUZZ_CHECK(rc != OK && disk.device.writes().empty());
    if (rc == OK) FUZZ_CHECK(progress.last == 100 && progress.calls == records + 1);
    return rc;
}

// A new operation that reads disk answers is one more entry.
constexpr uint32_t (*kOperations[])(Disk&) = {serialBlock, fingerprintDiskInfo, dulkDiskInfo, dulkInfoRecord,
                                             dulkRandom,  safeDisk,            isoRead,      loader,
                                             moduleImage};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t operation = input.u8();
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    Disk disk{input, device};
    CheckLibraryCode(kOperations[operation % std::size(kOperations)](disk));
    return 0;
}
