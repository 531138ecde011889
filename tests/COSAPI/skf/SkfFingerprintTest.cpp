// The fingerprint side of the SKF keys through the library interface: the
// list-diff enrolment, verification with its match list, the template
// list and deletion on each SKF fingerprint key, against the simulated
// card's fingerprint applet; then the command bytes and the edges on one
// key, and the module key that only aborts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "APIs/FPAPI/skf/FPAPI_SKFUKey.h"
#include "COSAPI.h"
#include "COSAPI/skf/SkfAppKit.h"
#include "COSInstance.h"

namespace {

using skfapps::Bytes;
using skfapps::Hex;
using skftest::Kind;
using skftest::SkfKey;

class Fingerprints : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { ASSERT_EQ(key.connectResult(), OK); }
    _COSAPIContext* ctx() { return key.ctx(); }
    const _cosDeviceContext* settings() { return key.settings(); }
    skfsim::SkfCard& card() { return key.card(); }
    // Runs f on the card's fingerprint state inside withState, so tests can set slots, matches and
    // the states a poll reports without sending commands.
    template <class F>
    void Finger(F&& f) {
        card().withState([&](skfsim::CardState& s) { f(s.finger); });
    }
    std::vector<uint8_t> Slots() {
        return card().withState([](skfsim::CardState& s) { return s.finger.slots; });
    }
    Bytes Last() { return card().received().back(); }

    SkfKey key{GetParam()};
};

class FingerprintsOneKey : public Fingerprints {};

TEST_P(Fingerprints, EnrolVerifyListAndDelete) {
    // With 0, 1 and 3 taken, the new template lands in the middle of the list, so it has to be
    // found by comparing lists and not by looking at the last entry.
    Finger([](skfsim::SkfFingerState& f) { f.slots = {0, 1, 3}; });

    _COSAPI_EnrollFPMessage message{};
    // Enrolment first reads the template list and keeps it for the comparison, then sends the
    // start command, which is why F1 is the last one seen.
    ASSERT_EQ(COSAPI_EnrollFP(ctx(), settings(), &message), OK);
    EXPECT_EQ(Last(), Hex("80 F1 00 00 00 00 00"));
    _COSAPI_FPRecord added{};
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &added), DEV_WAITING);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &added), DEV_FP_GOOD_FINGER);
    // The final poll reads the list again and returns the index the first one lacked: {0, 1, 2, 3}
    // against {0, 1, 3} gives 2.
    ASSERT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &added), OK);
    EXPECT_EQ(added.type, kFPRecordIndex);
    EXPECT_EQ(added.index, 2u);  // the key's lowest free slot

    _COSAPI_FPRecord list[8]{};
    size_t count = 8;
    ASSERT_EQ(COSAPI_GetFPList(ctx(), settings(), list, &count), OK);
    EXPECT_EQ(Last(), Hex("80 F6 80 00 00 00 00"));
    ASSERT_EQ(count, 4u);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(list[i].index, i);

    Finger([](skfsim::SkfFingerState& f) { f.matches = {2}; });
    _COSAPI_VerifyFPMessage verify{};
    ASSERT_EQ(COSAPI_VerifyFP(ctx(), settings(), &verify), OK);
    EXPECT_EQ(Last(), Hex("80 F2 00 00 00 00 00"));
    _COSAPI_VerifyFPResult results[4]{};
    count = 4;
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx(), settings(), results, &count), DEV_WAITING);
    EXPECT_EQ(count, 4u);  // untouched while the capture runs
    ASSERT_EQ(COSAPI_GetVerifyFPState(ctx(), settings(), results, &count), OK);
    // A match makes the poll send a second command, the one for the match list; it is this one,
    // with P1 01, that was sent last.
    EXPECT_EQ(Last(), Hex("80 F5 01 00 00 00 00"));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(results[0].record.type, kFPRecordIndex);
    EXPECT_EQ(results[0].record.index, 2u);

    // P1 carries the index plus one, so slot 2 goes as 03. That leaves 00 free to mean every
    // template, as the call without records below shows.
    ASSERT_EQ(COSAPI_DeleteFP(ctx(), settings(), &added, 1), OK);
    EXPECT_EQ(Last(), Hex("80 F3 03 00 00 00 00"));
    EXPECT_EQ(Slots(), (std::vector<uint8_t>{0, 1, 3}));
    ASSERT_EQ(COSAPI_DeleteFP(ctx(), settings(), nullptr, 0), OK);
    EXPECT_EQ(Last(), Hex("80 F3 00 00 00 00 00"));
    EXPECT_TRUE(Slots().empty());

    ASSERT_EQ(COSAPI_AbortFP(ctx(), settings()), OK);
    EXPECT_EQ(Last(), Hex("80 F4 00 00 00 00 00"));
    EXPECT_EQ(COSAPI_CalibrateFP(ctx(), settings()), NOT_SUPPORTED);
}

INSTANTIATE_TEST_SUITE_P(Keys, Fingerprints, ::testing::Values(Kind::UKey, Kind::UartUKey, Kind::Hid, Kind::Serial),
                         skftest::KindName);
INSTANTIATE_TEST_SUITE_P(Key, FingerprintsOneKey, ::testing::Values(Kind::UKey), skftest::KindName);

TEST_P(FingerprintsOneKey, AWaitingPollReadsNoList) {
    _COSAPI_EnrollFPMessage message{};
    ASSERT_EQ(COSAPI_EnrollFP(ctx(), settings(), &message), OK);
    card().clearReceived();
    _COSAPI_FPRecord added{};
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &added), DEV_WAITING);
    ASSERT_EQ(card().received().size(), 1u);
    EXPECT_EQ(Last(), Hex("80 F5 00 00 00 00 00"));
}

// A finished enrolment without a new template never hands out a record:
// neither what the record held before nor the user identifier.
TEST_P(FingerprintsOneKey, NoNewTemplateIsArgumentBadWithTheRecordEmptied) {
    // State E1 ends the enrolment at the first poll, and with storeOnFinish off the list stays
    // {4}, so the comparison finds nothing new.
    Finger([](skfsim::SkfFingerState& f) {
        f.slots = {4};
        f.enrolStates = {0xE1};
        f.storeOnFinish = false;
    });
    // The record starts once as index 4, a slot in use, and once as three bytes. Either would look
    // like a valid result if the poll left it in place.
    for (int32_t type : {kFPRecordIndex, kFPRecordData}) {
        _COSAPI_EnrollFPMessage message{};
        ASSERT_EQ(COSAPI_EnrollFP(ctx(), settings(), &message), OK);
        _COSAPI_FPRecord record{};
        if (type == kFPRecordIndex) {
            COSAPI_InitFPRecord_Index(&record, 4);
        } else {
            const uint8_t old[3] = {1, 2, 3};
            COSAPI_InitFPRecord_Data(&record, old, sizeof old);
        }
        EXPECT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &record), ARGUMENTBAD) << type;
        EXPECT_EQ(record.type, kFPRecordEmpty) << type;
        COSAPI_FreeFPRecord(&record);
    }
    // Without a record to fill the poll is no success either, as on the
    // disks and the HID keys.
    _COSAPI_EnrollFPMessage message{};
    ASSERT_EQ(COSAPI_EnrollFP(ctx(), settings(), &message), OK);
    EXPECT_EQ(key.instance().fpAPI()->getEnrollFPState(key.handle(), settings(), nullptr, nullptr), ARGUMENTBAD);
}

TEST_P(FingerprintsOneKey, EnrolmentHandsOutTheUserIdentifierOnRequest) {
    Finger([](skfsim::SkfFingerState& f) { f.userId = Bytes(32, 0xA5); });
    _COSAPI_EnrollFPMessage message{};
    ASSERT_EQ(COSAPI_EnrollFP(ctx(), settings(), &message), OK);
    _COSAPI_FPRecord record{};
    // The type of the record passed in selects the form of the answer. One byte is enough to make
    // it a data record; the successful poll replaces it with the 32-byte identifier.
    const uint8_t seed = 0;
    COSAPI_InitFPRecord_Data(&record, &seed, 1);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &record), DEV_WAITING);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &record), DEV_FP_GOOD_FINGER);
    ASSERT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &record), OK);
    EXPECT_EQ(Last(), Hex("80 7F 00 00 00 00 00"));
    ASSERT_EQ(record.type, kFPRecordData);
    EXPECT_EQ(Bytes(record.data, record.data + record.length), Bytes(32, 0xA5));
    COSAPI_FreeFPRecord(&record);
}

TEST_P(FingerprintsOneKey, AnOverfullListOrMoreThanOneNewTemplateFails) {
    // The enrolment below keeps {7} as its first list; the rest of the test changes the slots and
    // polls again against it.
    Finger([](skfsim::SkfFingerState& f) {
        f.slots = {7};
        f.enrolStates = {0xE1};
        f.storeOnFinish = false;
    });
    _COSAPI_EnrollFPMessage message{};
    ASSERT_EQ(COSAPI_EnrollFP(ctx(), settings(), &message), OK);

    // A list longer than the 128 records kept ends the enrolment before it
    // starts and leaves the list taken before as it was.
    card().answerNext(skfsim::Answer::ok(Bytes(129, 0x01)));
    card().clearReceived();
    EXPECT_EQ(COSAPI_EnrollFP(ctx(), settings(), &message), BUFFER_TOO_SMALL);
    EXPECT_EQ(card().received().size(), 1u);

    Finger([](skfsim::SkfFingerState& f) { f.slots = {7, 9}; });
    _COSAPI_FPRecord record{};
    // Against the kept {7} just 9 is new. Had the refused list of 01 bytes replaced it, 7 would
    // count as new too and the poll would fail.
    ASSERT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &record), OK);
    EXPECT_EQ(record.index, 9u);

    // 9 and 10 are both new, because the successful poll did not move the kept list on to {7, 9}.
    // One record cannot hold two templates, hence BUFFER_TOO_SMALL.
    Finger([](skfsim::SkfFingerState& f) { f.slots = {7, 9, 10}; });
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &record), BUFFER_TOO_SMALL);
}

TEST_P(FingerprintsOneKey, MatchWithoutAuthenticationComesWithItsList) {
    Finger([](skfsim::SkfFingerState& f) {
        f.slots = {2, 5};
        f.matches = {2, 5};
        f.verifyStates = {0xF8};
    });
    ASSERT_EQ(COSAPI_VerifyFP(ctx(), settings(), nullptr), OK);
    // A null result array asks for the number of matches. The return value is still the match code
    // and not OK, so a caller cannot test this query for OK alone.
    size_t count = 0;
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx(), settings(), nullptr, &count), DEV_FP_VERIFY_OK_WITHOUT_AUTH);
    EXPECT_EQ(count, 2u);
    _COSAPI_VerifyFPResult results[2]{};
    // Room for one of two matches fails but still reports 2, and that count then serves as the
    // capacity of the next call.
    count = 1;
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx(), settings(), results, &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx(), settings(), results, &count), DEV_FP_VERIFY_OK_WITHOUT_AUTH);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(results[0].record.index, 2u);
    EXPECT_EQ(results[1].record.index, 5u);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx(), settings(), results, nullptr), ARGUMENTBAD);

    Finger([](skfsim::SkfFingerState& f) {
        f.matches.clear();
        f.verifyStates = {0xF1};
    });
    ASSERT_EQ(COSAPI_VerifyFP(ctx(), settings(), nullptr), OK);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx(), settings(), results, &count), DEV_FP_COMMON_ERROR);  // no match

    // A list whose status word reads as a match has no list behind it: a
    // failure, the count and records as they were.
    card().answerNext(skfsim::Answer::ok({0xF8}));
    card().failNext(0x6FF8);
    count = 2;
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx(), settings(), results, &count), RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(results[1].record.index, 5u);
}

// The identifier fetched for a record after the list answering a status
// word that reads as a match (6FF8) is a failure of that fetch, not the
// poll's answer: a caller would take the records it left for matches.
TEST_P(FingerprintsOneKey, AnIdentifierFetchReadingAsAMatchFailsThePoll) {
    struct Case {
        const char* name;
        bool verification;
    };
    for (const Case c : {Case{"match list", true}, Case{"enrolment", false}}) {
        SCOPED_TRACE(c.name);
        const uint8_t seed = 0;
        if (c.verification) {
            ASSERT_EQ(COSAPI_VerifyFP(ctx(), settings(), nullptr), OK);
            _COSAPI_VerifyFPResult results[2]{};
            // The first record asks for an index and the second for the identifier, so the fetch
            // is needed for the second one.
            COSAPI_InitFPRecord_Index(&results[0].record, 9);
            COSAPI_InitFPRecord_Data(&results[1].record, &seed, 1);
            // Planned after COSAPI_VerifyFP, whose own command would otherwise use up the first
            // reply. They serve the state, a list with slots 2 and 5, and the failed fetch.
            card().answerNext(skfsim::Answer::ok({0xF8}));
            card().answerNext(skfsim::Answer::ok({0x02, 0x05}));
            card().failNext(0x6FF8);
            // 1234 is neither the array's size nor the number of matches, so any change to the
            // count shows. The planned list has two entries, as many as the array holds.
            size_t count = 1234;
            EXPECT_EQ(COSAPI_GetVerifyFPState(ctx(), settings(), results, &count), RECEIVE_DATA_INVALID);
            EXPECT_EQ(count, 1234u);
            EXPECT_EQ(Last(), Hex("80 7F 00 00 00 00 00"));
            for (_COSAPI_VerifyFPResult& r : results) COSAPI_FreeFPRecord(&r.record);
        } else {
            // The list kept at the start is {1} and the planned one {1, 4}, so exactly one
            // template is new and the poll goes on to fetch the identifier.
            Finger([](skfsim::SkfFingerState& f) { f.slots = {1}; });
            _COSAPI_EnrollFPMessage message{};
            ASSERT_EQ(COSAPI_EnrollFP(ctx(), settings(), &message), OK);
            _COSAPI_FPRecord record{};
            COSAPI_InitFPRecord_Data(&record, &seed, 1);
            card().answerNext(skfsim::Answer::ok({0xE1}));
            card().answerNext(skfsim::Answer::ok({0x01, 0x04}));
            card().failNext(0x6FF8);
            EXPECT_EQ(COSAPI_GetEnrollFPState(ctx(), settings(), &record), RECEIVE_DATA_INVALID);
            EXPECT_EQ(Last(), Hex("80 7F 00 00 00 00 00"));
            COSAPI_FreeFPRecord(&record);
        }
    }
}

TEST_P(FingerprintsOneKey, VerificationByValueSendsItBigEndian) {
    FPAPI* fp = key.instance().fpAPI();
    // The uint16_t argument picks the overload that takes a value. The data field is its two
    // bytes, high byte first, and the card reads the same number back.
    ASSERT_EQ(fp->verifyFP(key.handle(), settings(), uint16_t{0x1234}), OK);
    EXPECT_EQ(Last(), Hex("80 F2 00 00 00 00 02 12 34"));
    EXPECT_EQ(card().withState([](skfsim::CardState& s) { return s.finger.verifyValue; }), 0x1234);
}

TEST_P(FingerprintsOneKey, DeletionTakesOneIndexRecordBelow255) {
    Finger([](skfsim::SkfFingerState& f) { f.slots = {4}; });
    _COSAPI_FPRecord two[2]{};
    COSAPI_InitFPRecord_Index(&two[0], 4);
    COSAPI_InitFPRecord_Index(&two[1], 5);
    card().clearReceived();
    // Two records are refused before anything is sent, so the call does not delete the first and
    // then stop.
    EXPECT_EQ(COSAPI_DeleteFP(ctx(), settings(), two, 2), NOT_SUPPORTED);
    _COSAPI_FPRecord last{};
    // 255 plus one is 256, which cut to the single byte of P1 would be 00, the command that
    // deletes every template. The highest index that fits is therefore 254.
    COSAPI_InitFPRecord_Index(&last, 255);
    EXPECT_EQ(COSAPI_DeleteFP(ctx(), settings(), &last, 1), ARGUMENTBAD);
    const uint8_t id[32] = {};
    _COSAPI_FPRecord data{};
    COSAPI_InitFPRecord_Data(&data, id, sizeof id);
    EXPECT_EQ(COSAPI_DeleteFP(ctx(), settings(), &data, 1), ARGUMENTBAD);
    COSAPI_FreeFPRecord(&data);
    EXPECT_TRUE(card().received().empty());
    EXPECT_EQ(COSAPI_DeleteFP(ctx(), settings(), &two[0], 1), OK);
    EXPECT_EQ(Last(), Hex("80 F3 05 00 00 00 00"));
    EXPECT_EQ(COSAPI_DeleteFP(ctx(), settings(), &two[0], 1), DEV_DATA_NOT_FOUND);
}

TEST_P(FingerprintsOneKey, UserIdentifierOfExactlyThirtyTwoBytes) {
    // getUserID is called on the SKF class, so the test needs the concrete type and stops if the
    // key uses another one.
    auto* fp = dynamic_cast<FPAPI_SKFUKey*>(key.instance().fpAPI());
    ASSERT_NE(fp, nullptr);
    uint8_t id[32] = {};
    EXPECT_EQ(fp->getUserID(key.handle(), settings(), nullptr), ARGUMENTBAD);
    card().answerNext(skfsim::Answer::ok(Bytes(31, 0x01)));
    EXPECT_EQ(fp->getUserID(key.handle(), settings(), id), RECEIVE_DATA_INVALID);
    card().answerNext(skfsim::Answer::ok(Bytes(33, 0x01)));
    EXPECT_EQ(fp->getUserID(key.handle(), settings(), id), BUFFER_TOO_SMALL);
    // Neither the 31-byte nor the 33-byte reply may leave part of itself in the caller's buffer.
    EXPECT_EQ(Bytes(id, id + 32), Bytes(32, 0));
    ASSERT_EQ(fp->getUserID(key.handle(), settings(), id), OK);
    EXPECT_EQ(Bytes(id, id + 32), Bytes(32, 0x5A));
}

// Keys other than the HID one list index records only; a record that held
// bytes gives them up (the leak check sees any that are lost).
TEST_P(FingerprintsOneKey, ListRecordsAreIndexRecordsWhateverTheyHeld) {
    Finger([](skfsim::SkfFingerState& f) { f.slots = {3}; });
    _COSAPI_FPRecord record{};
    const uint8_t old[4] = {1, 2, 3, 4};
    COSAPI_InitFPRecord_Data(&record, old, sizeof old);
    size_t count = 1;
    ASSERT_EQ(COSAPI_GetFPList(ctx(), settings(), &record, &count), OK);
    // The test frees nothing itself: the listing must have released the four bytes before it made
    // this an index record.
    EXPECT_EQ(record.type, kFPRecordIndex);
    EXPECT_EQ(record.index, 3u);
}

// The HID SKF key hands out the user identifier for list records asked
// for in that form.
TEST(SkfHidKeyList, RecordsOfTypeTwoBecomeIdentifierRecords) {
    SkfKey key(Kind::Hid);
    ASSERT_EQ(key.connectResult(), OK);
    key.card().withState([](skfsim::CardState& s) { s.finger.slots = {3, 6}; });
    // The first record is zeroed and comes back as an index, the second asks for bytes, so one
    // call mixes both forms and the second one needs freeing.
    _COSAPI_FPRecord list[2]{};
    const uint8_t seed = 0;
    COSAPI_InitFPRecord_Data(&list[1], &seed, 1);
    size_t count = 2;
    ASSERT_EQ(COSAPI_GetFPList(key.ctx(), key.settings(), list, &count), OK);
    EXPECT_EQ(list[0].type, kFPRecordIndex);
    EXPECT_EQ(list[0].index, 3u);
    ASSERT_EQ(list[1].type, kFPRecordData);
    EXPECT_EQ(Bytes(list[1].data, list[1].data + list[1].length), Bytes(32, 0x5A));
    COSAPI_FreeFPRecord(&list[1]);
}

TEST(SkfModuleKey, OnlyAborts) {
    SkfKey key(Kind::HidMos);
    ASSERT_EQ(key.connectResult(), OK);
    ASSERT_EQ(COSAPI_AbortFP(key.ctx(), key.settings()), OK);
    EXPECT_EQ(key.card().received().back(), Hex("80 F4 00 00 00 00 00"));
    _COSAPI_EnrollFPMessage message{};
    size_t count = 0;
    EXPECT_EQ(COSAPI_EnrollFP(key.ctx(), key.settings(), &message), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetFPList(key.ctx(), key.settings(), nullptr, &count), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_DeleteFP(key.ctx(), key.settings(), nullptr, 0), NOT_SUPPORTED);
    // Abort passes the key's refusal on, so the OK above reflects the key's answer and is not a
    // fixed result.
    key.card().failNext(0x6985);
    EXPECT_EQ(COSAPI_AbortFP(key.ctx(), key.settings()), DEV_STATE_INVALID);
}

}  // namespace
