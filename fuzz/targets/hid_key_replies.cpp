// A hostile HID key: the device-management and fingerprint families of the
// HID keys (the keyboard and Kolbrin keys, the older keys, the module keys)
// run their real APDUs through the real report exchange, and every reply
// comes from the input. The first byte picks the operation (device
// information of each kind, the challenge, the template list of either
// generation, the enrolment by list difference, the match list, the image
// read in blocks, a template export); the rest are the replies' bodies
// (data and status word), which the target sends as a report train of the
// key's geometry so that the fuzzer works on what the families read from
// them. Broken trains are the exchange target's part.
//
// Beyond "no crash": a serial or version text ends with a NUL inside its
// field, a refused group leaves the caller's record as it was, a list or a
// match list never holds more records than there is room for and each
// record has the form of its generation, and what is copied out never
// exceeds the room the caller gave.
#include <cstdint>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDLegacyKey.h"
#include "APIs/DevAPI/DevAPI_ModuleKey.h"
#include "APIs/FPAPI/FPAPI_Key.h"
#include "APIs/FPAPI/FPAPI_ModuleKey.h"
#include "COSAPI_Types.h"
#include "DeviceIo/DeviceContext.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "ReplyKinds.h"
#include "ScriptedDevice.h"
#include "WireFrames.h"

namespace {

constexpr size_t kMaxReplies = 32;
constexpr size_t kListRoom = 160;
constexpr size_t kOutRoom = 4096;

// The report geometry of a key: the default train ("TRVX", filter C0,
// 64-byte reports) or the older keys' (F2, no filter, 255-byte reports).
struct Geometry {
    size_t reportSize;
    std::vector<uint8_t> header;
    int filter;
};
const Geometry kTrvx{64, {'T', 'R', 'V', 'X'}, 0xC0};
const Geometry kLegacy{255, {0xF2}, -1};

// The key's answers: a tag byte FF is a transport failure, FE a body with a
// two-byte length, any other tag the length of the body after it.
void loadReplies(ScriptedDevice& device, FuzzReader& input, const Geometry& geometry) {
    device.loadFramed(input, kMaxReplies, [&](const std::vector<uint8_t>& body) {
        return WireHidTrain(body, geometry.reportSize, geometry.header, geometry.filter);
    });
}

bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

struct Key {
    FuzzReader& input;
    ScriptedDevice& device;
    BaseAPIEx_HIDKey& exchange;
    // Capture polls give up after a millisecond.
    const _cosDeviceContext* settings;
};

// A record whose every byte says whether a refused reply touched it.
_COSAPI_DevInfo markedInfo() {
    _COSAPI_DevInfo info;
    std::memset(&info, 0xA5, sizeof(info));
    return info;
}

bool sameInfo(const _COSAPI_DevInfo& a, const _COSAPI_DevInfo& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// The serial number alone, through a family and the key's geometry; a
// refusal stores nothing, an answer is checked by check.
template <class Family>
uint32_t serialInfo(Key& key, const Geometry& geometry, void (*check)(const _COSAPI_DevInfo&)) {
    Family dev(&key.exchange);
    _COSAPI_DevInfo info = markedInfo();
    const _COSAPI_DevInfo before = info;
    loadReplies(key.device, key.input, geometry);
    const uint32_t rc = dev.getDeviceInfo(key.device.handle(), nullptr, kDevInfoSerialNumber, &info);
    if (rc != OK) FUZZ_CHECK(sameInfo(info, before));
    if (rc == OK) check(info);
    return rc;
}

uint32_t keyDeviceInfo(Key& key) {
    return serialInfo<DevAPI_HIDKey>(key, kTrvx, [](const _COSAPI_DevInfo& info) {
        // Eight serial bytes, the rest of the field zero.
        for (size_t i = DevAPI_HIDKey::kSerialBytes; i < sizeof(info.serialNumber); ++i) {
            FUZZ_CHECK(info.serialNumber[i] == 0);
        }
    });
}

uint32_t legacyDeviceInfo(Key& key) {
    return serialInfo<DevAPI_HIDLegacyKey>(key, kLegacy, [](const _COSAPI_DevInfo& info) {
        // Sixteen hexadecimal digits and a NUL.
        FUZZ_CHECK(std::strlen(info.serialNumber) == 2 * DevAPI_HIDKey::kSerialBytes);
    });
}

uint32_t moduleDeviceInfo(Key& key) {
    DevAPI_ModuleKey dev(&key.exchange);
    uint32_t supported = 0;
    FUZZ_CHECK(dev.getSupportedDevInfo(&supported) == OK);
    const uint32_t mask = key.input.be32() & supported;
    _COSAPI_DevInfo info = markedInfo();
    const _COSAPI_DevInfo before = info;
    loadReplies(key.device, key.input, kTrvx);
    const uint32_t rc = dev.getDeviceInfo(key.device.handle(), nullptr, mask, &info);
    // A refused group stores nothing; earlier groups may have been filled.
    if (rc != OK && __builtin_popcount(mask) == 1) FUZZ_CHECK(sameInfo(info, before));
    // The serial's first eight bytes are stored, the rest left as it was.
    FUZZ_CHECK(std::memcmp(info.serialNumber + DevAPI_ModuleKey::kSerialStoredBytes,
                           before.serialNumber + DevAPI_ModuleKey::kSerialStoredBytes,
                           sizeof(info.serialNumber) - DevAPI_ModuleKey::kSerialStoredBytes) == 0);
    if (rc == OK && (mask & kDevInfoFirmwareVersion) != 0) {
        FUZZ_CHECK(terminated(info.firmwareVersion, sizeof(info.firmwareVersion)));
    }
    return rc;
}

uint32_t challenge(Key& key) {
    DevAPI_HIDKey dev(&key.exchange);
    size_t length = key.input.be16() % (kOutRoom + 1);
    const size_t room = length;
    std::vector<uint8_t> out(room + 1);
    loadReplies(key.device, key.input, kTrvx);
    const uint32_t rc = dev.getChallenge(key.device.handle(), nullptr, out.data(), &length);
    if (rc == OK) FUZZ_CHECK(length <= room && length <= key.device.bytesServed());
    if (rc != OK) FUZZ_CHECK(length == room);
    return rc;
}

// Each record has its generation's form: an index byte, or 32 bytes.
void checkRecordForm(const _COSAPI_FPRecord& record, bool module) {
    if (module) {
        FUZZ_CHECK(record.type == kFPRecordData && record.length == FPAPI_ModuleKey::kIdBytes);
        volatile uint8_t sum = 0;
        for (uint64_t b = 0; b < record.length; ++b) sum = sum + record.data[b];
    } else {
        FUZZ_CHECK(record.type == kFPRecordIndex && record.index <= 0xFF);
    }
}

template <class Family>
uint32_t templateList(Key& key, bool module) {
    Family fp(&key.exchange);
    size_t count = key.input.u8() % (kListRoom + 1);
    const size_t room = count;
    _COSAPI_FPRecord* records = nullptr;
    FUZZ_CHECK(COSAPI_NewFPRecord(kListRoom, &records) == OK);
    loadReplies(key.device, key.input, kTrvx);
    const uint32_t rc = fp.getFPList(key.device.handle(), nullptr, room == 0 ? nullptr : records, &count);
    if (rc == BUFFER_TOO_SMALL) FUZZ_CHECK(count > room);
    if (rc == OK && room > 0) {
        FUZZ_CHECK(count <= room);
        for (size_t i = 0; i < count; ++i) checkRecordForm(records[i], module);
    }
    COSAPI_DeleteFPRecord(records, kListRoom);
    return rc;
}

// The list before, the enrolment command, then the state and the list
// after: a new template goes to the record, else the record is untouched.
template <class Family>
uint32_t enrolment(Key& key, bool module) {
    Family fp(&key.exchange);
    loadReplies(key.device, key.input, kTrvx);
    uint32_t rc = fp.enrollFP(key.device.handle(), nullptr, nullptr);
    if (rc != OK) return rc;
    _COSAPI_FPRecord record;
    FUZZ_CHECK(COSAPI_InitFPRecord_Index(&record, 0x1234) == OK);
    rc = fp.getEnrollFPState(key.device.handle(), nullptr, nullptr, &record);
    // More than one new template: the first is stored and the room is
    // reported short (as it is for a list longer than the snapshot, which
    // stores nothing).
    const bool untouched = record.type == kFPRecordIndex && record.index == 0x1234;
    if (rc == OK || (rc == BUFFER_TOO_SMALL && !untouched)) {
        checkRecordForm(record, module);
    } else {
        FUZZ_CHECK(untouched);
    }
    COSAPI_FreeFPRecord(&record);
    return rc;
}

uint32_t matchList(Key& key) {
    FPAPI_ModuleKey fp(&key.exchange);
    _COSAPI_VerifyFPResult results[8];
    for (_COSAPI_VerifyFPResult& result : results) FUZZ_CHECK(COSAPI_InitVerifyFPResult(&result) == OK);
    size_t count = key.input.u8() % (std::size(results) + 1);
    const size_t room = count;
    loadReplies(key.device, key.input, kTrvx);
    const uint32_t rc =
        fp.getVerifyFPState(key.device.handle(), nullptr, nullptr, room == 0 ? nullptr : results, &count);
    if (rc == BUFFER_TOO_SMALL) FUZZ_CHECK(count > room);
    if (rc == OK && room > 0) {
        FUZZ_CHECK(count <= room);
        for (size_t i = 0; i < count; ++i) checkRecordForm(results[i].record, true);
    }
    for (_COSAPI_VerifyFPResult& result : results) COSAPI_FreeVerifyFPResult(&result);
    return rc;
}

// A copied-out reply never runs past the room given, and a length asked
// without a buffer is no more than the key sent.
uint32_t copiedOut(Key& key, uint32_t (*read)(Key&, uint8_t*, size_t*)) {
    const bool lengthOnly = (key.input.u8() & 1) != 0;
    size_t length = key.input.be16() % (kOutRoom + 1);
    const size_t room = length;
    std::vector<uint8_t> out(room + 1);
    loadReplies(key.device, key.input, kTrvx);
    const uint32_t rc = read(key, lengthOnly ? nullptr : out.data(), &length);
    if (rc == OK) FUZZ_CHECK(length <= key.device.bytesServed());
    if (rc == OK && !lengthOnly) FUZZ_CHECK(length <= room);
    return rc;
}

uint32_t keyImage(Key& key) {
    return copiedOut(key, [](Key& k, uint8_t* out, size_t* length) {
        FPAPI_Key fp(&k.exchange);
        return fp.getSensorImage(k.device.handle(), k.settings, 3, out, length);
    });
}

uint32_t moduleImage(Key& key) {
    return copiedOut(key, [](Key& k, uint8_t* out, size_t* length) {
        FPAPI_ModuleKey fp(&k.exchange);
        return fp.getSensorImage(k.device.handle(), k.settings, 1, out, length);
    });
}

uint32_t moduleExport(Key& key) {
    return copiedOut(key, [](Key& k, uint8_t* out, size_t* length) {
        FPAPI_ModuleKey fp(&k.exchange);
        return fp.getEnrollFPData(k.device.handle(), nullptr, out, length);
    });
}

// A new operation that reads key replies is one more entry.
constexpr uint32_t (*kOperations[])(Key&) = {
    keyDeviceInfo,
    legacyDeviceInfo,
    moduleDeviceInfo,
    challenge,
    [](Key& key) { return templateList<FPAPI_Key>(key, false); },
    [](Key& key) { return templateList<FPAPI_ModuleKey>(key, true); },
    [](Key& key) { return enrolment<FPAPI_Key>(key, false); },
    [](Key& key) { return enrolment<FPAPI_ModuleKey>(key, true); },
    matchList,
    keyImage,
    moduleImage,
    moduleExport,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t operation = input.u8();
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    BaseAPIEx_HIDKey exchange;
    _cosDeviceContext settings{};
    settings.timeoutValid = 1;
    settings.timeout = 1;
    Key key{input, device, exchange, &settings};
    CheckLibraryCode(kOperations[operation % std::size(kOperations)](key));
    return 0;
}
