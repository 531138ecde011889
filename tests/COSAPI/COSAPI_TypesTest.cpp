/*
 * Exercises the C record helpers behind COSAPI_Types.h, first at compile time by fixing field
 * offsets, then at run time through GoogleTest cases. The run-time cases follow one life cycle: a
 * record, message, blob or handshake structure is initialised or allocated, filled, perhaps copied
 * or refilled, and then freed, with return codes and fields checked along the way. Ownership is
 * the common thread: setters copy the caller's bytes, freeing resets what it releases, and a
 * list-style verify message only borrows its array. Several expectations are about releasing
 * memory and show a failure only when the tests run under a leak checker.
 */
#include "COSAPI_Types.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Records cross a C interface: their layouts are part of it.
static_assert(sizeof(_COSAPI_FPRecord) == 24);
// index and data share offset 8, so type alone tells which of the two is valid. Reading data from
// an index record would treat a small number as an address.
static_assert(offsetof(_COSAPI_FPRecord, index) == 8);
static_assert(offsetof(_COSAPI_FPRecord, data) == 8);
static_assert(offsetof(_COSAPI_FPRecord, length) == 16);
// The embedded record fills bytes 0 to 23, so pressCount starts right behind it. Growing
// _COSAPI_FPRecord would move every field checked here.
static_assert(offsetof(_COSAPI_EnrollFPMessage, pressCount) == 24);
static_assert(offsetof(_COSAPI_EnrollFPMessage, option1) == 32);
// With option1 at 32 and option3 at 34, exactly one byte is left between them for option2.
static_assert(offsetof(_COSAPI_EnrollFPMessage, option3) == 34);
static_assert(offsetof(_COSAPI_VerifyFPMessage, record) == 8);
static_assert(offsetof(_COSAPI_VerifyFPMessage, verifyParam) == 32);
// records overlays the start of record, and recordCount at 16 falls on the embedded record's own
// index/data slot (8 + 8). Writing one view therefore destroys the other, and kind says which is
// live.
static_assert(offsetof(_COSAPI_VerifyFPMessage, records) == 8);
static_assert(offsetof(_COSAPI_VerifyFPMessage, recordCount) == 16);
static_assert(offsetof(_COSAPI_VerifyFPResult, matchValue) == 24);
static_assert(sizeof(_COSAPI_FPSensorParam) == 12);
static_assert(sizeof(_COSAPI_DATA_BLOB) == 16);
// An offset of 1 means a single byte precedes serialNumber with no padding. The later offsets
// depend on the sizes before them: diskInfo, for instance, has at most 248 - 184 = 64 bytes before
// productId begins.
static_assert(offsetof(_COSAPI_DevInfo, serialNumber) == 1);
static_assert(offsetof(_COSAPI_DevInfo, stateWord) == 36);
static_assert(offsetof(_COSAPI_DevInfo, enrollAcceptCount) == 52);
static_assert(offsetof(_COSAPI_DevInfo, firmwareVersion) == 56);
static_assert(offsetof(_COSAPI_DevInfo, diskInfo) == 184);
static_assert(offsetof(_COSAPI_DevInfo, productId) == 248);
static_assert(offsetof(_COSAPI_DevInfo, deviceLabel) == 252);
static_assert(offsetof(_COSAPI_DevInfo, moduleData) == 284);
// Ten pointers and nothing else: each length lives in the blob pointed to, not in this structure.
static_assert(sizeof(_COSAPI_SDCP_Handshake_Device) == 10 * sizeof(void*));

namespace {

// Five distinct non-zero values, so a wrong length, a changed order or a zeroed buffer shows up in
// a comparison.
const uint8_t kBytes[] = {1, 2, 3, 4, 5};

// Valid only for a record of type kFPRecordData whose data is live, since it reads length bytes
// through the shared pointer slot. The result is a copy, so it stays usable after the record is
// freed.
std::vector<uint8_t> recordBytes(const _COSAPI_FPRecord& record) {
    return std::vector<uint8_t>(record.data, record.data + record.length);
}

TEST(COSAPIRecords, EveryHelperRefusesNull) {
    // Wrapping each call in a lambda gives helpers with different signatures one shape. Where a
    // call takes input bytes they are valid, as with kBytes and length 1, so the null target is
    // what has to cause the refusal.
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
        {"DataBlob_New", [] { return COSAPI_DataBlob_New(nullptr); }},
        {"DataBlob_Set", [] { return COSAPI_DataBlob_Set(nullptr, kBytes, 1); }},
        {"DataBlob_Clear", [] { return COSAPI_DataBlob_Clear(nullptr); }},
        {"DataBlob_Free", [] { return COSAPI_DataBlob_Free(nullptr); }},
        {"InitFPRecord", [] { return COSAPI_InitFPRecord(nullptr); }},
        {"InitFPRecord_Index", [] { return COSAPI_InitFPRecord_Index(nullptr, 1); }},
        {"InitFPRecord_Data", [] { return COSAPI_InitFPRecord_Data(nullptr, kBytes, 1); }},
        {"InitFPRecord_Buffer", [] { return COSAPI_InitFPRecord_Buffer(nullptr, 1); }},
        {"FreeFPRecord", [] { return COSAPI_FreeFPRecord(nullptr); }},
        {"CopyFPRecord", [] { return COSAPI_CopyFPRecord(nullptr, nullptr); }},
        {"NewFPRecord", [] { return COSAPI_NewFPRecord(1, nullptr); }},
        {"InitEnrollFPMessage", [] { return COSAPI_InitEnrollFPMessage(nullptr); }},
        {"FreeEnrollFPMessage", [] { return COSAPI_FreeEnrollFPMessage(nullptr); }},
        {"NewEnrollFPMessage", [] { return COSAPI_NewEnrollFPMessage(1, nullptr); }},
        {"InitVerifyFPMessage", [] { return COSAPI_InitVerifyFPMessage(nullptr); }},
        {"FreeVerifyFPMessage", [] { return COSAPI_FreeVerifyFPMessage(nullptr); }},
        {"NewVerifyFPMessage", [] { return COSAPI_NewVerifyFPMessage(1, nullptr); }},
        {"InitVerifyFPResult", [] { return COSAPI_InitVerifyFPResult(nullptr); }},
        {"FreeVerifyFPResult", [] { return COSAPI_FreeVerifyFPResult(nullptr); }},
        {"NewVerifyFPResult", [] { return COSAPI_NewVerifyFPResult(1, nullptr); }},
        {"Handshake_Host_New", [] { return COSAPI_SDCP_Handshake_Host_New(kBytes, 1, kBytes, 1, nullptr); }},
        {"Handshake_Host_Free", [] { return COSAPI_SDCP_Handshake_Host_Free(nullptr); }},
        {"Handshake_Device_Free", [] { return COSAPI_SDCP_Handshake_Device_Free(nullptr); }},
        {"Reconnect_Host_New", [] { return COSAPI_SDCP_Reconnect_Host_New(kBytes, 1, nullptr); }},
        {"Reconnect_Host_Free", [] { return COSAPI_SDCP_Reconnect_Host_Free(nullptr); }},
        {"Reconnect_Device_New", [] { return COSAPI_SDCP_Reconnect_Device_New(kBytes, 1, nullptr); }},
        {"Reconnect_Device_Free", [] { return COSAPI_SDCP_Reconnect_Device_Free(nullptr); }},
    };
    // EXPECT rather than ASSERT keeps the loop going after a mismatch, and the streamed name
    // identifies the helper.
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), ARGUMENTBAD) << name;
    }
    // The void destroyers ignore a null array.
    COSAPI_DeleteFPRecord(nullptr, 3);
    // With a count of 3, a destroyer that looped before testing the pointer would read through
    // null.
    COSAPI_DeleteEnrollFPMessage(nullptr, 3);
    COSAPI_DeleteVerifyFPMessage(nullptr, 3);
    COSAPI_DeleteVerifyFPResult(nullptr, 3);
}

TEST(COSAPIRecords, InitDataOnIndexRecordMakesOwnCopy) {
    _COSAPI_FPRecord record;
    // The local starts with indeterminate contents, so this must come before the setters. They
    // replace what the record holds, and a leftover type and pointer could look like bytes to
    // release.
    COSAPI_InitFPRecord(&record);
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&record, 7), OK);
    EXPECT_EQ(record.type, kFPRecordIndex);
    EXPECT_EQ(record.index, 7u);

    uint8_t source[] = {9, 8, 7};
    // The slot still holds 7 from the index call. A setter that freed data without first looking
    // at type would try to free address 7.
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&record, source, sizeof(source)), OK);
    // Changing the caller's array after the call separates a copy from a kept pointer: a shared
    // buffer would now read 0, 8, 7.
    source[0] = 0;
    EXPECT_EQ(record.type, kFPRecordData);
    EXPECT_EQ(recordBytes(record), (std::vector<uint8_t>{9, 8, 7}));

    // Replacing the data releases the old bytes (the leak checker watches).
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&record, 16), OK);
    EXPECT_EQ(record.length, 16u);
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&record, kBytes, sizeof(kBytes)), OK);
    EXPECT_EQ(recordBytes(record), std::vector<uint8_t>(std::begin(kBytes), std::end(kBytes)));
    EXPECT_EQ(COSAPI_InitFPRecord_Data(&record, nullptr, 1), ARGUMENTBAD);
    // Freeing returns the record to the empty state, with type, pointer and length all reset, so
    // it can be filled again.
    EXPECT_EQ(COSAPI_FreeFPRecord(&record), OK);
    EXPECT_EQ(record.type, kFPRecordEmpty);
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.length, 0u);
}

TEST(COSAPIRecords, IndexInitLeavesLength) {
    // The inner braces set the union's first member; 42 is a marker that an index record has no
    // use for.
    _COSAPI_FPRecord record{kFPRecordEmpty, {0}, 42};
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&record, 3), OK);
    // The index setter writes type and index only, so the length of an index record carries no
    // meaning and must not be relied on.
    EXPECT_EQ(record.length, 42u);
}

TEST(COSAPIRecords, CopyIndexRecordGivesZeroLength) {
    // The stray length 77 must not travel with the copy. Unlike the index setter, which leaves
    // length alone, copying an index record writes 0.
    _COSAPI_FPRecord source{kFPRecordIndex, {0}, 77};
    source.index = 5;
    _COSAPI_FPRecord destination;
    COSAPI_InitFPRecord(&destination);
    COSAPI_InitFPRecord_Data(&destination, kBytes, sizeof(kBytes));  // released by the copy
    ASSERT_EQ(COSAPI_CopyFPRecord(&destination, &source), OK);
    EXPECT_EQ(destination.type, kFPRecordIndex);
    EXPECT_EQ(destination.index, 5u);
    EXPECT_EQ(destination.length, 0u);
}

TEST(COSAPIRecords, CopyDataRecordIsDeep) {
    _COSAPI_FPRecord source, destination;
    COSAPI_InitFPRecord(&source);
    COSAPI_InitFPRecord(&destination);
    COSAPI_InitFPRecord_Data(&source, kBytes, sizeof(kBytes));
    ASSERT_EQ(COSAPI_CopyFPRecord(&destination, &source), OK);
    EXPECT_NE(destination.data, source.data);
    // The source is freed before the destination is read. If the two shared a buffer, the next
    // comparison would read freed memory and the last call would free it twice.
    COSAPI_FreeFPRecord(&source);
    EXPECT_EQ(recordBytes(destination), std::vector<uint8_t>(std::begin(kBytes), std::end(kBytes)));
    COSAPI_FreeFPRecord(&destination);
}

TEST(COSAPIRecords, CopyFromEmptyOrUnknownTypeLeavesDestinationEmpty) {
    // Covers the empty type and values on both sides of the known ones, 3 and -1; none of them
    // says how to read the union.
    for (int32_t type : {kFPRecordEmpty, 3, -1}) {
        SCOPED_TRACE(type);
        _COSAPI_FPRecord source{type, {0}, 9};
        source.index = 4;
        _COSAPI_FPRecord destination;
        COSAPI_InitFPRecord(&destination);
        COSAPI_InitFPRecord_Data(&destination, kBytes, sizeof(kBytes));
        EXPECT_EQ(COSAPI_CopyFPRecord(&destination, &source), ARGUMENTBAD);
        // A refused copy still changes the destination: it takes over the source's type, while
        // index and length become 0 instead of the source's 4 and 9. The five bytes it held can no
        // longer be reached from here, so the copy itself has to release them.
        EXPECT_EQ(destination.type, type);
        EXPECT_EQ(destination.index, 0u);
        EXPECT_EQ(destination.length, 0u);
    }
}

TEST(COSAPIRecords, CopyOntoItselfKeepsTheRecord) {
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    COSAPI_InitFPRecord_Data(&record, kBytes, sizeof(kBytes));
    uint8_t* const data = record.data;
    // A copy normally releases the destination first. With both arguments the same, that would
    // destroy the bytes about to be read, so this case needs its own handling.
    ASSERT_EQ(COSAPI_CopyFPRecord(&record, &record), OK);
    // The same address shows that the bytes were left in place rather than reallocated.
    EXPECT_EQ(record.data, data);
    EXPECT_EQ(recordBytes(record), std::vector<uint8_t>(std::begin(kBytes), std::end(kBytes)));
    COSAPI_FreeFPRecord(&record);

    // The record was just freed and is therefore empty, so it can be reused without another init.
    COSAPI_InitFPRecord_Index(&record, 12);
    EXPECT_EQ(COSAPI_CopyFPRecord(&record, &record), OK);
    EXPECT_EQ(record.index, 12u);
}

TEST(COSAPIRecords, CopyRefusesDataRecordWithoutBytes) {
    // Type says data and length says 8, but there is no buffer. The copy must refuse this before
    // reading, and must not pass the length 8 on to the destination.
    _COSAPI_FPRecord source{kFPRecordData, {0}, 8};
    source.data = nullptr;
    _COSAPI_FPRecord destination;
    COSAPI_InitFPRecord(&destination);
    EXPECT_EQ(COSAPI_CopyFPRecord(&destination, &source), ARGUMENTBAD);
    EXPECT_EQ(destination.data, nullptr);
    EXPECT_EQ(destination.length, 0u);
    COSAPI_FreeFPRecord(&destination);
}

TEST(COSAPIRecords, ArraysAreInitialisedAndFreedWithTheirData) {
    _COSAPI_FPRecord* records = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(4, &records), OK);
    ASSERT_NE(records, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].type, kFPRecordEmpty);
    }
    // Leaves a mixed array: elements 0 and 3 empty, 1 owning bytes, 2 holding the index 3. The
    // destroyer has to look at each type, freeing the bytes of 1 without taking the index in 2 for
    // a pointer.
    COSAPI_InitFPRecord_Data(&records[1], kBytes, sizeof(kBytes));
    COSAPI_InitFPRecord_Index(&records[2], 3);
    // The count must match the one given at allocation, because elements are visited one by one to
    // release their data.
    COSAPI_DeleteFPRecord(records, 4);

    _COSAPI_EnrollFPMessage* enroll = nullptr;
    ASSERT_EQ(COSAPI_NewEnrollFPMessage(2, &enroll), OK);
    // Looks at the last element, so initialising only the first would not pass.
    EXPECT_EQ(enroll[1].pressCount, 0u);
    EXPECT_FALSE(enroll[1].option1 || enroll[1].option2 || enroll[1].option3);
    COSAPI_InitFPRecord_Data(&enroll[0].record, kBytes, sizeof(kBytes));
    COSAPI_DeleteEnrollFPMessage(enroll, 2);

    _COSAPI_VerifyFPMessage* verify = nullptr;
    ASSERT_EQ(COSAPI_NewVerifyFPMessage(2, &verify), OK);
    EXPECT_EQ(verify[0].kind, kVerifyFPMessageEmpty);
    // kind has to be set before deletion; it tells the destroyer that the union holds a record
    // whose bytes it must free. The data setter then runs directly on that record, which relies on
    // the allocation having left it empty.
    verify[0].kind = kVerifyFPMessageRecord;
    COSAPI_InitFPRecord_Data(&verify[0].record, kBytes, sizeof(kBytes));
    COSAPI_DeleteVerifyFPMessage(verify, 2);

    _COSAPI_VerifyFPResult* results = nullptr;
    ASSERT_EQ(COSAPI_NewVerifyFPResult(3, &results), OK);
    EXPECT_EQ(results[2].matchValue, 0u);
    COSAPI_InitFPRecord_Data(&results[2].record, kBytes, sizeof(kBytes));
    results[2].matchValue = 9;
    COSAPI_DeleteVerifyFPResult(results, 3);

    _COSAPI_FPRecord* empty = nullptr;
    // A count of zero succeeds and yields a non-null pointer, which still has to go back to the
    // destroyer.
    ASSERT_EQ(COSAPI_NewFPRecord(0, &empty), OK);
    EXPECT_NE(empty, nullptr);
    COSAPI_DeleteFPRecord(empty, 0);
}

TEST(COSAPIRecords, EnrollMessageFreeReleasesRecord) {
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    COSAPI_InitFPRecord_Data(&message.record, kBytes, sizeof(kBytes));
    message.pressCount = 6;
    message.option2 = true;
    // Freeing releases the bytes inside the embedded record and clears the message's own fields
    // too. The message is a local, so its own storage is not freed.
    ASSERT_EQ(COSAPI_FreeEnrollFPMessage(&message), OK);
    EXPECT_EQ(message.record.type, kFPRecordEmpty);
    EXPECT_EQ(message.pressCount, 0u);
    EXPECT_FALSE(message.option2);
}

TEST(COSAPIRecords, VerifyMessageFreeLeavesTheCallersList) {
    _COSAPI_FPRecord list[2];
    COSAPI_InitFPRecord(&list[0]);
    COSAPI_InitFPRecord(&list[1]);
    COSAPI_InitFPRecord_Data(&list[0], kBytes, sizeof(kBytes));
    COSAPI_InitFPRecord_Index(&list[1], 4);

    _COSAPI_VerifyFPMessage message;
    COSAPI_InitVerifyFPMessage(&message);
    // In list form the message only points at the array. Freeing it drops pointer and count but
    // must leave the elements alone, here one with five bytes and one with index 4.
    message.kind = kVerifyFPMessageList;
    message.records = list;
    message.recordCount = 2;
    ASSERT_EQ(COSAPI_FreeVerifyFPMessage(&message), OK);
    EXPECT_EQ(message.kind, kVerifyFPMessageEmpty);
    EXPECT_EQ(message.records, nullptr);
    EXPECT_EQ(message.recordCount, 0u);
    EXPECT_EQ(recordBytes(list[0]), std::vector<uint8_t>(std::begin(kBytes), std::end(kBytes)));
    EXPECT_EQ(list[1].index, 4u);
    // The list's owner releases its bytes; list[1] holds only an index and has nothing to free.
    COSAPI_FreeFPRecord(&list[0]);

    // A kind-1 message owns its record.
    message.kind = kVerifyFPMessageRecord;
    // Switching from list to record form reinterprets the union's bytes. The record's length sits
    // at message offset 8 + 16 = 24, beyond the list fields, so the record needs its own init
    // before the data setter inspects it.
    COSAPI_InitFPRecord(&message.record);
    COSAPI_InitFPRecord_Data(&message.record, kBytes, sizeof(kBytes));
    message.verifyParam = 0x1234;
    ASSERT_EQ(COSAPI_FreeVerifyFPMessage(&message), OK);
    EXPECT_EQ(message.verifyParam, 0u);
}

TEST(COSAPIRecords, BlobSetClearAndFree) {
    _COSAPI_DATA_BLOB* blob = nullptr;
    ASSERT_EQ(COSAPI_DataBlob_New(&blob), OK);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->data, nullptr);
    EXPECT_EQ(blob->length, 0u);

    ASSERT_EQ(COSAPI_DataBlob_Set(blob, kBytes, 3), OK);
    EXPECT_EQ(std::vector<uint8_t>(blob->data, blob->data + blob->length), (std::vector<uint8_t>{1, 2, 3}));
    uint8_t* const data = blob->data;
    // Both bad inputs, zero length and a null source, are rejected before the old contents are
    // touched: the same pointer and the length 3 survive.
    EXPECT_EQ(COSAPI_DataBlob_Set(blob, kBytes, 0), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_DataBlob_Set(blob, nullptr, 2), ARGUMENTBAD);
    EXPECT_EQ(blob->data, data);
    EXPECT_EQ(blob->length, 3u);

    ASSERT_EQ(COSAPI_DataBlob_Set(blob, kBytes, 5), OK);  // replaces, releasing the old bytes
    EXPECT_EQ(blob->length, 5u);
    // Clear releases the bytes but keeps the blob itself, which is why the next Set works without
    // a new allocation.
    ASSERT_EQ(COSAPI_DataBlob_Clear(blob), OK);
    EXPECT_EQ(blob->data, nullptr);
    ASSERT_EQ(COSAPI_DataBlob_Set(blob, kBytes, 2), OK);
    // Free takes the address of the caller's pointer and nulls it, so the second call finds null
    // and is refused instead of freeing the same blob twice.
    ASSERT_EQ(COSAPI_DataBlob_Free(&blob), OK);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(COSAPI_DataBlob_Free(&blob), ARGUMENTBAD);
}

// Builds the string from pointer and length because blob contents carry no terminating zero. The
// blob must be non-null.
std::string blobText(const _COSAPI_DATA_BLOB* blob) {
    return std::string(reinterpret_cast<const char*>(blob->data), blob->length);
}

TEST(COSAPIRecords, HandshakeDeviceHoldsEveryFieldInOrder) {
    // Every text is different, so two swapped fields are noticed even when their lengths match, as
    // with "ca1" and "ca2". The lengths passed below leave out the terminator, for example 6 for
    // "random".
    const char* const fields[] = {"random", "model", "ca1", "ca2", "devkey", "fwkey", "hash", "msig", "dsig", "mac"};
    _COSAPI_SDCP_Handshake_Device* device = nullptr;
    ASSERT_EQ(COSAPI_SDCP_Handshake_Device_New(fields[0], 6, fields[1], 5, fields[2], 3, fields[3], 3, fields[4], 6,
                                               fields[5], 5, fields[6], 4, fields[7], 4, fields[8], 4, fields[9], 3,
                                               &device),
              OK);
    ASSERT_NE(device, nullptr);
    // Listed in the order of the constructor's arguments, so blobs[i] must hold fields[i].
    const _COSAPI_DATA_BLOB* blobs[] = {device->deviceRandom,    device->modelCertificate, device->caCertificate1,
                                        device->caCertificate2,  device->devicePublicKey,  device->firmwarePublicKey,
                                        device->firmwareHash,    device->modelSignature,   device->deviceSignature,
                                        device->mac};
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(blobText(blobs[i]), fields[i]);
    }
    ASSERT_EQ(COSAPI_SDCP_Handshake_Device_Free(&device), OK);
    EXPECT_EQ(device, nullptr);
}

TEST(COSAPIRecords, ConstructorWithOneEmptyPairMakesNothing) {
    const char* const d = "x";
    // A marker address that is never dereferenced. Starting from it rather than null reveals any
    // write to the output pointer, even one that stores null.
    auto* const untouched = reinterpret_cast<_COSAPI_SDCP_Handshake_Device*>(0x10);
    for (int empty = 0; empty < 10; ++empty) {
        SCOPED_TRACE(empty);
        // Both arrays are refilled on every pass, so a gap from the previous pass cannot cause the
        // refusal. With empty at 3, the fourth pair alone is bad: first length 0 with a valid
        // pointer, then length 1 with a null pointer.
        size_t lengths[10];
        const void* pointers[10];
        for (int i = 0; i < 10; ++i) {
            lengths[i] = 1;
            pointers[i] = d;
        }
        // One pair at a time is empty: first by length, then by pointer.
        lengths[empty] = 0;
        _COSAPI_SDCP_Handshake_Device* device = untouched;
        EXPECT_EQ(COSAPI_SDCP_Handshake_Device_New(pointers[0], lengths[0], pointers[1], lengths[1], pointers[2],
                                                   lengths[2], pointers[3], lengths[3], pointers[4], lengths[4],
                                                   pointers[5], lengths[5], pointers[6], lengths[6], pointers[7],
                                                   lengths[7], pointers[8], lengths[8], pointers[9], lengths[9],
                                                   &device),
                  ARGUMENTBAD);
        // The caller receives nothing to free, so a constructor that fails on a late pair must
        // itself release any blobs built for earlier ones.
        EXPECT_EQ(device, untouched);
        lengths[empty] = 1;
        pointers[empty] = nullptr;
        EXPECT_EQ(COSAPI_SDCP_Handshake_Device_New(pointers[0], lengths[0], pointers[1], lengths[1], pointers[2],
                                                   lengths[2], pointers[3], lengths[3], pointers[4], lengths[4],
                                                   pointers[5], lengths[5], pointers[6], lengths[6], pointers[7],
                                                   lengths[7], pointers[8], lengths[8], pointers[9], lengths[9],
                                                   &device),
                  ARGUMENTBAD);
        EXPECT_EQ(device, untouched);
    }

    _COSAPI_SDCP_Handshake_Host* host = nullptr;
    // The first pair is valid and the second has length 0, so checking only the first argument
    // would not be enough.
    EXPECT_EQ(COSAPI_SDCP_Handshake_Host_New(d, 1, d, 0, &host), ARGUMENTBAD);
    EXPECT_EQ(host, nullptr);
    _COSAPI_SDCP_Reconnect_Host* reconnectHost = nullptr;
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Host_New(nullptr, 4, &reconnectHost), ARGUMENTBAD);
    _COSAPI_SDCP_Reconnect_Device* reconnectDevice = nullptr;
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Device_New(d, 0, &reconnectDevice), ARGUMENTBAD);
    EXPECT_EQ(reconnectDevice, nullptr);
}

TEST(COSAPIRecords, SmallSecureRecordsRoundTrip) {
    _COSAPI_SDCP_Handshake_Host* host = nullptr;
    ASSERT_EQ(COSAPI_SDCP_Handshake_Host_New("rnd", 3, "pubkey", 6, &host), OK);
    EXPECT_EQ(blobText(host->hostRandom), "rnd");
    EXPECT_EQ(blobText(host->hostPublicKey), "pubkey");
    EXPECT_EQ(COSAPI_SDCP_Handshake_Host_Free(&host), OK);
    EXPECT_EQ(host, nullptr);

    _COSAPI_SDCP_Reconnect_Host* reconnectHost = nullptr;
    ASSERT_EQ(COSAPI_SDCP_Reconnect_Host_New("r", 1, &reconnectHost), OK);
    EXPECT_EQ(blobText(reconnectHost->hostRandom), "r");
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Host_Free(&reconnectHost), OK);

    _COSAPI_SDCP_Reconnect_Device* reconnectDevice = nullptr;
    ASSERT_EQ(COSAPI_SDCP_Reconnect_Device_New("mac", 3, &reconnectDevice), OK);
    EXPECT_EQ(blobText(reconnectDevice->mac), "mac");
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Device_Free(&reconnectDevice), OK);
    EXPECT_EQ(reconnectDevice, nullptr);
}

TEST(COSAPIRecords, DestroyerWithMissingFieldStillFreesTheRest) {
    // Built by hand with gaps; the leak checker proves every present blob
    // and the record itself are released.
    auto* device = new _COSAPI_SDCP_Handshake_Device{};
    COSAPI_DataBlob_New(&device->deviceRandom);
    COSAPI_DataBlob_Set(device->deviceRandom, kBytes, 2);
    COSAPI_DataBlob_New(&device->caCertificate1);
    COSAPI_DataBlob_Set(device->caCertificate1, kBytes, 3);
    // This blob exists but was never given bytes, a third state beside filled and missing.
    COSAPI_DataBlob_New(&device->mac);
    // ARGUMENTBAD here does not mean that nothing happened: the structure is gone and the pointer
    // is null, so a caller must not retry or go on using it.
    EXPECT_EQ(COSAPI_SDCP_Handshake_Device_Free(&device), ARGUMENTBAD);
    EXPECT_EQ(device, nullptr);

    auto* reconnect = new _COSAPI_SDCP_Reconnect_Host{};
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Host_Free(&reconnect), ARGUMENTBAD);
    EXPECT_EQ(reconnect, nullptr);

    _COSAPI_SDCP_Reconnect_Host* none = nullptr;
    // A null structure gives the same code as one with gaps, so the return value alone cannot tell
    // the two apart.
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Host_Free(&none), ARGUMENTBAD);
}

}  // namespace
