// The match-on-chip operations of the HID and mass-storage members, through
// their real exchanges (report trains; vendor commands of the disk
// transport), against a module on a fake transport that decodes the trains
// or command blocks and the module frames on the far side. Behaviour the
// members share runs as one table over both.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/FPAPI/FPAPI_FenuxModule.h"
#include "APIs/FPAPI/FPAPI_HIDMOCFPModule.h"
#include "COSAPI/APIs/FPAPI/FakeModuleLink.h"
#include "COSAPI/APIs/FPAPI/FakeMOCMembers.h"
#include "COSAPI/APIs/FakeReportLink.h"
#include "COSAPI/Protocols/SimModuleFrame.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "COSFeature_FPModule.h"

namespace {

using fake::Bytes;
using fake::DiskModule;
using fake::HidModule;
using fake::Module;
using fake::kKey;
using fake::kIv;

// One member with its exchange and its module.
struct Member {
    // Members are destroyed in reverse order: the api goes first, then the exchange it holds a raw
    // pointer to, and the module with its fake transport last. Keep this order when adding fields.
    std::unique_ptr<Module> module;
    std::unique_ptr<BaseAPIEx> exchange;
    std::unique_ptr<FPAPI_MOCModule> api;
};

// Test parameter that picks the member under test. Expectations that differ between the two, such
// as the refused image type, branch on it.
enum class Kind { Hid, Fenux };

// Builds the fake module before the library objects that will talk to it. Module, exchange and api
// each live on the heap, so returning the Member by value moves only the pointers; the raw
// exchange pointer in the api and the this captured by the module's frame handler stay valid.
Member Make(Kind kind) {
    Member m;
    if (kind == Kind::Hid) {
        m.module = std::make_unique<HidModule>();
        // The concrete pointer is kept beside the owning one because the member's constructor gets
        // the derived exchange, while Member stores it as BaseAPIEx.
        auto* exchange = new BaseAPIEx_HIDKey;
        m.exchange.reset(exchange);
        m.api = std::make_unique<FPAPI_HIDMOCFPModule>(exchange);
    } else {
        m.module = std::make_unique<DiskModule>();
        auto* exchange = new BaseAPIEx_FenuxModule;
        m.exchange.reset(exchange);
        m.api = std::make_unique<FPAPI_FenuxModule>(exchange);
    }
    return m;
}

// A reply payload: status byte, then data.
Bytes WithStatus(uint8_t status, const Bytes& data) {
    Bytes payload{status};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

// Fills byte i with seed + 7 * i modulo 256, so seed 9 gives 09 10 17 and so on. As 7 is odd the
// values repeat only after 256 bytes, which makes a shifted or dropped byte show up in a
// comparison, and different seeds tell blocks apart.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Puts the record into its empty state before the index is set, so the second call works on an
// initialised record.
_COSAPI_FPRecord IndexRecord(uint64_t index) {
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, index);
    return record;
}

// Takes the index as 64 bits so that tests can pass values wider than the two-byte field on the
// wire, such as 0x10002, and see them refused.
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

// Fixture for the behaviour shared by both members. The references and the handle are read out of
// m, so m has to stay declared before them. The settings start zeroed, which means a context with
// no valid time-out.
class BothMembers : public ::testing::TestWithParam<Kind> {
protected:
    Member m = Make(GetParam());
    Module& module = *m.module;
    FPAPI_MOCModule& api = *m.api;
    void* handle = m.module->handle();
    _cosDeviceContext settings{};
    COSFeature_FPModule feature;

    // Sets the flag and attaches the feature record to the exchange by pointer. The HID member
    // refuses list verification without both steps; the mass-storage member sends the list either
    // way.
    void GrantListVerification() {
        feature.feature2 = true;
        m.exchange->m_feature = &feature;
    }
};

// No handler is set here, so the fake module answers each command with the single status byte 00,
// which the member reports as OK.
TEST_P(BothMembers, EnrolmentCommandCarriesIndexPressesAndFlags) {
    const _COSAPI_EnrollFPMessage message = EnrollMessage(0x1234, 5, true, false, true);
    ASSERT_EQ(api.enrollFP(handle, &settings, &message), OK);
    ASSERT_EQ(module.commands().size(), 1u);
    // Code 31, index 0x1234 high byte first, five presses, then a two-byte flag field. Options 1
    // and 3 together give 00 05.
    EXPECT_EQ(module.sent(0), "31 12 34 05 00 05");
    // An index beyond the two-byte field is refused, not cut to 00 02.
    const _COSAPI_EnrollFPMessage wide = EnrollMessage(0x10002, 5, false, false, false);
    EXPECT_EQ(api.enrollFP(handle, &settings, &wide), ARGUMENTBAD);
    EXPECT_EQ(module.commands().size(), 1u);
    // The index is valid here and only the record type is changed, so the refusal comes from the
    // type: a data record does not name a slot to enrol into.
    _COSAPI_EnrollFPMessage data = EnrollMessage(1, 1, false, false, false);
    data.record.type = kFPRecordData;
    EXPECT_EQ(api.enrollFP(handle, &settings, &data), ARGUMENTBAD);
    EXPECT_EQ(api.enrollFP(handle, &settings, nullptr), ARGUMENTBAD);
}

// The enrolment has to come first because the final poll reply is a bare status with no slot in
// it. The slot in the result is the one the member remembered from enrollFP.
TEST_P(BothMembers, EnrolmentPollPassesCaptureStatesAndNamesTheSlotAtTheEnd) {
    const _COSAPI_EnrollFPMessage message = EnrollMessage(9, 3, false, false, false);
    ASSERT_EQ(api.enrollFP(handle, &settings, &message), OK);
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    COSAPI_InitFPRecord_Data(&out, "old", 3);  // released, not leaked
    const struct {
        uint8_t status;
        uint32_t code;
    } states[] = {{0xD0, DEV_WAITING}, {0xE4, DEV_FP_GOOD_FINGER}, {0xD4, DEV_FP_NO_FINGER},
                  {0xE6, DEV_FP_BAD_IMAGE}, {0xF2, DEV_FP_COMMON_ERROR}};
    // Each reply is a lone status byte. The capture states come back as their own device codes, so
    // a caller can tell waiting from a bad image and keep polling.
    for (const auto& s : states) {
        module.answer({s.status});
        EXPECT_EQ(api.getEnrollFPState(handle, &settings, nullptr, &out), s.code) << int(s.status);
    }
    EXPECT_EQ(out.type, kFPRecordData);  // untouched while the capture runs
    // Status 00 ends the capture. Only now is the old data record replaced by an index record with
    // slot 9 from the enrolment.
    module.answer({0x00});
    ASSERT_EQ(api.getEnrollFPState(handle, &settings, nullptr, &out), OK);
    EXPECT_EQ(out.type, kFPRecordIndex);
    EXPECT_EQ(out.index, 9u);
    // The verification poll uses this same code 0xF1; the two polls differ in how the reply is
    // read, not in the command.
    EXPECT_EQ(module.commands().back().code, 0xF1);
    // A caller that does not need the slot may pass a null record and still learns that the
    // enrolment is complete.
    ASSERT_EQ(api.getEnrollFPState(handle, &settings, nullptr, nullptr), OK);
}

TEST_P(BothMembers, VerificationPollGivesTheMatchedRecordAndValue) {
    // Status 00, slot 00 07 and match value 01 2C, both high byte first: slot 7 and 1 * 256 + 44 =
    // 300.
    module.answer(Hex("00 00 07 01 2C"));
    _COSAPI_VerifyFPResult result{};
    COSAPI_InitFPRecord_Data(&result.record, "stale", 5);  // released, not leaked
    size_t count = 0;
    ASSERT_EQ(api.getVerifyFPState(handle, &settings, nullptr, &result, &count), OK);
    EXPECT_EQ(result.record.type, kFPRecordIndex);
    EXPECT_EQ(result.record.index, 7u);
    EXPECT_EQ(result.matchValue, 300u);
    EXPECT_EQ(count, 1u);
    count = 0;
    // The result is optional but the count is not: without a result the match is still counted,
    // while a null count is refused two lines below.
    ASSERT_EQ(api.getVerifyFPState(handle, &settings, nullptr, nullptr, &count), OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(api.getVerifyFPState(handle, &settings, nullptr, &result, nullptr), ARGUMENTBAD);
    // One byte short of the full reply. It is rejected as a whole instead of being read as a match
    // with a cut value.
    module.answer(Hex("00 00 07 01"));
    EXPECT_EQ(api.getVerifyFPState(handle, &settings, nullptr, &result, &count), RECEIVE_DATA_INVALID);
    // A failing status comes without slot or value, so it must be judged before the length.
    // Otherwise this would surface as invalid data and hide the module's error.
    module.answer(Hex("F2"));
    EXPECT_EQ(api.getVerifyFPState(handle, &settings, nullptr, &result, &count), DEV_FP_COMMON_ERROR);
}

// A single template and a list use different commands, 32 and 33, and different slot widths: two
// bytes for the one, one byte per slot for the other.
TEST_P(BothMembers, VerificationAgainstOneTemplateAndAgainstAList) {
    // Needed for the HID run only; without it the list calls below would return NOT_SUPPORTED
    // before reaching the module.
    GrantListVerification();
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageRecord;
    verify.record = IndexRecord(0x0203);
    verify.verifyParam = 0x10001;  // its low 16 bits
    ASSERT_EQ(api.verifyFP(handle, &settings, &verify), OK);
    // Slot 0x0203 goes out as 02 03 and the parameter 0x10001 as 00 01. Unlike a too wide index, a
    // too wide parameter is cut and not refused.
    EXPECT_EQ(module.sent(0), "32 02 03 00 01");
    _COSAPI_FPRecord list[2] = {IndexRecord(3), IndexRecord(4)};
    verify.kind = kVerifyFPMessageList;
    verify.records = list;
    verify.recordCount = 2;
    ASSERT_EQ(api.verifyFP(handle, &settings, &verify), OK);
    EXPECT_EQ(module.sent(1), "33 03 04");
    // An empty list is legal and sends the bare command code.
    verify.recordCount = 0;
    ASSERT_EQ(api.verifyFP(handle, &settings, &verify), OK);
    EXPECT_EQ(module.sent(2), "33");
    // The list carries one byte per slot: 260 is refused, not sent as 04.
    list[1] = IndexRecord(260);
    verify.recordCount = 2;
    EXPECT_EQ(api.verifyFP(handle, &settings, &verify), ARGUMENTBAD);
    // The count is still 2, so the null array is refused; the empty list above was accepted with a
    // count of zero.
    verify.records = nullptr;
    EXPECT_EQ(api.verifyFP(handle, &settings, &verify), ARGUMENTBAD);
    verify.kind = 3;
    EXPECT_EQ(api.verifyFP(handle, &settings, &verify), ARGUMENTBAD);
    // Still the three accepted commands: each refusal happened before anything was sent.
    EXPECT_EQ(module.commands().size(), 3u);
}

// After the status byte come 32 bytes with one bit per slot, lowest bit first, which covers slots
// 0 to 255. Slot s is bit s % 8 of table[1 + s / 8], so 0x80 in table[2] is slot 8 + 7 = 15.
TEST_P(BothMembers, IndexTableNeedsThirtyTwoBytesAndIgnoresMore) {
    Bytes table(1 + 31, 0x00);
    module.answer(table);
    size_t count = 0;
    EXPECT_EQ(api.getFPList(handle, &settings, nullptr, &count), RECEIVE_DATA_INVALID);
    table.assign(1 + 33, 0x00);
    table[1] = 0x01;   // slot 0
    table[2] = 0x80;   // slot 15
    table[32] = 0x80;  // slot 255
    table[33] = 0xFF;  // beyond the 32nd byte
    module.answer(table);
    // With null records the call only counts. The 0xFF in the 33rd byte would add eight slots if
    // it were read, giving 11 instead of 3.
    ASSERT_EQ(api.getFPList(handle, &settings, nullptr, &count), OK);
    EXPECT_EQ(count, 3u);
    _COSAPI_FPRecord records[4];
    for (auto& r : records) COSAPI_InitFPRecord(&r);
    // The count is the capacity on entry and the number of slots on return. A capacity of 1 for
    // three slots fails, reports the 3 that are needed and leaves the array alone, so the caller
    // can retry with more room.
    count = 1;
    EXPECT_EQ(api.getFPList(handle, &settings, records, &count), 0xFFFFFFFFu);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(records[0].type, kFPRecordEmpty);  // nothing written
    count = 4;
    ASSERT_EQ(api.getFPList(handle, &settings, records, &count), OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(records[0].index, 0u);
    EXPECT_EQ(records[1].index, 15u);
    EXPECT_EQ(records[2].index, 255u);
    EXPECT_EQ(module.commands().back().code, 0x1F);
    // A null count gives BASEAPI_INVALID here, whereas the verification poll answers ARGUMENTBAD
    // for the same mistake.
    EXPECT_EQ(api.getFPList(handle, &settings, records, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(api.getFPListBios(handle, &settings, records, &count), NOT_SUPPORTED);
}

// A null array with count zero means delete everything and uses its own command 0D. Named records
// go out as one 0C command each, in array order, so two records make two exchanges.
TEST_P(BothMembers, DeletionOfOneSeveralAndAll) {
    ASSERT_EQ(api.deleteFP(handle, &settings, nullptr, 0), OK);
    EXPECT_EQ(module.sent(0), "0D");
    const _COSAPI_FPRecord records[2] = {IndexRecord(4), IndexRecord(9)};
    ASSERT_EQ(api.deleteFP(handle, &settings, records, 2), OK);
    EXPECT_EQ(module.sent(1), "0C 00 04 00 01");
    EXPECT_EQ(module.sent(2), "0C 00 09 00 01");
    module.answer({0xF6});
    EXPECT_EQ(api.deleteFP(handle, &settings, records, 1), DEV_STORAGE_ERROR);
}

TEST_P(BothMembers, AbortAndSystemParameters) {
    ASSERT_EQ(api.abortFP(handle, &settings), OK);
    EXPECT_EQ(module.sent(0), "F2");
    // One status byte and 38 parameter bytes, the last of which lands in sys.bytes[37].
    Bytes params(39, 0x22);
    params[0] = 0x00;
    module.answer(params);
    _AutoModuleSysParam sys{};
    ASSERT_EQ(api.readSysPara(handle, &settings, &sys), OK);
    EXPECT_EQ(sys.bytes[37], 0x22);
    // Leaves 37 parameter bytes, one too few. The shortened reply has to be handed over again
    // because answer keeps its own copy of the payload.
    params.pop_back();
    module.answer(params);
    EXPECT_EQ(api.readSysPara(handle, &settings, &sys), RECEIVE_DATA_INVALID);
    // No comparison of their own: the records are compared without the module.
    const _COSAPI_FPRecord a = IndexRecord(5);
    const _COSAPI_FPRecord b = IndexRecord(6);
    // The count is taken before the comparisons so that the last check can show they sent no
    // command. Equality is reported as a return code: OK for equal, something else for different.
    const size_t before = module.commands().size();
    EXPECT_EQ(api.isFPRecordsEqual(handle, &settings, &a, &a), OK);
    EXPECT_NE(api.isFPRecordsEqual(handle, &settings, &a, &b), OK);
    EXPECT_EQ(module.commands().size(), before);
}

// Both ends hold the same key and IV. The fake module notes for each well-formed frame whether its
// cipher bit was set, and answers in the same form, so a correct result also shows that the reply
// was decrypted.
TEST_P(BothMembers, UnderASessionKeyEveryCommandIsEncrypted) {
    ASSERT_TRUE(m.exchange->m_cryptParam.setKey(kKey.data(), kKey.size()));
    ASSERT_TRUE(m.exchange->m_cryptParam.setIv(kIv.data(), kIv.size()));
    // Setting the key alone does not switch encryption on; the exchange encrypts once this pointer
    // refers to the parameters. Setting it back to null below returns to plain frames although the
    // key is still stored.
    m.exchange->m_activeCryptParam = &m.exchange->m_cryptParam;
    // Plain content of the reply: status 00, slot 3 and match value 16. The fake module encrypts
    // it before framing.
    module.answer(Hex("00 00 03 00 10"));
    size_t count = 0;
    _COSAPI_VerifyFPResult result{};
    ASSERT_EQ(api.getVerifyFPState(handle, &settings, nullptr, &result, &count), OK);
    EXPECT_EQ(result.record.index, 3u);
    module.answer({0x00});
    ASSERT_EQ(api.abortFP(handle, &settings), OK);
    EXPECT_EQ(module.encrypted, (std::vector<bool>{true, true}));
    m.exchange->m_activeCryptParam = nullptr;
    ASSERT_EQ(api.abortFP(handle, &settings), OK);
    EXPECT_FALSE(module.encrypted.back());
}

TEST_P(BothMembers, ASilentModuleEndsTheCallWithTheTransportCode) {
    // An empty answer makes the fake module send no reply at all, which the transport turns into a
    // time-out.
    module.answer({});
    EXPECT_EQ(api.abortFP(handle, &settings), COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));
}

TEST_P(BothMembers, SensorImageOfOneReply) {
    // Within the mass-storage module's default read of 1000 bytes.
    const Bytes image = Pattern(900, 9);
    module.setHandler([&image](uint8_t, const Bytes&) { return WithStatus(0x00, image); });
    // The three types map to consecutive command codes: 0 to 0x43, 1 to 0x44 and 2 to 0x45.
    for (uint8_t type = 0; type <= 2; ++type) {
        SCOPED_TRACE(int(type));
        // Drops the commands of the previous type, so that indexes 0 and 1 below are this type's
        // length query and its read.
        module.clear();
        size_t length = 0;
        ASSERT_EQ(api.getSensorImage(handle, &settings, type, nullptr, &length), OK);
        EXPECT_EQ(length, image.size());
        // Five spare bytes show that the length is set to the image size and not left at the
        // capacity. The read asks the module again, hence two identical commands: the length query
        // keeps no image.
        Bytes out(length + 5, 0xAA);
        length = out.size();
        ASSERT_EQ(api.getSensorImage(handle, &settings, type, out.data(), &length), OK);
        EXPECT_EQ(length, image.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(image.size())), image);
        ASSERT_EQ(module.commands().size(), 2u);
        EXPECT_EQ(module.sent(0), ToHex({static_cast<uint8_t>(0x43 + type)}));
        EXPECT_EQ(module.sent(1), module.sent(0));
    }
    // One byte too small: refused, the length as the caller gave it.
    Bytes out(image.size() - 1);
    size_t length = out.size();
    EXPECT_EQ(api.getSensorImage(handle, &settings, 2, out.data(), &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, image.size() - 1);
    // Types the member does not offer send nothing: the chunked type 3 is
    // the mass-storage module's only.
    module.clear();
    // Type 3 is the first one the HID member lacks; the mass-storage member has it, so 4 is used
    // there.
    const uint8_t refused = GetParam() == Kind::Hid ? 3 : 4;
    EXPECT_EQ(api.getSensorImage(handle, &settings, refused, nullptr, &length), NOT_SUPPORTED);
    EXPECT_EQ(api.getSensorImage(handle, &settings, 255, nullptr, &length), NOT_SUPPORTED);
    EXPECT_EQ(api.getSensorImage(handle, &settings, 0, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_TRUE(module.commands().empty());
    module.answer({0xE6});
    EXPECT_EQ(api.getSensorImage(handle, &settings, 1, nullptr, &length), DEV_FP_BAD_IMAGE);
    module.answer({});
    EXPECT_EQ(api.getSensorImage(handle, &settings, 0, nullptr, &length),
              COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));
    // Neither the refused types nor the failed exchanges touched the length; it still holds the
    // 899 set for the short buffer.
    EXPECT_EQ(length, image.size() - 1);
}

// Gives the test instances readable suffixes. The framework needs these to be unique and made of
// letters, digits or underscores.
std::string MemberName(const ::testing::TestParamInfo<Kind>& member) {
    return member.param == Kind::Hid ? "Hid" : "Fenux";
}

// Runs each test of the fixture twice, once per member.
INSTANTIATE_TEST_SUITE_P(Members, BothMembers, ::testing::Values(Kind::Hid, Kind::Fenux), MemberName);

// Each member's time-outs, operation by operation, with a caller's context
// that carries its own.
TEST(MemberTimeOuts, HidReportsWaitTheMembersLimitElseTheCallers) {
    // One row holds the caller's context and the time-out expected for each command, in the order
    // in which the body sends them. A new call in the body needs a new entry in the same place of
    // each row and in the code list.
    struct Case {
        uint8_t timeoutValid;
        uint64_t timeout;
        std::vector<uint64_t> perReport;  // enrol, enrol poll, verify poll, abort, calibrate, delete
    };
    const Case cases[] = {
        {1, 123, {123, 123, 900, 1000, 123, 123}},  // the member's limits hold over a shorter caller's
        {1, 5000, {5000, 5000, 900, 1000, 5000, 5000}},
        {0, 123, {0, 0, 900, 1000, 0, 0}},  // no limit of the caller's
    };
    for (const Case& c : cases) {
        // A new member per row starts with empty command and time-out logs, so the lists can be
        // compared from index 0.
        Member m = Make(Kind::Hid);
        _cosDeviceContext settings{};
        settings.timeoutValid = c.timeoutValid;
        settings.timeout = c.timeout;
        const _COSAPI_EnrollFPMessage message = EnrollMessage(3, 4, false, true, false);
        ASSERT_EQ(m.api->enrollFP(m.module->handle(), &settings, &message), OK);
        _COSAPI_FPRecord out = IndexRecord(0);
        ASSERT_EQ(m.api->getEnrollFPState(m.module->handle(), &settings, nullptr, &out), OK);
        // The verification poll needs a slot and a value in its reply, while the commands around
        // it are content with a bare status.
        m.module->answer(Hex("00 00 03 00 00"));
        size_t count = 0;
        ASSERT_EQ(m.api->getVerifyFPState(m.module->handle(), &settings, nullptr, nullptr, &count), OK);
        m.module->answer({0x00});
        ASSERT_EQ(m.api->abortFP(m.module->handle(), &settings), OK);
        ASSERT_EQ(m.api->calibrateFP(m.module->handle(), &settings), OK);
        ASSERT_EQ(m.api->deleteFP(m.module->handle(), &settings, nullptr, 0), OK);
        // The enrolment poll and the verification poll share 0xF1, so only the position tells that
        // the second one is the poll limited to 900 ms.
        const std::vector<uint8_t> codes = {0x31, 0xF1, 0xF1, 0xF2, 0x40, 0x0D};
        ASSERT_EQ(m.module->commands().size(), codes.size());
        for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(m.module->commands()[i].code, codes[i]) << i;
        EXPECT_EQ(m.module->timeouts(), c.perReport) << c.timeout;
        // Every report of a command, read or written, has that time-out.
        const auto& link = static_cast<HidModule&>(*m.module).link;
        // The comparison above is per command; this one goes through the single reports. With no
        // valid caller time-out, for example, a report may show 0, 900 or 1000 and nothing else.
        const std::set<uint64_t> limits(c.perReport.begin(), c.perReport.end());
        for (const auto& call : link.calls()) EXPECT_EQ(limits.count(call.timeoutMs), 1u) << call.timeoutMs;
        // The member's own limits go into the exchange without being written back to the caller's
        // context.
        EXPECT_EQ(settings.timeout, c.timeout);
    }
}

// The two polls use 2000 ms instead of the caller's 123, while enrolment and abort pass the 123
// on.
TEST(MemberTimeOuts, FenuxPollsWaitTwoSecondsPerTryAndTheRestKeepTheCallersContext) {
    Member m = Make(Kind::Fenux);
    _cosDeviceContext settings{};
    settings.timeoutValid = 1;
    settings.timeout = 123;
    const _COSAPI_EnrollFPMessage message = EnrollMessage(3, 4, false, true, false);
    ASSERT_EQ(m.api->enrollFP(m.module->handle(), &settings, &message), OK);
    _COSAPI_FPRecord out = IndexRecord(0);
    ASSERT_EQ(m.api->getEnrollFPState(m.module->handle(), &settings, nullptr, &out), OK);
    m.module->answer(Hex("00 00 03 00 00"));
    size_t count = 0;
    // The null context is deliberate: the poll must get its two seconds even when the caller
    // supplies no context to start from.
    ASSERT_EQ(m.api->getVerifyFPState(m.module->handle(), nullptr, nullptr, nullptr, &count), OK);
    m.module->answer({0x00});
    ASSERT_EQ(m.api->abortFP(m.module->handle(), &settings), OK);
    // Refused without sending anything, which is why the lists below have four entries for five
    // calls.
    EXPECT_EQ(m.api->calibrateFP(m.module->handle(), &settings), NOT_SUPPORTED);
    const std::vector<uint8_t> codes = {0x31, 0xF1, 0xF1, 0xF2};
    const std::vector<uint64_t> timeouts = {123, 2000, 2000, 123};
    ASSERT_EQ(m.module->commands().size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(m.module->commands()[i].code, codes[i]) << i;
    EXPECT_EQ(m.module->timeouts(), timeouts);
    EXPECT_EQ(settings.timeout, 123u);
}

// Records the context each module command is sent with.
class ContextRecordingHid : public FPAPI_HIDMOCFPModule {
public:
    using FPAPI_HIDMOCFPModule::FPAPI_HIDMOCFPModule;
    // The values are copied out of the context, so they can still be checked after the call has
    // returned. A null context is told apart from one without a valid time-out by given.
    struct Seen {
        bool given;
        uint8_t timeoutValid;
        uint64_t timeout;
    };
    std::vector<Seen> seen;

protected:
    // Sits between the member's operation and the exchange: it notes the context the operation
    // chose and then forwards the call unchanged. This shows the time-out before the transport has
    // split the command into reports.
    uint32_t transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                      CmdSet_SModule& reply) override {
        seen.push_back(settings == nullptr ? Seen{false, 0, 0}
                                           : Seen{true, settings->timeoutValid, settings->timeout});
        return FPAPI_HIDMOCFPModule::transact(handle, settings, request, reply);
    }
};

TEST(HidMember, SensorImageWaitsAMinuteInTheContextAndSoDoesEachReport) {
    // Declared in the order of dependence, so that the api goes away before the exchange it points
    // to and the module goes last.
    HidModule module;
    BaseAPIEx_HIDKey exchange;
    ContextRecordingHid api(&exchange);
    module.setHandler([](uint8_t, const Bytes&) { return WithStatus(0x00, Pattern(300, 4)); });
    _cosDeviceContext settings{};
    settings.timeoutValid = 1;
    settings.timeout = 123;
    size_t length = 0;
    ASSERT_EQ(api.getSensorImage(module.handle(), &settings, 1, nullptr, &length), OK);
    // Even with a null context the command goes out with one, as the given flag checked below
    // shows.
    ASSERT_EQ(api.getSensorImage(module.handle(), nullptr, 2, nullptr, &length), OK);
    EXPECT_EQ(length, 300u);
    ASSERT_EQ(api.seen.size(), 2u);
    for (const auto& seen : api.seen) {
        EXPECT_TRUE(seen.given);
        EXPECT_EQ(seen.timeoutValid, 1);
        // The minute replaces the caller's 123 ms in what is sent, while the caller's own context
        // keeps its value.
        EXPECT_EQ(seen.timeout, 60000u);
    }
    EXPECT_EQ(settings.timeout, 123u);
    // The record gives the reports no limit of their own: every report,
    // written or read, waits the context's minute.
    ASSERT_FALSE(module.link.calls().empty());
    for (const auto& call : module.link.calls()) EXPECT_EQ(call.timeoutMs, 60000u);
    EXPECT_EQ(module.sent(0), "44");
    EXPECT_EQ(module.sent(1), "45");
}

// Covers two checks of the HID member that the mass-storage member handles differently: the
// feature flag for lists, and when an enrolment counts as started.
TEST(HidMember, ListVerificationNeedsTheFeatureFlagAndCompletionNeedsAnEnrolment) {
    Member m = Make(Kind::Hid);
    _COSAPI_FPRecord list[1] = {IndexRecord(3)};
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageList;
    verify.records = list;
    verify.recordCount = 1;
    // No feature record is attached yet. The second attempt attaches one with the flag left unset,
    // and both must be refused before a command is sent.
    EXPECT_EQ(m.api->verifyFP(m.module->handle(), nullptr, &verify), NOT_SUPPORTED);
    COSFeature_FPModule feature;
    m.exchange->m_feature = &feature;
    EXPECT_EQ(m.api->verifyFP(m.module->handle(), nullptr, &verify), NOT_SUPPORTED);
    EXPECT_TRUE(m.module->commands().empty());

    // A completion with no enrolment started names no slot.
    _COSAPI_FPRecord out = IndexRecord(77);
    EXPECT_EQ(m.api->getEnrollFPState(m.module->handle(), nullptr, nullptr, &out), DEV_STATE_INVALID);
    EXPECT_EQ(out.index, 77u);
    // A refused enrolment does not make one pending.
    m.module->answer({0xFC});
    const _COSAPI_EnrollFPMessage message = EnrollMessage(2, 3, false, false, false);
    EXPECT_EQ(m.api->enrollFP(m.module->handle(), nullptr, &message), COMMAND_INVALID);
    // The poll itself would now succeed, but the refused enrolment left no slot to name. The HID
    // member takes the slot only once the module has accepted the command.
    m.module->answer({0x00});
    EXPECT_EQ(m.api->getEnrollFPState(m.module->handle(), nullptr, nullptr, &out), DEV_STATE_INVALID);
}

// Counterpart of the HID test: no feature record is attached to the exchange, yet the list goes
// out.
TEST(FenuxMember, ListVerificationIsSentWithoutTheFeatureFlag) {
    Member m = Make(Kind::Fenux);
    _COSAPI_FPRecord list[2] = {IndexRecord(3), IndexRecord(4)};
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageList;
    verify.records = list;
    verify.recordCount = 2;
    ASSERT_EQ(m.api->verifyFP(m.module->handle(), nullptr, &verify), OK);
    EXPECT_EQ(m.module->sent(0), "33 03 04");
}

// Status FF asks for the poll to be sent again, and the member sends at most 11 polls. With 10
// such replies the 11th poll gets the result and the call returns OK; with 11 the last poll is
// also answered FF, and DEV_FP_RETRY goes to the caller without a 12th.
TEST(FenuxMember, PollsAreSentAgainWhileTheModuleAsksForThem) {
    for (const bool enrolment : {true, false}) {
        for (const int retries : {10, 11}) {
            Member m = Make(Kind::Fenux);
            int answered = 0;
            m.module->setHandler([&answered, retries](uint8_t, const Bytes&) {
                return ++answered <= retries ? Bytes{0xFF} : Hex("00 00 01 00 02");
            });
            uint32_t rc = 0;
            if (enrolment) {
                const _COSAPI_EnrollFPMessage message = EnrollMessage(1, 1, false, false, false);
                // The enrolment is answered plainly first and the counting handler is installed
                // afterwards. Otherwise the enrolment command would use up the first FF and the
                // number of polls would be off by one.
                m.module->answer({0x00});
                ASSERT_EQ(m.api->enrollFP(m.module->handle(), nullptr, &message), OK);
                m.module->setHandler([&answered, retries](uint8_t, const Bytes&) {
                    return ++answered <= retries ? Bytes{0xFF} : Bytes{0x00};
                });
                _COSAPI_FPRecord out = IndexRecord(0);
                rc = m.api->getEnrollFPState(m.module->handle(), nullptr, nullptr, &out);
            } else {
                size_t count = 0;
                rc = m.api->getVerifyFPState(m.module->handle(), nullptr, nullptr, nullptr, &count);
            }
            // Only the polls are counted, because the enrolment run also has its 0x31 in the log.
            size_t polls = 0;
            for (const auto& c : m.module->commands()) polls += c.code == 0xF1 ? 1 : 0;
            EXPECT_EQ(polls, 11u) << enrolment << retries;
            EXPECT_EQ(rc, retries == 10 ? OK : DEV_FP_RETRY) << enrolment << retries;
        }
    }
}

// Opposite of the HID member: the slot is stored before the command is answered, so a completion
// after a refused enrolment still names slot 6.
TEST(FenuxMember, TheEnrolmentSlotIsTakenBeforeTheModuleAnswers) {
    Member m = Make(Kind::Fenux);
    m.module->answer({0xFC});
    const _COSAPI_EnrollFPMessage message = EnrollMessage(6, 3, false, false, false);
    EXPECT_EQ(m.api->enrollFP(m.module->handle(), nullptr, &message), COMMAND_INVALID);
    m.module->answer({0x00});
    _COSAPI_FPRecord out = IndexRecord(0);
    ASSERT_EQ(m.api->getEnrollFPState(m.module->handle(), nullptr, nullptr, &out), OK);
    EXPECT_EQ(out.index, 6u);
    // Refused arguments take no slot.
    const _COSAPI_EnrollFPMessage wide = EnrollMessage(0x10000, 3, false, false, false);
    EXPECT_EQ(m.api->enrollFP(m.module->handle(), nullptr, &wide), ARGUMENTBAD);
    // Slot 6 survives because the too wide index is refused before the slot is stored.
    ASSERT_EQ(m.api->getEnrollFPState(m.module->handle(), nullptr, nullptr, &out), OK);
    EXPECT_EQ(out.index, 6u);
}

TEST(FenuxMember, ImageBlocksAreReadWith3500BytesAndEverythingElseWithTheDefault) {
    DiskModule module;
    BaseAPIEx_FenuxModule exchange;
    FPAPI_FenuxModule api(&exchange);
    // The blocks differ in size and seed, so swapped or misplaced blocks would be noticed.
    // Together they make the 4400 bytes of the output buffer.
    const std::vector<Bytes> blocks = {Pattern(3400, 1), Pattern(1000, 2)};
    const Bytes small = Pattern(100, 3);
    // Plays the module's side of the chunked read: 47 00 00 is answered with the number of blocks
    // and 47 01 i with block i. The test for 00 00 must come first, because those two bytes would
    // also satisfy the block condition and return block 0.
    module.setHandler([&](uint8_t code, const Bytes& data) -> Bytes {
        if (code == 0x43) return WithStatus(0x00, small);
        if (code == 0x47 && data == Bytes{0x00, 0x00}) return WithStatus(0x00, {2});
        if (code == 0x47 && data.size() == 2 && data[1] < blocks.size()) return WithStatus(0x00, blocks[data[1]]);
        return {0x00};
    });
    _cosDeviceContext settings{};
    settings.timeoutValid = 1;
    settings.timeout = 123;
    size_t length = 0;
    ASSERT_EQ(api.getSensorImage(module.handle(), &settings, 0, nullptr, &length), OK);
    EXPECT_EQ(length, small.size());
    Bytes out(4400);
    length = out.size();
    ASSERT_EQ(api.getSensorImage(module.handle(), &settings, 3, out.data(), &length), OK);
    EXPECT_EQ(length, 4400u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3400), blocks[0]);
    EXPECT_EQ(Bytes(out.begin() + 3400, out.end()), blocks[1]);
    // Repeats the first call after the chunked read to show that the larger read length does not
    // stick to the exchange.
    ASSERT_EQ(api.getSensorImage(module.handle(), &settings, 0, nullptr, &length), OK);
    EXPECT_EQ(length, small.size());

    std::vector<std::string> sent;
    for (size_t i = 0; i < module.commands().size(); ++i) sent.push_back(module.sent(i));
    // The chunked read is the middle part: 46, the block count, blocks 0 and 1, then F2. The 43 on
    // either side comes from the one-reply reads.
    const std::vector<std::string> expected = {"43", "46", "47 00 00", "47 01 00", "47 01 01", "F2", "43"};
    EXPECT_EQ(sent, expected);
    // The read phase of each 0x47 asks for 3500 bytes; before and after,
    // the default 1000.
    const std::vector<uint32_t> reads = {1000, 1000, 3500, 3500, 3500, 1000, 1000};
    EXPECT_EQ(module.link.readLengths(), reads);
    // One-reply reads wait a minute; the chunked read and its abort keep
    // the caller's context.
    const std::vector<uint64_t> timeouts = {60000, 123, 123, 123, 123, 123, 60000};
    EXPECT_EQ(module.timeouts(), timeouts);
    EXPECT_EQ(settings.timeout, 123u);
}

TEST(FenuxMember, FullImageBlocksStillFitTheReadUnderASessionKey) {
    DiskModule module;
    BaseAPIEx_FenuxModule exchange;
    FPAPI_FenuxModule api(&exchange);
    ASSERT_TRUE(exchange.m_cryptParam.setKey(kKey.data(), kKey.size()));
    ASSERT_TRUE(exchange.m_cryptParam.setIv(kIv.data(), kIv.size()));
    exchange.m_activeCryptParam = &exchange.m_cryptParam;
    // With the status byte this is 3401 bytes, which SM4 rounds up to 3408 in its 16-byte blocks.
    // The ten bytes of framing make 3418, still below the 3500 of the read.
    const Bytes block = Pattern(3400, 8);
    module.setHandler([&](uint8_t code, const Bytes& data) -> Bytes {
        if (code == 0x47 && data == Bytes{0x00, 0x00}) return WithStatus(0x00, {1});
        if (code == 0x47) return WithStatus(0x00, block);
        return {0x00};
    });
    Bytes out(3400);
    size_t length = out.size();
    ASSERT_EQ(api.getSensorImage(module.handle(), nullptr, 3, out.data(), &length), OK);
    EXPECT_EQ(out, block);
    // Four commands: 46, the block count, the single block and F2, each received encrypted.
    EXPECT_EQ(module.encrypted, std::vector<bool>(4, true));
}

TEST(FenuxMember, AOneReplyImageBeyondTheDefaultReadIsRefused) {
    DiskModule module;
    BaseAPIEx_FenuxModule exchange;
    FPAPI_FenuxModule api(&exchange);
    // Framed, 1000 bytes exactly fit the read; one more does not.
    for (const size_t n : {989u, 990u}) {
        // The status byte and ten bytes of framing come on top of the image: 989 + 11 = 1000 fills
        // the read exactly, 990 + 11 = 1001 is one too many.
        module.setHandler([n](uint8_t, const Bytes&) { return WithStatus(0x00, Pattern(n, 6)); });
        // A marker value that cannot be mistaken for an image size; the refused read has to leave
        // it as it is.
        size_t length = 7;
        const uint32_t rc = api.getSensorImage(module.handle(), nullptr, 0, nullptr, &length);
        if (n == 989) {
            EXPECT_EQ(rc, OK);
            EXPECT_EQ(length, n);
        } else {
            EXPECT_EQ(rc, RECEIVE_DATA_INVALID);
            EXPECT_EQ(length, 7u);
        }
    }
}

// The null handle and null messages would be refused on their own account, so getting
// BASEAPI_INVALID shows that the exchange is checked first.
TEST(MOCMemberEntry, MissingExchangeIsRefusedBeforeArguments) {
    FPAPI_HIDMOCFPModule hid(nullptr);
    FPAPI_FenuxModule fenux(nullptr);
    // The casts give both pointers the common base type, which the braced list needs to deduce one
    // element type.
    for (FPAPI_MOCModule* api : {static_cast<FPAPI_MOCModule*>(&hid), static_cast<FPAPI_MOCModule*>(&fenux)}) {
        size_t count = 0;
        EXPECT_EQ(api->enrollFP(nullptr, nullptr, nullptr), BASEAPI_INVALID);
        EXPECT_EQ(api->getEnrollFPState(nullptr, nullptr, nullptr, nullptr), BASEAPI_INVALID);
        EXPECT_EQ(api->verifyFP(nullptr, nullptr, nullptr), BASEAPI_INVALID);
        EXPECT_EQ(api->getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &count), BASEAPI_INVALID);
        EXPECT_EQ(api->abortFP(nullptr, nullptr), BASEAPI_INVALID);
        EXPECT_EQ(api->getFPList(nullptr, nullptr, nullptr, &count), BASEAPI_INVALID);
        EXPECT_EQ(api->deleteFP(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
        // The typed argument selects the overload that takes a number. Neither member offers it,
        // so the answer is NOT_SUPPORTED even without an exchange.
        EXPECT_EQ(api->verifyFP(nullptr, nullptr, uint16_t{1}), NOT_SUPPORTED);
    }
    EXPECT_EQ(hid.calibrateFP(nullptr, nullptr), BASEAPI_INVALID);
    // The mass-storage member has no calibration and says so without looking at the exchange,
    // while the HID member, which has one, reports the missing exchange.
    EXPECT_EQ(fenux.calibrateFP(nullptr, nullptr), NOT_SUPPORTED);
}

}  // namespace
