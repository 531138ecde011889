/*
 * Checks what the fingerprint interface answers by itself, through a subclass that overrides
 * nothing. Record comparison and findDiff work without a device, while the device operations
 * report NOT_SUPPORTED. The comparison separates records that differ from records that cannot be
 * compared, and findDiff uses the same idea of equality to return the records of one list that are
 * absent from another. Index records hold only a number, whereas data records own bytes that have
 * to be freed, which is why the tests wrap them or free them at the end.
 */
#include "APIs/FPAPI/FPAPI.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A device class that overrides nothing: the interface's own answers.
class PlainFPAPI : public FPAPI {};

// An index record owns no bytes, so it can be returned by value and needs no freeing.
_COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, index);
    return record;
}

// Owns data records for the length of a test.
class DataRecord {
public:
    // The vector is gone when the constructor returns, so the record depends on
    // COSAPI_InitFPRecord_Data keeping its own copy, which the destructor releases.
    explicit DataRecord(std::vector<uint8_t> bytes) {
        COSAPI_InitFPRecord(&record_);
        COSAPI_InitFPRecord_Data(&record_, bytes.data(), bytes.size());
    }
    ~DataRecord() { COSAPI_FreeFPRecord(&record_); }
    // The pointer is valid only as long as this object lives, so the tests keep their DataRecord
    // objects in named variables.
    const _COSAPI_FPRecord* get() const { return &record_; }

private:
    _COSAPI_FPRecord record_;
};

TEST(FPAPI, RecordComparison) {
    PlainFPAPI api;
    const _COSAPI_FPRecord one = indexRecord(1);
    const _COSAPI_FPRecord otherOne = indexRecord(1);
    const _COSAPI_FPRecord two = indexRecord(2);
    const DataRecord abc({1, 2, 3});
    const DataRecord abcCopy({1, 2, 3});
    const DataRecord abd({1, 2, 4});
    const DataRecord ab({1, 2});
    _COSAPI_FPRecord empty;
    COSAPI_InitFPRecord(&empty);

    struct Case {
        const char* what;
        const _COSAPI_FPRecord* a;
        const _COSAPI_FPRecord* b;
        uint32_t result;
    };
    // Comparable records that differ give DEV_FP_COMMON_ERROR. Null pointers, empty records and a
    // mix of index and data are argument errors, so two empty records do not count as equal.
    const Case cases[] = {
        {"same index", &one, &otherOne, OK},
        {"other index", &one, &two, DEV_FP_COMMON_ERROR},
        {"same bytes", abc.get(), abcCopy.get(), OK},
        {"other bytes", abc.get(), abd.get(), DEV_FP_COMMON_ERROR},
        {"other length", abc.get(), ab.get(), DEV_FP_COMMON_ERROR},
        {"index and data", &one, abc.get(), ARGUMENTBAD},
        {"both empty", &empty, &empty, ARGUMENTBAD},
        {"null a", nullptr, &one, ARGUMENTBAD},
        {"null b", &one, nullptr, ARGUMENTBAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(api.isFPRecordsIdentical(c.a, c.b), c.result);
        // By default the device-level comparison gives the same answers, and it does so without a
        // handle or settings.
        EXPECT_EQ(api.isFPRecordsEqual(nullptr, nullptr, c.a, c.b), c.result);
    }
}

TEST(FPAPI, ComparisonRefusesDataRecordWithoutBytes) {
    PlainFPAPI api;
    // The type and the length of 3 promise bytes, but the pointer is null. The record has to be
    // refused on either side before any byte is compared.
    _COSAPI_FPRecord broken{kFPRecordData, {0}, 3};
    broken.data = nullptr;
    const DataRecord abc({1, 2, 3});
    EXPECT_EQ(api.isFPRecordsIdentical(&broken, abc.get()), ARGUMENTBAD);
    EXPECT_EQ(api.isFPRecordsIdentical(abc.get(), &broken), ARGUMENTBAD);
}

TEST(FPAPI, FindDiff) {
    PlainFPAPI api;
    const _COSAPI_FPRecord a[] = {indexRecord(1), indexRecord(2), indexRecord(3)};
    const _COSAPI_FPRecord b[] = {indexRecord(2)};

    _COSAPI_FPRecord out[3];
    for (auto& record : out) {
        COSAPI_InitFPRecord(&record);
    }
    size_t count = 1;
    // The count goes in as the capacity and comes out as the number needed. Records 1 and 3 are
    // missing from b, so with room for one the first is written, the count becomes 2 and the
    // second output record stays untouched.
    EXPECT_EQ(api.findDiff(a, 3, b, 1, out, &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0].index, 1u);
    EXPECT_EQ(out[1].type, kFPRecordEmpty);

    count = 2;
    EXPECT_EQ(api.findDiff(a, 3, b, 1, out, &count), OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0].index, 1u);
    EXPECT_EQ(out[1].index, 3u);

    count = 0;
    // A null output only asks for the count, so a capacity of 0 is no error here.
    EXPECT_EQ(api.findDiff(a, 3, b, 1, nullptr, &count), OK);
    EXPECT_EQ(count, 2u);

    count = 5;
    // A null list is accepted as long as its length is 0. The same null with a length of 1 is
    // refused at the end of this test.
    EXPECT_EQ(api.findDiff(a, 0, nullptr, 0, out, &count), OK);
    EXPECT_EQ(count, 0u);

    count = 3;
    EXPECT_EQ(api.findDiff(a, 3, nullptr, 0, out, &count), OK);
    EXPECT_EQ(count, 3u);

    EXPECT_EQ(api.findDiff(a, 3, nullptr, 1, out, &count), ARGUMENTBAD);
    EXPECT_EQ(api.findDiff(nullptr, 3, b, 1, out, &count), ARGUMENTBAD);
    EXPECT_EQ(api.findDiff(a, 3, b, 1, out, nullptr), ARGUMENTBAD);
}

TEST(FPAPI, FindDiffCopiesDataRecordsAndNeverMatchesAcrossTypes) {
    PlainFPAPI api;
    const DataRecord first({1, 2});
    const DataRecord second({3, 4});
    // These struct copies share their data pointers with first and second, which stay the owners.
    // Only the records in out are freed below.
    const _COSAPI_FPRecord a[] = {*first.get(), *second.get(), indexRecord(7)};
    const _COSAPI_FPRecord b[] = {*second.get(), indexRecord(8)};
    _COSAPI_FPRecord out[3];
    for (auto& record : out) {
        COSAPI_InitFPRecord(&record);
    }
    size_t count = 3;
    ASSERT_EQ(api.findDiff(a, 3, b, 2, out, &count), OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(api.isFPRecordsIdentical(&out[0], first.get()), OK);
    // Equal content at a different address shows that findDiff made its own copy, which the caller
    // has to free.
    EXPECT_NE(out[0].data, first.get()->data);
    EXPECT_EQ(out[1].index, 7u);
    // The third record was never filled. It can be freed with the others because all three were
    // initialised beforehand.
    for (auto& record : out) {
        COSAPI_FreeFPRecord(&record);
    }
}

TEST(FPAPI, OperationsDefaultToNotSupported) {
    PlainFPAPI api;
    // Only gives the size arguments somewhere to point. The other pointers are null, so the
    // default answers must not depend on their arguments.
    size_t n = 0;
    uint8_t byte = 0;
    EXPECT_EQ(api.enrollFP(nullptr, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.getEnrollFPState(nullptr, nullptr, nullptr, nullptr), NOT_SUPPORTED);
    // The cast and the typed 3 in the next call make plain which of the two verifyFP overloads is
    // meant.
    EXPECT_EQ(api.verifyFP(nullptr, nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), NOT_SUPPORTED);
    EXPECT_EQ(api.verifyFP(nullptr, nullptr, uint16_t{3}), NOT_SUPPORTED);
    EXPECT_EQ(api.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.abortFP(nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.calibrateFP(nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.getFPList(nullptr, nullptr, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.getFPListBios(nullptr, nullptr, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.deleteFP(nullptr, nullptr, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.getEnrollFPData(nullptr, nullptr, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.getEnrollFPModule(nullptr, nullptr, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.importFPData(nullptr, nullptr, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.importFPModule(nullptr, nullptr, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(api.enrollImage(nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.getSensorImage(nullptr, nullptr, 0, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.writeFPName(nullptr, nullptr, nullptr, "x"), NOT_SUPPORTED);
    EXPECT_EQ(api.readFPName(nullptr, nullptr, nullptr, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.getFPVerifyState(nullptr, nullptr, nullptr, &byte), NOT_SUPPORTED);
    EXPECT_EQ(api.setFPSensorParam(nullptr, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.getFPSensorParam(nullptr, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.get_cert_sizes(nullptr, nullptr, &n, &n, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.connect_secure(nullptr, nullptr, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.reconnect_secure(nullptr, nullptr, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.enroll_begin(nullptr, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.enroll_commit(nullptr, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.enroll_discard(nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.identify_confirm(nullptr, nullptr, nullptr, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(api.get_secure_fp_list(nullptr, nullptr, 3, nullptr, &n), NOT_SUPPORTED);
    EXPECT_EQ(api.set_cert_protect(nullptr, nullptr, true), NOT_SUPPORTED);
}

}  // namespace
