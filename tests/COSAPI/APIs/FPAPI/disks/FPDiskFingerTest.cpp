// Fingers on the fingerprint disks through the library interface: each
// member connected with COSAPI_Connect over an emulated SCSI disk node (COS
// type 177 over the emulated USB bulk-only interface), the simulated whole
// disk keeping templates, captures and the name area behind its sector
// channel. Enrol, verify, list, delete and name fingers on every member.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/APIs/DevAPI/disks/DiskLibraryRig.h"
#include "sim/disk/WholeDisk.h"
#include "sim/scsi/ScsiTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both authentication keys go to the simulated disk for every member, including the one whose
// channel is plain.
std::array<Bytes, 2> AuthKeys() { return {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}; }

// One row of the parameter table. SetUp turns it into a simulated disk and a connected context,
// and the tests read namedSlot where the expected slot depends on the member.
struct Member {
    const char* name;
    _COSAPI_COSTYPE cosType;
    const char* keyFile;  // null: a plain channel
    // Padded with spaces to eight characters, the width of the vendor field in a SCSI INQUIRY
    // answer. Only the SCSI branch of SetUp uses it.
    const char* vendor;
    bool namedSlot;       // enrols into the slot the caller names
    bool usb;             // listed on USB, not as a SCSI node
};

// The suites further down pick rows by position (0, 1, 4 and 5), so a row inserted before those or
// a changed order silently moves them to other members.
const Member kMembers[] = {
    {"Type1", 22, "disk-channel-safedisk.key", "Generic ", false, false},
    {"Type2", 29, "disk-channel-safedisk.key", "Generic ", false, false},
    {"Type3", 30, "disk-channel-safedisk.key", "Generic ", false, false},
    {"Dadev", 177, nullptr, "Generic ", false, true},
    {"Dulk", 13, "disk-channel-dulk.key", "Dulk    ", false, false},
    {"QOLN", 17, "disk-channel-safedisk.key", "Generic ", true, false},
};

// The result becomes part of the test name, so gtest needs it unique and free of spaces and
// punctuation.
std::string MemberName(const ::testing::TestParamInfo<Member>& param) { return param.param.name; }

_COSAPI_FPRecord Index(uint64_t index) {
    _COSAPI_FPRecord record{};
    record.type = kFPRecordIndex;
    record.index = index;
    return record;
}

// Each test gets a fresh simulated disk and its own connection, so templates, names and the
// request log do not carry over from one test to the next.
class FingerDisk : public ::testing::TestWithParam<Member> {
protected:
    // A failed ASSERT here skips the test body, but gtest still runs TearDown, which therefore has
    // to cope with a context that was never set.
    void SetUp() override {
        const Member& m = GetParam();
        std::optional<Bytes> key;
        if (m.keyFile != nullptr) key = disksim::LoadKey(m.keyFile);
        disk.reset(new disksim::WholeDisk(key, AuthKeys()));
        if (m.usb) {
            rig.reset(new disktest::DiskRig(*disk, 0x7e4b, 0x0d13, m.cosType));
            ASSERT_EQ(rig->TryConnect(), OK);
            // The context stays the rig's: owned remains false, so TearDown does not disconnect
            // it.
            ctx = rig->ctx;
        } else {
            scsi.reset(new scsisim::ScsiTestbed);
            // Stops before anything opens /dev/sdf unless the testbed reports that its mock
            // environment is active.
            ASSERT_TRUE(scsi->InMockEnvironment());
            scsisim::ScsiDeviceDescription desc;
            desc.vendor = m.vendor;
            desc.blockName = "sdf";
            // Matches the name under Linux numbering, where each sd disk takes 16 minors: sdf is
            // the sixth disk, so 5 * 16 = 80. The block name must also agree with the path
            // connected below.
            desc.blockMinor = 80;
            scsi->AddDevice(desc, disk.get());
            ASSERT_EQ(disktest::ConnectListed("/dev/sdf", m.cosType, &settings, &ctx), OK);
            // Reached only after a successful connect, because a failed ASSERT returns first.
            owned = true;
        }
        ASSERT_NE(ctx, nullptr);
        ASSERT_NE(ctx->instance->fpAPI(), nullptr);
    }
    void TearDown() override {
        if (owned && ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }
    // Copies the log into a member so that the returned reference outlives the call. The next call
    // replaces that copy, and at least one request must have been logged, since back() on an empty
    // vector is undefined.
    const disksim::SectorRequest& LastRequest() {
        requests = disk->requests();
        return requests.back();
    }
    // Polls until the capture leaves its waiting and pressing states.
    uint32_t PollEnrol(_COSAPI_FPRecord* record, size_t* polls) {
        uint32_t rc = DEV_WAITING;
        // The limit of ten keeps a capture that never finishes from hanging the test; the last
        // waiting code is then returned. On a break, *polls counts the earlier polls and not the
        // one that ended the loop.
        for (*polls = 0; *polls < 10; ++*polls) {
            rc = COSAPI_GetEnrollFPState(ctx, &settings, record);
            if (rc != DEV_WAITING && rc != DEV_FP_GOOD_FINGER) break;
        }
        return rc;
    }
    // Starts a capture and polls it to its end. A refused start is returned at once without
    // polling, and the caller's record is handed only to the polls, never to the start.
    uint32_t Enrol(uint64_t slot, _COSAPI_FPRecord* record) {
        _COSAPI_EnrollFPMessage message{};
        message.record = Index(slot);
        const uint32_t rc = COSAPI_EnrollFP(ctx, &settings, &message);
        if (rc != OK) return rc;
        size_t polls = 0;
        return PollEnrol(record, &polls);
    }
    // Uses EXPECT because gtest's fatal assertions need a function returning void. Indexes are
    // narrowed to bytes so that a list compares directly with the template numbers given to the
    // disk.
    Bytes List() {
        std::vector<_COSAPI_FPRecord> records(16);
        size_t count = records.size();
        EXPECT_EQ(COSAPI_GetFPList(ctx, &settings, records.data(), &count), OK);
        Bytes out;
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(records[i].type, kFPRecordIndex);
            out.push_back(static_cast<uint8_t>(records[i].index));
        }
        return out;
    }

    // Members are destroyed in reverse order, so the disk, which the testbed and the rig are given
    // by pointer or reference, must stay declared before both.
    std::unique_ptr<disksim::WholeDisk> disk;
    std::unique_ptr<scsisim::ScsiTestbed> scsi;
    std::unique_ptr<disktest::DiskRig> rig;
    _cosDeviceContext settings = disktest::TimeoutsPastAHold();
    _COSAPIContext* ctx = nullptr;
    bool owned = false;
    std::vector<disksim::SectorRequest> requests;
};

TEST_P(FingerDisk, EnrolListVerifyAndDelete) {
    disk->setTemplates({0, 1, 3});
    EXPECT_EQ(List(), (Bytes{0, 1, 3}));
    EXPECT_EQ(LastRequest().cmd, 0x05);

    _COSAPI_FPRecord record{};
    ASSERT_EQ(Enrol(5, &record), OK);
    EXPECT_EQ(record.type, kFPRecordIndex);
    // The list-diff disks choose the slot; the QOLN disk takes the one named.
    const uint8_t enrolled = GetParam().namedSlot ? 5 : 2;
    // With 0, 1 and 3 taken, a list-diff disk fills slot 2 although 5 was asked for; the new index
    // is what the list has gained.
    EXPECT_EQ(record.index, enrolled);
    EXPECT_EQ(disk->templates().count(enrolled), 1u);
    // The start is no longer the last request once the polls have run, so the whole log is
    // searched. The flag keeps the loop from passing when no start was sent at all.
    bool sawStart = false;
    for (const auto& r : disk->requests()) {
        if (r.cmd == 0x01) {
            sawStart = true;
            EXPECT_EQ(r.body, GetParam().namedSlot ? Bytes{5} : Bytes{});
        }
    }
    EXPECT_TRUE(sawStart);

    // On the list-diff disks this is {3, 2}, so the checks below also prove that results keep the
    // disk's order and are not sorted.
    disk->setMatch({3, enrolled});
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, nullptr), OK);
    EXPECT_EQ(LastRequest().cmd, 0x02);
    std::vector<_COSAPI_VerifyFPResult> results(4);
    size_t count = results.size();
    // The count is not set again before the next poll, so a waiting answer must leave room for
    // both matches in it.
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, results.data(), &count), DEV_WAITING);
    ASSERT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, results.data(), &count), OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(results[0].record.type, kFPRecordIndex);
    EXPECT_EQ(results[0].record.index, 3u);
    EXPECT_EQ(results[1].record.index, enrolled);

    // Neither 0 nor 1, so a call that returned OK without writing the state would be noticed.
    uint8_t state = 9;
    ASSERT_EQ(COSAPI_GetFPVerifyState(ctx, &settings, &results[0].record, &state), OK);
    EXPECT_EQ(state, 1);
    // Index 3 goes out as the single byte 0x30, which is 3 in the upper four bits. Index 16 would
    // not fit there, and RefusalsSendNothing expects it to be refused.
    EXPECT_EQ(LastRequest().body, (Bytes{0x30}));
    // Finger 1 is stored but was not among the matches: the call still succeeds and only the state
    // tells the difference.
    const _COSAPI_FPRecord one = Index(1);
    ASSERT_EQ(COSAPI_GetFPVerifyState(ctx, &settings, &one, &state), OK);
    EXPECT_EQ(state, 0);

    const _COSAPI_FPRecord some[] = {Index(1), Index(3)};
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, some, 2), OK);
    EXPECT_EQ(List(), (Bytes{0, enrolled}));
    // A null list with a count of 0 deletes every finger, sent as one request with an empty body.
    // A non-null list with a count of 0 deletes nothing, as RefusalsSendNothing checks.
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, nullptr, 0), OK);
    EXPECT_EQ(LastRequest().cmd, 0x03);
    EXPECT_TRUE(LastRequest().body.empty());
    EXPECT_TRUE(List().empty());
}

TEST_P(FingerDisk, NamesLiveInSlotsOf33Bytes) {
    const _COSAPI_FPRecord two = Index(2);
    ASSERT_EQ(COSAPI_WriteFPName(ctx, &settings, &two, "abc"), OK);
    // Two big-endian 16-bit numbers come first: the offset 2 * 33 = 66 = 0x0042 and the length 33
    // = 0x0021. The slot itself follows, a length byte and then the characters, filled up with
    // zeros.
    Bytes expected = {0x00, 0x42, 0x00, 0x21, 0x03, 'a', 'b', 'c'};
    expected.resize(4 + 33, 0);
    EXPECT_EQ(LastRequest().cmd, 0x57);
    EXPECT_EQ(LastRequest().body, expected);
    EXPECT_EQ(disk->nameSlot(2), Bytes(expected.begin() + 4, expected.end()));

    char name[40];
    // One byte short: "abc" needs four with its terminator. The refusal leaves the length at 3 and
    // does not report the size needed, unlike the finger list.
    size_t length = 3;
    EXPECT_EQ(COSAPI_ReadFPName(ctx, &settings, &two, name, &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3u);
    length = 4;
    ASSERT_EQ(COSAPI_ReadFPName(ctx, &settings, &two, name, &length), OK);
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(name, "abc");
    // A read sends the same offset and length as the write, without slot data.
    EXPECT_EQ(LastRequest().body, (Bytes{0x00, 0x42, 0x00, 0x21}));

    // 32 bytes fill a slot; the last slot is 199.
    const std::string longest(32, 'n');
    const _COSAPI_FPRecord last = Index(199);
    ASSERT_EQ(COSAPI_WriteFPName(ctx, &settings, &last, longest.c_str()), OK);
    // The previous read set this to 4, so the full room has to be given again.
    length = sizeof name;
    ASSERT_EQ(COSAPI_ReadFPName(ctx, &settings, &last, name, &length), OK);
    EXPECT_EQ(std::string(name), longest);
    EXPECT_EQ(length, 33u);
}

// The disks hand out index records. A caller's record that held bytes gives
// them up when it is overwritten (the leak check sees any that are lost).
TEST_P(FingerDisk, RecordsThatHeldBytesBecomeIndexRecords) {
    const uint8_t old[4] = {1, 2, 3, 4};
    disk->setTemplates({0, 1, 3});
    std::vector<_COSAPI_FPRecord> records(4);
    // Every record starts out owning a copy of four bytes, so each one the list overwrites must
    // release them first.
    for (auto& r : records) {
        COSAPI_InitFPRecord(&r);
        ASSERT_EQ(COSAPI_InitFPRecord_Data(&r, old, sizeof old), OK);
    }
    size_t count = records.size();
    ASSERT_EQ(COSAPI_GetFPList(ctx, &settings, records.data(), &count), OK);
    ASSERT_EQ(count, 3u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(records[i].type, kFPRecordIndex) << i;
    }
    EXPECT_EQ(records[2].index, 3u);
    // Three templates fill three of the four records; the last one keeps its bytes until it is
    // freed at the end.
    EXPECT_EQ(records[3].type, kFPRecordData);  // past the list: untouched

    _COSAPI_FPRecord enrolled{};
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&enrolled, old, sizeof old), OK);
    ASSERT_EQ(Enrol(5, &enrolled), OK);
    EXPECT_EQ(enrolled.type, kFPRecordIndex);

    disk->setMatch({3});
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, nullptr), OK);
    std::vector<_COSAPI_VerifyFPResult> results(2);
    for (auto& r : results) {
        COSAPI_InitVerifyFPResult(&r);
        ASSERT_EQ(COSAPI_InitFPRecord_Data(&r.record, old, sizeof old), OK);
    }
    uint32_t rc = DEV_WAITING;
    for (int polls = 0; polls < 10 && rc == DEV_WAITING; ++polls) {
        // The count is both the room offered and the number returned, so it is set again before
        // every poll.
        count = results.size();
        rc = COSAPI_GetVerifyFPState(ctx, &settings, results.data(), &count);
    }
    ASSERT_EQ(rc, OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(results[0].record.type, kFPRecordIndex);
    EXPECT_EQ(results[0].record.index, 3u);

    // Records turned into index records are freed as well, so freeing must be harmless for them.
    // The fourth record and the second result still hold their bytes here.
    for (auto& r : records) COSAPI_FreeFPRecord(&r);
    COSAPI_FreeFPRecord(&enrolled);
    for (auto& r : results) COSAPI_FreeVerifyFPResult(&r);
}

INSTANTIATE_TEST_SUITE_P(Members, FingerDisk, ::testing::ValuesIn(kMembers), MemberName);

// The member-independent rules, on one keyed list-diff disk and the QOLN disk.
class FingerRules : public FingerDisk {};

TEST_P(FingerRules, RefusalsSendNothing) {
    // Taken after SetUp, so requests made while connecting do not count. The single comparison at
    // the end then covers every call in between.
    const size_t before = disk->requests().size();
    const _COSAPI_FPRecord two = Index(2);
    // One past the last name slot, 199.
    const _COSAPI_FPRecord far = Index(200);
    const _COSAPI_FPRecord sixteen = Index(16);
    _COSAPI_FPRecord data{};
    data.type = kFPRecordData;
    char name[40];
    size_t length = sizeof name;
    uint8_t state = 0;
    // One character more than a slot holds beside its length byte.
    const std::string tooLong(33, 'x');
    EXPECT_EQ(COSAPI_WriteFPName(ctx, &settings, &two, tooLong.c_str()), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_WriteFPName(ctx, &settings, &far, "a"), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_WriteFPName(ctx, &settings, &data, "a"), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_WriteFPName(ctx, &settings, &two, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_ReadFPName(ctx, &settings, &far, name, &length), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_ReadFPName(ctx, &settings, &two, nullptr, &length), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_ReadFPName(ctx, &settings, &two, name, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetFPVerifyState(ctx, &settings, &sixteen, &state), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetFPVerifyState(ctx, &settings, &two, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetFPList(ctx, &settings, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, nullptr, nullptr), ARGUMENTBAD);
    // The first index that does not fit in a byte; cut down to eight bits it would become 0 and
    // name another finger.
    const _COSAPI_FPRecord wide = Index(256);
    EXPECT_EQ(COSAPI_DeleteFP(ctx, &settings, &wide, 1), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_DeleteFP(ctx, &settings, &two, 0), OK);
    EXPECT_EQ(disk->requests().size(), before);
}

// Records are handled in order and earlier deletions are not undone: finger 2 is gone by the time
// the data record is refused, which leaves 1 and 4.
TEST_P(FingerRules, DeleteStopsAtTheFirstDataRecord) {
    disk->setTemplates({1, 2, 4});
    _COSAPI_FPRecord records[2] = {Index(2), {}};
    records[1].type = kFPRecordData;
    EXPECT_EQ(COSAPI_DeleteFP(ctx, &settings, records, 2), ARGUMENTBAD);
    EXPECT_EQ(disk->templates(), (std::set<uint8_t>{1, 4}));
}

TEST_P(FingerRules, ListsAndMatchesLongerThanTheCallersRoom) {
    disk->setTemplates({1, 4, 6});
    _COSAPI_FPRecord records[2];
    size_t count = 2;
    // Room for two against three templates: the call fails but still reports the three needed, so
    // a caller can allocate and ask again.
    EXPECT_EQ(COSAPI_GetFPList(ctx, &settings, records, &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    count = 0;
    // A null array with a count of 0 is a plain size query and succeeds, while a null count is
    // refused.
    ASSERT_EQ(COSAPI_GetFPList(ctx, &settings, nullptr, &count), OK);
    EXPECT_EQ(count, 3u);

    disk->setMatch({1, 4});
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, nullptr), OK);
    _COSAPI_VerifyFPResult results[1];
    count = 1;
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, results, &count), DEV_WAITING);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, results, &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);

    // No match is the disk's failure status.
    disk->setMatch({});
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, nullptr), OK);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, results, &count), DEV_WAITING);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, results, &count), DEV_FP_COMMON_ERROR);
}

TEST_P(FingerRules, AgainIsWaitingAndAbortEndsTheCapture) {
    _COSAPI_EnrollFPMessage message{};
    message.record = Index(3);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, &settings, &message), OK);
    // Taken after the start, so whatever the start itself sends is already included.
    const size_t listed = disk->requests().size();
    disk->answerAgain(1);
    // A marker value: it must survive both polls, since the record is written only when an
    // enrolment completes.
    _COSAPI_FPRecord record = Index(77);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, &settings, &record), DEV_WAITING);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, &settings, &record), DEV_FP_GOOD_FINGER);
    // Polls list nothing until the enrolment completes.
    EXPECT_EQ(disk->requests().size(), listed);
    EXPECT_EQ(record.index, 77u);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);
    EXPECT_EQ(LastRequest().cmd, 0x04);
    // After the abort a further poll reports the cancellation and does not go on waiting, and no
    // template has been stored.
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, &settings, &record), DEV_OP_CANCEL);
    EXPECT_TRUE(disk->templates().empty());

    ASSERT_EQ(COSAPI_CalibrateFP(ctx, &settings), OK);
    EXPECT_EQ(disk->calibrations(), 1u);
}

TEST_P(FingerRules, NameSlotsThatDoNotFitAreRefused) {
    const _COSAPI_FPRecord two = Index(2);
    char name[64];
    size_t length = sizeof name;
    Bytes slot(33, 'z');
    // The length byte claims 33 characters where only 32 can follow it in the slot, so the read
    // must fail and leave the caller's length alone.
    slot[0] = 33;
    disk->setNameSlot(2, slot);
    EXPECT_EQ(COSAPI_ReadFPName(ctx, &settings, &two, name, &length), RECEIVE_DATA_INVALID);
    EXPECT_EQ(length, sizeof name);
    // Length 0 is a valid empty name: the 'z' bytes behind it are ignored, and the returned length
    // of 1 is the terminator.
    slot[0] = 0;
    disk->setNameSlot(2, slot);
    ASSERT_EQ(COSAPI_ReadFPName(ctx, &settings, &two, name, &length), OK);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(name[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(Members, FingerRules, ::testing::Values(kMembers[1], kMembers[5]), MemberName);

// A list-diff enrolment whose completion shows no new template.
class ListDiffEnrolment : public FingerDisk {};

// The lists before and after the capture are both {0}, so there is no new index to hand out. The
// enrolment fails although the capture completed, and the caller's record keeps its 42.
TEST_P(ListDiffEnrolment, CompletionWithoutANewTemplateFails) {
    disk->setTemplates({0});
    disk->enrolStoresNothing();
    _COSAPI_FPRecord record = Index(42);
    EXPECT_EQ(Enrol(0, &record), ARGUMENTBAD);
    EXPECT_EQ(record.index, 42u);
}

// Two keyed list-diff members. The QOLN row is left out because it enrols into the named slot.
INSTANTIATE_TEST_SUITE_P(Members, ListDiffEnrolment, ::testing::Values(kMembers[0], kMembers[4]), MemberName);

}  // namespace
