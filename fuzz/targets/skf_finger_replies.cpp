// A hostile SKF fingerprint key: the fingerprint side of the SKF keys runs
// its real APDUs through the real exchanges of two keys (the vendor-class
// key's "TRVX" frames, the HID key's report trains of filter byte D0), and
// every reply comes from the input. The first byte picks the key, the
// second the operation (template list, enrolment with its poll, match list,
// user identifier), the third the room of the caller's records; the rest
// are the replies' bodies (data, then SW1 SW2) tagged as the scripted
// device's packets.
//
// Beyond "no crash": a list or a match list never holds more records than
// there is room for and each record is an index record of one byte or a
// 32-byte identifier record, an enrolment poll never answers 0 without a
// new template in the record, and a refused identifier leaves the caller's
// bytes as they were.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFUKey.h"
#include "COSAPI_Types.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "ReplyKinds.h"
#include "ScriptedDevice.h"
#include "WireFrames.h"

namespace {

constexpr size_t kMaxReplies = 16;
constexpr size_t kRecordRoom = 160;
constexpr uint64_t kMarkIndex = 0x1234;
constexpr size_t kHidReportBytes = 64;
constexpr int kHidChannel = 0xD0;

// Either key's fingerprint side, with its getUserID.
template <class Family>
struct Key {
    Family& fp;
    void* handle;
    size_t room;
};

void checkRecord(const _COSAPI_FPRecord& record) {
    if (record.type == kFPRecordIndex) {
        FUZZ_CHECK(record.index <= 0xFF);
    } else {
        FUZZ_CHECK(record.type == kFPRecordData && record.length == 32);
        volatile uint8_t sum = 0;
        for (uint64_t b = 0; b < record.length; ++b) sum = sum + record.data[b];
    }
}

// Records asked for in both forms: every third as an identifier record.
_COSAPI_FPRecord* newRecords() {
    _COSAPI_FPRecord* records = nullptr;
    FUZZ_CHECK(COSAPI_NewFPRecord(kRecordRoom, &records) == OK);
    for (size_t i = 0; i < kRecordRoom; i += 3) {
        const uint8_t seed = 0;
        FUZZ_CHECK(COSAPI_InitFPRecord_Data(&records[i], &seed, 1) == OK);
    }
    return records;
}

template <class Family>
uint32_t templateList(Key<Family>& key) {
    _COSAPI_FPRecord* records = newRecords();
    size_t count = key.room;
    const uint32_t rc = key.fp.getFPList(key.handle, nullptr, key.room == 0 ? nullptr : records, &count);
    // Too small: the list (the needed count stored) or an identifier longer
    // than 32 bytes (the count left).
    if (rc == BUFFER_TOO_SMALL) FUZZ_CHECK(count >= key.room);
    if (rc == OK && key.room > 0) {
        FUZZ_CHECK(count <= key.room);
        for (size_t i = 0; i < count; ++i) checkRecord(records[i]);
    }
    COSAPI_DeleteFPRecord(records, kRecordRoom);
    return rc;
}

// The list before, the enrolment command, the state and the list after.
template <class Family>
uint32_t enrolment(Key<Family>& key) {
    uint32_t rc = key.fp.enrollFP(key.handle, nullptr, nullptr);
    if (rc != OK) return rc;
    _COSAPI_FPRecord record;
    FUZZ_CHECK(COSAPI_InitFPRecord_Index(&record, kMarkIndex) == OK);
    rc = key.fp.getEnrollFPState(key.handle, nullptr, nullptr, &record);
    if (rc == OK) {
        checkRecord(record);
    } else if (rc == ARGUMENTBAD) {
        FUZZ_CHECK(record.type == kFPRecordEmpty);  // nothing new: the record is emptied
    }
    COSAPI_FreeFPRecord(&record);
    return rc;
}

template <class Family>
uint32_t matchList(Key<Family>& key) {
    std::vector<_COSAPI_VerifyFPResult> results(kRecordRoom);
    for (size_t i = 0; i < results.size(); ++i) {
        FUZZ_CHECK(COSAPI_InitVerifyFPResult(&results[i]) == OK);
        if (i % 2 == 1) FUZZ_CHECK(COSAPI_InitFPRecord_Data(&results[i].record, &kMarkIndex, 1) == OK);
    }
    size_t count = key.room;
    const uint32_t rc =
        key.fp.getVerifyFPState(key.handle, nullptr, nullptr, key.room == 0 ? nullptr : results.data(), &count);
    if (rc == BUFFER_TOO_SMALL) FUZZ_CHECK(count >= key.room);
    if ((rc == OK || rc == DEV_FP_VERIFY_OK_WITHOUT_AUTH) && key.room > 0) {
        FUZZ_CHECK(count <= key.room);
        for (size_t i = 0; i < count; ++i) checkRecord(results[i].record);
    }
    for (_COSAPI_VerifyFPResult& result : results) COSAPI_FreeFPRecord(&result.record);
    return rc;
}

template <class Family>
uint32_t userId(Key<Family>& key) {
    uint8_t id[33];
    std::memset(id, 0xA5, sizeof id);
    const uint32_t rc = key.fp.getUserID(key.handle, nullptr, id);
    FUZZ_CHECK(id[32] == 0xA5);
    if (rc != OK) FUZZ_CHECK(std::all_of(id, id + 32, [](uint8_t b) { return b == 0xA5; }));
    return rc;
}

template <class Family>
uint32_t run(Family& fp, ScriptedDevice& device, uint8_t operation, size_t room) {
    Key<Family> key{fp, device.handle(), room};
    switch (operation % 4) {
        case 0: return templateList(key);
        case 1: return enrolment(key);
        case 2: return matchList(key);
        default: return userId(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const bool hid = (input.u8() & 1) != 0;
    const uint8_t operation = input.u8();
    const size_t room = input.u8() % (kRecordRoom + 1);
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    if (hid) {
        device.loadFramed(input, kMaxReplies, [](const std::vector<uint8_t>& body) {
            return WireHidTrain(body, kHidReportBytes, {'T', 'R', 'V', 'X'}, kHidChannel);
        });
        BaseAPIEx_HIDKey exchange;
        FPAPI_SKFKey fp(&exchange);
        CheckLibraryCode(run(fp, device, operation, room));
    } else {
        device.loadFramed(input, kMaxReplies, [](const std::vector<uint8_t>& body) {
            return std::vector<std::vector<uint8_t>>{WireVendorTag(body)};
        });
        BaseAPIEx_WBFKey exchange;
        FPAPI_SKFUKey fp(&exchange);
        CheckLibraryCode(run(fp, device, operation, room));
    }
    return 0;
}
