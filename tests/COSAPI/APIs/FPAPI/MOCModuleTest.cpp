// The match-on-chip module operations through the real vendor-tag and serial
// exchanges, against a module on a fake transport that decodes the frames on
// the far side.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_SerialMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/APIs/FPAPI/FakeModuleLink.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "COSFeature_FPModule.h"

namespace {

using fake::Bytes;

// The fixtures hand these to their links: 100 goes with true for the vendor-tag exchange, 101 with
// false for the serial one.
constexpr uint32_t kFakeVendorTag = 100;
constexpr uint32_t kFakeSerial = 101;

// The index is 64 bits wide, so a test can ask for slots that the one-byte and two-byte command
// fields cannot hold, such as 0x10000.
_COSAPI_FPRecord IndexRecord(uint64_t index) {
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, index);
    return record;
}

// The three flags end up in one byte of the command, with option1 as bit 0, option2 as bit 1 and
// option3 as bit 2. True, false, true gives 05, and option2 alone gives 02.
_COSAPI_EnrollFPMessage EnrollMessage(uint64_t index, uint64_t presses, bool f1, bool f2, bool f3) {
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    message.record = IndexRecord(index);
    message.pressCount = presses;
    message.option1 = f1;
    message.option2 = f2;
    message.option3 = f3;
    return message;
}

// Each test gets a fresh fixture, so a pending enrolment remembered by the module object cannot
// reach the next test.
class WBFModule : public ::testing::Test {
protected:
    fake::ModuleLink link{kFakeVendorTag, true};
    BaseAPIEx_WBFKey exchange;
    // Holds the address of exchange, which therefore has to be declared above it.
    FPAPI_WBFMOCFPModule api{&exchange};
    // Not attached to the exchange by default. A test that needs a feature sets its flag and
    // points exchange.m_feature here.
    COSFeature_FPModule feature;
    _cosDeviceContext settings{};

    // Answers every following command with this payload, whatever its code. A test that sends two
    // different commands must call it again in between if they need different replies.
    void Answer(Bytes payload) {
        link.setHandler([payload](uint8_t, const Bytes&) { return payload; });
    }
    // Puts the code in front of the data, so the expected strings show the command as one sequence
    // without the framing of the exchange.
    std::string Sent(size_t i) const {
        const fake::Command& c = link.commands().at(i);
        Bytes all{c.code};
        all.insert(all.end(), c.data.begin(), c.data.end());
        return ToHex(all);
    }
};

TEST_F(WBFModule, EnrolmentCommandCarriesIndexPressesAndFlags) {
    const _COSAPI_EnrollFPMessage message = EnrollMessage(0x1234, 5, true, false, true);
    ASSERT_EQ(api.enrollFP(link.handle(), &settings, &message), OK);
    ASSERT_EQ(link.commands().size(), 1u);
    // Index 0x1234 goes high byte first as 12 34, then 05 for the presses, a zero byte, and 05 for
    // the first and third flags.
    EXPECT_EQ(Sent(0), "31 12 34 05 00 05");
    EXPECT_EQ(link.commands()[0].timeoutMs, 0u);  // the caller's context
}

TEST_F(WBFModule, AnIndexBeyondTheFieldIsRefusedNotCut) {
    // Cut to 16 bits, 0x10002 would become slot 2, and the enrolment would go to a template the
    // caller never named.
    _COSAPI_EnrollFPMessage message = EnrollMessage(0x10002, 5, false, false, false);
    EXPECT_EQ(api.enrollFP(link.handle(), &settings, &message), ARGUMENTBAD);
    // The same danger for deletion: the low 16 bits of 0x10000 are 0, so a cut index would delete
    // slot 0.
    _COSAPI_FPRecord wide[1] = {IndexRecord(0x10000)};
    EXPECT_EQ(api.deleteFP(link.handle(), &settings, wide, 1), ARGUMENTBAD);
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageRecord;
    verify.record = IndexRecord(0x10000);
    EXPECT_EQ(api.verifyFP(link.handle(), &settings, &verify), ARGUMENTBAD);
    // The list command holds one byte per slot.
    feature.feature2 = true;
    // Without the feature attached, the list below would be refused as NOT_SUPPORTED and its index
    // check would never be reached.
    exchange.m_feature = &feature;
    // 260 fits the two-byte field of the single-record command but not the list's one byte, where
    // it would turn into slot 4.
    _COSAPI_FPRecord list[2] = {IndexRecord(3), IndexRecord(260)};
    verify.kind = kVerifyFPMessageList;
    verify.records = list;
    verify.recordCount = 2;
    EXPECT_EQ(api.verifyFP(link.handle(), &settings, &verify), ARGUMENTBAD);
    const _COSAPI_FPRecord a = IndexRecord(1);
    // The comparison command also has one byte for each slot; 300 would be cut to 44.
    const _COSAPI_FPRecord b = IndexRecord(300);
    EXPECT_EQ(api.isFPRecordsEqual(link.handle(), &settings, &a, &b), ARGUMENTBAD);
    EXPECT_TRUE(link.commands().empty());
    // The fixture destroys feature before exchange, as it is declared later. Clearing the pointer
    // keeps the exchange from holding the address of a dead object.
    exchange.m_feature = nullptr;
}

TEST_F(WBFModule, EnrolmentPollPassesCaptureStatesAndNamesTheSlotAtTheEnd) {
    const _COSAPI_EnrollFPMessage message = EnrollMessage(9, 3, false, false, false);
    // Needed before the polls: the final reply carries no slot number, so the module object has to
    // remember index 9 from this call.
    ASSERT_EQ(api.enrollFP(link.handle(), &settings, &message), OK);
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    COSAPI_InitFPRecord_Data(&out, "old", 3);  // released, not leaked
    // None of these states ends the enrolment for the module object. Even after 0xF2 the later
    // success reply still finds slot 9 pending.
    const struct {
        uint8_t status;
        uint32_t code;
    } states[] = {{0xD0, DEV_WAITING},        {0xE4, DEV_FP_GOOD_FINGER}, {0xE5, DEV_FP_REDUNDANT},
                  {0xE6, DEV_FP_BAD_IMAGE},   {0xD4, DEV_FP_NO_FINGER},   {0xD5, DEV_FP_NOT_FULL_FINGER},
                  {0xD6, DEV_FP_WAIT_FINGEROFF}, {0xF2, DEV_FP_COMMON_ERROR}};
    for (const auto& s : states) {
        Answer({s.status});
        // The status is printed as a number, since a uint8_t would go to the stream as a
        // character.
        EXPECT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &out), s.code) << int(s.status);
    }
    EXPECT_EQ(out.type, kFPRecordData);  // untouched while the capture runs
    Answer({0x00});
    ASSERT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &out), OK);
    EXPECT_EQ(out.type, kFPRecordIndex);
    // Comes from the enrolment message and not from the reply, which was the single byte 00.
    EXPECT_EQ(out.index, 9u);
    EXPECT_EQ(link.commands().back().code, 0xF1);
    EXPECT_EQ(link.commands().back().timeoutMs, 2000u);
}

TEST_F(WBFModule, CompletionWithoutAnEnrolmentNamesNoSlot) {
    Answer({0x00});
    _COSAPI_FPRecord out = IndexRecord(77);
    // A success status with no enrolment started gives no slot to report, so the call fails and
    // leaves the caller's record at 77.
    EXPECT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &out), DEV_STATE_INVALID);
    EXPECT_EQ(out.index, 77u);
    // A refused enrolment does not make one pending.
    Answer({0xFC});
    const _COSAPI_EnrollFPMessage message = EnrollMessage(2, 3, false, false, false);
    // Slot 2 may be remembered only once the module has accepted the command. Otherwise the next
    // success reply would report a template that was never enrolled.
    EXPECT_EQ(api.enrollFP(link.handle(), &settings, &message), COMMAND_INVALID);
    Answer({0x00});
    EXPECT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &out), DEV_STATE_INVALID);
}

TEST_F(WBFModule, VerificationAgainstOneTemplateAndAgainstAList) {
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageRecord;
    verify.record = IndexRecord(0x0203);
    verify.verifyParam = 1;
    ASSERT_EQ(api.verifyFP(link.handle(), &settings, &verify), OK);
    // Index 0x0203 goes high byte first as 02 03, and verifyParam 1 follows as 00 01.
    EXPECT_EQ(Sent(0), "32 02 03 00 01");

    _COSAPI_FPRecord list[2] = {IndexRecord(3), IndexRecord(4)};
    verify.kind = kVerifyFPMessageList;
    verify.records = list;
    verify.recordCount = 2;
    // A missing feature record and a cleared feature2 flag are treated alike. The count of one
    // command afterwards shows that neither attempt reached the module.
    EXPECT_EQ(api.verifyFP(link.handle(), &settings, &verify), NOT_SUPPORTED);  // no feature record
    exchange.m_feature = &feature;
    EXPECT_EQ(api.verifyFP(link.handle(), &settings, &verify), NOT_SUPPORTED);  // flag not set
    EXPECT_EQ(link.commands().size(), 1u);
    feature.feature2 = true;
    ASSERT_EQ(api.verifyFP(link.handle(), &settings, &verify), OK);
    EXPECT_EQ(Sent(1), "33 03 04");
    // An empty list is sent as the bare code 33 as long as the array pointer is set; with a null
    // pointer the same count of 0 is refused.
    verify.recordCount = 0;
    ASSERT_EQ(api.verifyFP(link.handle(), &settings, &verify), OK);
    EXPECT_EQ(Sent(2), "33");
    verify.records = nullptr;
    EXPECT_EQ(api.verifyFP(link.handle(), &settings, &verify), ARGUMENTBAD);
    verify.kind = 3;
    EXPECT_EQ(api.verifyFP(link.handle(), &settings, &verify), ARGUMENTBAD);
    exchange.m_feature = nullptr;
}

TEST_F(WBFModule, VerificationPollGivesTheMatchedRecordAndValue) {
    // After the status come two bytes of index and two of match value, high byte first: 00 07 is
    // slot 7, and 01 2C is 1 * 256 + 44 = 300.
    Answer(Hex("00 00 07 01 2C"));
    _COSAPI_VerifyFPResult result{};
    COSAPI_InitFPRecord_Data(&result.record, "stale", 5);  // released, not leaked
    size_t count = 0;
    ASSERT_EQ(api.getVerifyFPState(link.handle(), &settings, nullptr, &result, &count), OK);
    EXPECT_EQ(result.record.type, kFPRecordIndex);
    EXPECT_EQ(result.record.index, 7u);
    EXPECT_EQ(result.matchValue, 300u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(link.commands().back().timeoutMs, 2000u);

    count = 0;
    // The result record is optional, while the count pointer is not: without it the next call is
    // refused.
    ASSERT_EQ(api.getVerifyFPState(link.handle(), &settings, nullptr, nullptr, &count), OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(api.getVerifyFPState(link.handle(), &settings, nullptr, &result, nullptr), ARGUMENTBAD);

    // One byte short of the four that must follow the status, so the match value would be
    // incomplete and the reply is rejected as a whole.
    Answer(Hex("00 00 07 01"));
    EXPECT_EQ(api.getVerifyFPState(link.handle(), &settings, nullptr, &result, &count), RECEIVE_DATA_INVALID);
    Answer(Hex("F2"));  // no match
    EXPECT_EQ(api.getVerifyFPState(link.handle(), &settings, nullptr, &result, &count), DEV_FP_COMMON_ERROR);
    Answer(Hex("D0"));
    EXPECT_EQ(api.getVerifyFPState(link.handle(), &settings, nullptr, &result, &count), DEV_WAITING);
}

TEST_F(WBFModule, IndexTableListsSlotsInAscendingOrder) {
    // Each bit is a slot, lowest bit first. In 01 bit 0 gives slot 0; in 80, the second byte, bit
    // 7 gives 1 * 8 + 7 = 15.
    Answer(Hex("00 01 80"));
    size_t count = 0;
    // A null array only counts the slots, so a caller can size its records before the real read.
    ASSERT_EQ(api.getFPList(link.handle(), &settings, nullptr, &count), OK);
    EXPECT_EQ(count, 2u);
    _COSAPI_FPRecord records[3];
    for (auto& r : records) COSAPI_InitFPRecord(&r);
    COSAPI_InitFPRecord_Data(&records[0], "x", 1);  // released, not leaked
    count = 1;
    // Too little room gives this value instead of BUFFER_TOO_SMALL, and the count is raised to the
    // 2 records needed, so the caller can allocate and ask again.
    EXPECT_EQ(api.getFPList(link.handle(), &settings, records, &count), 0xFFFFFFFFu);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records[0].type, kFPRecordData);  // nothing written
    count = 3;
    ASSERT_EQ(api.getFPList(link.handle(), &settings, records, &count), OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].type, kFPRecordIndex);
    EXPECT_EQ(records[0].index, 0u);
    EXPECT_EQ(records[1].index, 15u);
    EXPECT_EQ(link.commands().back().code, 0x1F);

    Answer(Hex("00"));  // an empty table
    count = 3;
    ASSERT_EQ(api.getFPList(link.handle(), &settings, records, &count), OK);
    EXPECT_EQ(count, 0u);
    // Here a null count comes back as BASEAPI_INVALID, although the exchange is present. Callers
    // cannot tell the two mistakes apart by the code.
    EXPECT_EQ(api.getFPList(link.handle(), &settings, records, nullptr), BASEAPI_INVALID);
    // The set bit is bit 2 of the third table byte: 2 * 8 + 2 = 18.
    Answer(Hex("00 00 00 04"));  // every byte counts: slot 18
    count = 3;
    ASSERT_EQ(api.getFPListBios(link.handle(), &settings, records, &count), OK);
    EXPECT_EQ(link.commands().back().code, 0x1E);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(records[0].index, 18u);
}

TEST_F(WBFModule, DeletionOfOneSeveralAndAll) {
    // A null array with a count of 0 means every template, and goes out as a single command
    // without data.
    ASSERT_EQ(api.deleteFP(link.handle(), &settings, nullptr, 0), OK);
    EXPECT_EQ(Sent(0), "0D");
    _COSAPI_FPRecord records[3] = {IndexRecord(4), IndexRecord(9), IndexRecord(1)};
    // There is no command for several slots. Each record gets its own 0C with a two-byte index
    // followed by 00 01.
    ASSERT_EQ(api.deleteFP(link.handle(), &settings, records, 2), OK);
    EXPECT_EQ(Sent(1), "0C 00 04 00 01");
    EXPECT_EQ(Sent(2), "0C 00 09 00 01");
    // Spoils the middle record. Records are checked one at a time as they are sent, so slot 4 is
    // deleted, the call stops here, and slot 1 is not reached. A failed call can therefore have
    // removed some templates.
    records[1].type = 5;
    EXPECT_EQ(api.deleteFP(link.handle(), &settings, records, 3), ARGUMENTBAD);
    EXPECT_EQ(link.commands().size(), 4u);  // the first record went before the refusal
    Answer({0xF6});
    EXPECT_EQ(api.deleteFP(link.handle(), &settings, records, 1), DEV_STORAGE_ERROR);
    // The module still answers 0xF6, so OK shows that nothing was sent. An empty array with a
    // valid pointer deletes nothing; only the null pointer selects all.
    EXPECT_EQ(api.deleteFP(link.handle(), &settings, records, 0), OK);
}

TEST_F(WBFModule, AbortCalibrateCompareAndSystemParameters) {
    ASSERT_EQ(api.abortFP(link.handle(), &settings), OK);
    EXPECT_EQ(Sent(0), "F2");
    ASSERT_EQ(api.calibrateFP(link.handle(), &settings), OK);
    EXPECT_EQ(Sent(1), "40");
    EXPECT_EQ(link.commands()[1].timeoutMs, 5000u);
    const _COSAPI_FPRecord a = IndexRecord(5);
    const _COSAPI_FPRecord b = IndexRecord(6);
    // Equal indexes are settled locally. Only different slots make the module compare the two
    // templates.
    EXPECT_EQ(api.isFPRecordsEqual(link.handle(), &settings, &a, &a), OK);
    EXPECT_EQ(link.commands().size(), 2u);  // no command for the same slot
    Answer({0xF2});
    EXPECT_EQ(api.isFPRecordsEqual(link.handle(), &settings, &a, &b), DEV_FP_COMMON_ERROR);
    // One byte for each slot after the code, in the order of the arguments.
    EXPECT_EQ(Sent(2), "A3 05 06");

    // One status byte and 38 bytes of parameters, the last of which lands in bytes[37].
    Bytes params(39, 0x11);
    params[0] = 0x00;
    Answer(params);
    _AutoModuleSysParam sys{};
    ASSERT_EQ(api.readSysPara(link.handle(), &settings, &sys), OK);
    EXPECT_EQ(sys.bytes[37], 0x11);
    // Now 37 parameter bytes are left, one too few, so the reply is refused although its status is
    // still success.
    params.pop_back();
    Answer(params);
    EXPECT_EQ(api.readSysPara(link.handle(), &settings, &sys), RECEIVE_DATA_INVALID);
}

TEST_F(WBFModule, TimeOutsCopyTheContextAndLeaveTheCallersAlone) {
    // A caller's time-out of 123 ms differs from the fixed 5000 ms, so the tests below can see
    // which of the two each command used. The abort takes the caller's, calibration its own.
    settings.timeoutValid = 1;
    settings.timeout = 123;
    settings.lun = 7;
    ASSERT_EQ(api.abortFP(link.handle(), &settings), OK);
    EXPECT_EQ(link.commands().back().timeoutMs, 123u);
    ASSERT_EQ(api.calibrateFP(link.handle(), &settings), OK);
    EXPECT_EQ(link.commands().back().timeoutMs, 5000u);
    // The fixed value has to go into a copy of the context. Written into the caller's, it would
    // stay in force for the caller's later commands.
    EXPECT_EQ(settings.timeout, 123u);
    ASSERT_EQ(api.calibrateFP(link.handle(), nullptr), OK);  // a null context becomes all zero
    EXPECT_EQ(link.commands().back().timeoutMs, 5000u);
}

TEST_F(WBFModule, ExchangeFailuresComeBackUnchanged) {
    Answer({});  // silence
    // The expected value goes through the same conversion as a transport result, so the test does
    // not depend on the number behind a time-out.
    EXPECT_EQ(api.abortFP(link.handle(), &settings), COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));
}

TEST(MOCModuleEntry, MissingExchangeIsRefusedBeforeArguments) {
    // Every pointer in these calls is null as well, so BASEAPI_INVALID proves that the exchange is
    // checked first.
    FPAPI_WBFMOCFPModule api(nullptr);
    size_t count = 0;
    EXPECT_EQ(api.enrollFP(nullptr, nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(api.getEnrollFPState(nullptr, nullptr, nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(api.verifyFP(nullptr, nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(api.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &count), BASEAPI_INVALID);
    EXPECT_EQ(api.abortFP(nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(api.getFPList(nullptr, nullptr, nullptr, &count), BASEAPI_INVALID);
    EXPECT_EQ(api.deleteFP(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    // The uint16_t argument selects another overload of verifyFP, which is not offered and says so
    // even without an exchange.
    EXPECT_EQ(api.verifyFP(nullptr, nullptr, uint16_t{1}), NOT_SUPPORTED);

    BaseAPIEx_WBFKey exchange;
    FPAPI_WBFMOCFPModule withExchange(&exchange);
    // The device handle is null too; bad arguments have to be refused before the exchange would
    // use it.
    EXPECT_EQ(withExchange.enrollFP(nullptr, nullptr, nullptr), ARGUMENTBAD);
    _COSAPI_EnrollFPMessage message = EnrollMessage(1, 1, false, false, false);
    // Everything else in the message is valid, so the refusal is due to the record type: enrolment
    // needs a slot index, not a data record.
    message.record.type = kFPRecordData;
    EXPECT_EQ(withExchange.enrollFP(nullptr, nullptr, &message), ARGUMENTBAD);
}

// The serial member: the same commands with its own time-outs, a 32-byte
// index table, and polls that only listen when the module pushes its state.
class SerialModule : public ::testing::Test {
protected:
    fake::ModuleLink link{kFakeSerial, false};
    BaseAPIEx_SerialFPModule exchange;
    // Refers to exchange above it, so the order of these two members matters here as well.
    FPAPI_SerialMOCFPModule api{&exchange};
    COSFeature_FPModule feature;
    _cosDeviceContext settings{};

    // Serves replies to commands only. A state that the module sends by itself is queued with
    // link.push instead.
    void Answer(Bytes payload) {
        link.setHandler([payload](uint8_t, const Bytes&) { return payload; });
    }
};

TEST_F(SerialModule, CommandsCarryTheSerialTimeOuts) {
    const _COSAPI_EnrollFPMessage message = EnrollMessage(3, 4, false, true, false);
    ASSERT_EQ(api.enrollFP(link.handle(), &settings, &message), OK);
    _COSAPI_FPRecord out = IndexRecord(0);
    // No answer was set, so the link's own default reply completes the poll, and slot 3 comes from
    // the enrolment just sent.
    ASSERT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &out), OK);
    EXPECT_EQ(out.index, 3u);
    ASSERT_EQ(api.abortFP(link.handle(), &settings), OK);
    ASSERT_EQ(api.deleteFP(link.handle(), &settings, nullptr, 0), OK);
    ASSERT_EQ(api.calibrateFP(link.handle(), &settings), OK);
    // Code and expected time-out in the order of the calls above. The 0 of the delete command is
    // the caller's empty context; the other four set their own.
    const std::vector<std::pair<uint8_t, uint64_t>> expected = {
        {0x31, 300}, {0xF1, 800}, {0xF2, 500}, {0x0D, 0}, {0x40, 5000}};
    ASSERT_EQ(link.commands().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(link.commands()[i].code, expected[i].first);
        EXPECT_EQ(link.commands()[i].timeoutMs, expected[i].second) << i;
    }
    // Slot 3 as 00 03, four presses, a zero byte, and 02 for the second flag alone.
    EXPECT_EQ(ToHex(link.commands()[0].data), "00 03 04 00 02");
    EXPECT_EQ(api.getFPListBios(link.handle(), &settings, nullptr, nullptr), NOT_SUPPORTED);
}

TEST_F(SerialModule, IndexTableNeedsThirtyTwoBytesAndIgnoresMore) {
    // The status and 31 table bytes. The vendor-tag module accepts a table of two bytes, but this
    // one needs all 32.
    Bytes table(1 + 31, 0x00);
    Answer(table);
    size_t count = 0;
    EXPECT_EQ(api.getFPList(link.handle(), &settings, nullptr, &count), RECEIVE_DATA_INVALID);
    table.assign(1 + 33, 0x00);
    table[1] = 0x01;    // slot 0
    // Index 0 holds the status, so this is table byte 31, and its top bit is slot 31 * 8 + 7 =
    // 255.
    table[32] = 0x80;   // slot 255
    table[33] = 0xFF;   // beyond the 32nd byte
    Answer(table);
    _COSAPI_FPRecord records[4];
    // Room for four records. If the eight bits of the 33rd byte were counted, the table would name
    // ten slots and this call would fail.
    count = 4;
    ASSERT_EQ(api.getFPList(link.handle(), &settings, records, &count), OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].index, 0u);
    EXPECT_EQ(records[1].index, 255u);
    EXPECT_EQ(link.commands().back().timeoutMs, 300u);
}

TEST_F(SerialModule, PushedStatusIsReceivedWithoutACommand) {
    // Switches the polls of this module from sending a command to listening. It takes effect only
    // through the pointer set on the next line.
    feature.feature5 = true;
    exchange.m_feature = &feature;
    // Pushed states have the same layout as poll replies: status, slot 7, value 300.
    link.push(Hex("00 00 07 01 2C"));
    _COSAPI_VerifyFPResult result{};
    size_t count = 0;
    ASSERT_EQ(api.getVerifyFPState(link.handle(), &settings, nullptr, &result, &count), OK);
    EXPECT_EQ(result.record.index, 7u);
    EXPECT_EQ(result.matchValue, 300u);
    EXPECT_TRUE(link.commands().empty());

    link.push(Hex("E4"));
    _COSAPI_FPRecord out = IndexRecord(0);
    // No enrolment was started in this test. Capture states pass through without one; only a
    // success status needs a pending slot.
    EXPECT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &out), DEV_FP_GOOD_FINGER);
    EXPECT_TRUE(link.commands().empty());
    // Nothing pushed: the listener waits with its own time-out.
    EXPECT_NE(api.getEnrollFPState(link.handle(), &settings, nullptr, &out), OK);
    ASSERT_FALSE(link.m_listenTimeouts.empty());
    // While listening the module waits 4000 ms, not the 800 ms of the enrolment poll command.
    EXPECT_EQ(link.m_listenTimeouts.back(), 4000u);
    exchange.m_feature = nullptr;
}

}  // namespace
