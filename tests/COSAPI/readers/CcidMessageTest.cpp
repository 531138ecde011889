// The CCID messages, the APDU Le locator and the transparent framer as pure
// functions, with the literal examples of the reader transport and the CCID
// APDU exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "DeviceIo/CcidMessage.h"
#include "Protocols/ApduCommand.h"
#include "Protocols/CmdProtocal_CCIDKey.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/ProtocalParam_CCIDKey.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a reply as the reader would send it: a ten-byte header, then the data. The length field
// is written from the length argument and not from data.size(), so that a case can claim more or
// fewer bytes than it carries. Bytes 5 and 9 stay zero.
Bytes Reply(uint8_t type, uint8_t seq, uint8_t status, uint8_t error, const Bytes& data, uint32_t length) {
    Bytes r(10 + data.size(), 0);
    r[0] = type;
    // The length is little-endian: 2 gives 02 00 00 00 in bytes 1 to 4.
    for (size_t i = 0; i < 4; ++i) r[1 + i] = static_cast<uint8_t>(length >> (8 * i));
    r[6] = seq;
    r[7] = status;
    r[8] = error;
    std::copy(data.begin(), data.end(), r.begin() + 10);
    return r;
}

TEST(CcidMessage, BuildsTheHeaderBeforeTheData) {
    const Bytes apdu{0x00, 0xB0, 0x00, 0x00, 0x10};
    // The caller provides the room for header and data together, here 10 + 5 = 15 bytes.
    Bytes out(10 + apdu.size());
    CcidMessage_Build(kCcidXfrBlock, 0xFF, apdu.data(), static_cast<uint32_t>(apdu.size()), out.data());
    EXPECT_EQ(out, (Bytes{0x6F, 5, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0x00, 0xB0, 0x00, 0x00, 0x10}));
    Bytes on(10);
    // A message without data passes null with length zero and still fills all ten header bytes.
    CcidMessage_Build(kCcidPowerOn, 7, nullptr, 0, on.data());
    EXPECT_EQ(on, (Bytes{0x62, 0, 0, 0, 0, 0, 7, 0, 0, 0}));
}

// Feeds built replies to the judge one by one and compares both the verdict and the length it
// reports.
TEST(CcidMessage, JudgesRepliesByTypeSequenceStatusAndLength) {
    struct Case {
        const char* what;
        Bytes reply;
        uint8_t request;
        CcidVerdict verdict;
        uint32_t dataLength;
    };
    const Bytes atr{0x3B, 0x00};
    // The rows also fix the order of the checks. A foreign sequence number wins over a wrong type
    // and over a failed status, so such a reply is Stale and not Invalid or Failed. The reported
    // length is the one the header claims, for Answer and Incomplete alike: three claimed with two
    // present gives Incomplete and 3. The other verdicts report zero.
    const Case cases[] = {
        {"data block", Reply(0x80, 4, 0, 0, atr, 2), kCcidXfrBlock, CcidVerdict::Answer, 2},
        {"power on answered by a data block", Reply(0x80, 4, 0, 0, atr, 2), kCcidPowerOn, CcidVerdict::Answer, 2},
        {"power off answered by a slot status", Reply(0x81, 4, 1, 0, {}, 0), kCcidPowerOff, CcidVerdict::Answer, 0},
        {"more bytes than the length says", Reply(0x80, 4, 0, 0, atr, 1), kCcidXfrBlock, CcidVerdict::Answer, 1},
        {"nine bytes", Bytes(9, 0x80), kCcidXfrBlock, CcidVerdict::Invalid, 0},
        {"length past the bytes", Reply(0x80, 4, 0, 0, atr, 3), kCcidXfrBlock, CcidVerdict::Incomplete, 3},
        {"head alone", Reply(0x80, 4, 0, 0, {}, 2), kCcidXfrBlock, CcidVerdict::Incomplete, 2},
        {"another sequence", Reply(0x80, 3, 0, 0, atr, 2), kCcidXfrBlock, CcidVerdict::Stale, 0},
        {"another sequence and type", Reply(0x81, 5, 0, 0, {}, 0), kCcidXfrBlock, CcidVerdict::Stale, 0},
        {"another sequence, failed", Reply(0x80, 3, 0x40, 0xFE, {}, 0), kCcidXfrBlock, CcidVerdict::Stale, 0},
        {"slot status for a transfer", Reply(0x81, 4, 0, 0, {}, 0), kCcidXfrBlock, CcidVerdict::Invalid, 0},
        {"data block for a power off", Reply(0x80, 4, 0, 0, {}, 0), kCcidPowerOff, CcidVerdict::Invalid, 0},
        {"error byte FE", Reply(0x80, 4, 0x40, 0xFE, {}, 0), kCcidXfrBlock, CcidVerdict::Failed, 0},
        {"error byte without failed status", Reply(0x80, 4, 0, 0xFE, {}, 0), kCcidXfrBlock, CcidVerdict::Failed, 0},
        {"failed status without error byte", Reply(0x80, 4, 0x40, 0, {}, 0), kCcidXfrBlock, CcidVerdict::Failed, 0},
        {"time extension", Reply(0x80, 4, 0x80, 0x01, {}, 0), kCcidXfrBlock, CcidVerdict::TimeExtension, 0},
    };
    for (const Case& c : cases) {
        // The expected sequence is 4 for each row, which is what makes the replies numbered 3 and
        // 5 stale.
        const CcidReply r = CcidMessage_CheckReply(c.reply.data(), c.reply.size(), c.request, 4);
        EXPECT_EQ(r.verdict, c.verdict) << c.what;
        EXPECT_EQ(r.dataLength, c.dataLength) << c.what;
    }
    // A null reply must be refused even though the size given would be enough for a header.
    EXPECT_EQ(CcidMessage_CheckReply(nullptr, 10, kCcidXfrBlock, 0).verdict, CcidVerdict::Invalid);
}

TEST(CcidMessage, ReadsSlotChangeNotices) {
    struct Case {
        Bytes notice;
        std::vector<std::pair<int, bool>> changes;
    };
    // Each slot has two bits, the low one for present and the high one for changed, with slot 0 in
    // the lowest bits of byte 1. C2 is 11 00 00 10: slot 0 changed and absent, slots 1 and 2
    // untouched, slot 3 changed and present. In the next byte, 08 sets only the changed bit of
    // slot 5. Slots that did not change give no entry.
    const Case cases[] = {
        {{0x50, 0x03}, {{0, true}}},
        {{0x50, 0x02}, {{0, false}}},
        {{0x50, 0x0C}, {{1, true}}},
        {{0x50, 0x01}, {}},                          // present, not changed
        {{0x50, 0xC2, 0x08}, {{0, false}, {3, true}, {5, false}}},
        {{0x50}, {}},                                // too short
        {{0x51, 0x03}, {}},                          // another message
    };
    for (const Case& c : cases) {
        const auto changes = CcidMessage_SlotChanges(c.notice.data(), c.notice.size());
        std::vector<std::pair<int, bool>> seen;
        for (const auto& change : changes) seen.emplace_back(change.slot, change.present);
        EXPECT_EQ(seen, c.changes) << testing::PrintToString(c.notice);
    }
    // Slot numbers are kept modulo 256.
    Bytes wide(66, 0);
    wide[0] = 0x50;
    // Byte 1 covers slots 0 to 3, so byte 65 covers slots 256 to 259. The value 03 marks slot 256
    // as changed and present, and that is reported as slot 0.
    wide[65] = 0x03;
    const auto changes = CcidMessage_SlotChanges(wide.data(), wide.size());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].slot, 0);
}

TEST(ApduLe, OnlyShortCaseTwoAndFourHaveAnLeToCorrect) {
    struct Case {
        const char* what;
        Bytes apdu;
        bool found;
        uint64_t offset;
    };
    // Le is the last byte of a short case 2 or 4. With Lc 02 it sits at 4 + 1 + 2 = 7. A zero
    // fifth byte with more bytes after it marks the extended form, which has no one-byte Le to
    // find. An Lc of 5 with one data byte behind it fits no case.
    const Case cases[] = {
        {"case 1", {0x00, 0x20, 0x00, 0x00}, false, 0},
        {"short case 2", {0x00, 0xB0, 0x00, 0x00, 0x00}, true, 4},
        {"short case 3", {0x00, 0xD6, 0x00, 0x00, 0x02, 0x11, 0x22}, false, 0},
        {"short case 4", {0x00, 0x88, 0x00, 0x00, 0x02, 0x11, 0x22, 0x00}, true, 7},
        {"extended case 2", {0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}, false, 0},
        {"extended case 3", {0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11}, false, 0},
        {"extended case 4", {0x00, 0x88, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x00, 0x10}, false, 0},
        {"three bytes", {0x00, 0xB0, 0x00}, false, 0},
        {"Lc past the end", {0x00, 0xD6, 0x00, 0x00, 0x05, 0x11}, false, 0},
    };
    for (const Case& c : cases) {
        // The offset is compared only where an Le was found; the start value 99 matches no row, so
        // an offset that was never written shows up.
        uint64_t offset = 99;
        EXPECT_EQ(Apdu_ShortLeOffset(c.apdu.data(), c.apdu.size(), &offset), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(offset, c.offset) << c.what;
        }
    }
}

TEST(CmdProtocalCCIDKey, PassesBytesAndApdusThroughUnchanged) {
    CmdProtocal_CCIDKey protocal;
    ProtocalParam_CCIDKey param;
    Bytes out(64);
    // The length is the room in the buffer on the way in and the bytes written on the way out, so
    // it is set again before the next wrap.
    uint64_t len = out.size();

    CmdSet_BinStream raw;
    const Bytes bytes{0x80, 0xCA, 0x9F, 0x7F, 0x00};
    ASSERT_EQ(raw.compose(bytes.data(), bytes.size()), OK);
    ASSERT_EQ(protocal.wrapCmd(nullptr, &param, &raw, out.data(), &len), OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), bytes);

    CmdSet_UKey shortApdu;
    ASSERT_EQ(shortApdu.compose(0x00, 0xB0, 0x00, 0x00, 0x10), OK);
    len = out.size();
    ASSERT_EQ(protocal.wrapCmd(nullptr, &param, &shortApdu, out.data(), &len), OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), (Bytes{0x00, 0xB0, 0x00, 0x00, 0x10}));

    CmdSet_UKeyEx extended;
    ASSERT_EQ(extended.compose(0x00, 0xB0, 0x00, 0x00, 0x100), OK);
    uint64_t needed = 0;
    // A null output buffer asks for the size alone. The extended command takes four header bytes
    // and the three-byte Le 00 01 00, seven in all.
    ASSERT_EQ(protocal.wrapCmd(nullptr, &param, &extended, nullptr, &needed), OK);
    EXPECT_EQ(needed, 7u);
    // One byte less than the seven needed.
    len = 6;
    EXPECT_EQ(protocal.wrapCmd(nullptr, &param, &extended, out.data(), &len), BUFFER_TOO_SMALL);
    EXPECT_EQ(protocal.wrapCmd(nullptr, &param, nullptr, out.data(), &len), ARGUMENTBAD);
}

TEST(CmdProtocalCCIDKey, SplitsApduAnswersAtTheStatusWord) {
    CmdProtocal_CCIDKey protocal;
    ProtocalParam_CCIDKey param;
    const Bytes answer{0x01, 0x02, 0x03, 0x90, 0x00};
    CmdSet_UKey apdu;
    // The receiving set is made ready before each unwrap, because its m_inDataLen is read as the
    // room available and then holds the length received.
    ASSERT_EQ(apdu.resetInData(), OK);
    ASSERT_EQ(protocal.unwrapCmd(nullptr, &param, answer.data(), answer.size(), &apdu), OK);
    EXPECT_EQ(apdu.m_sw, 0x9000);
    EXPECT_EQ(Bytes(apdu.m_inData, apdu.m_inData + apdu.m_inDataLen), (Bytes{0x01, 0x02, 0x03}));

    CmdSet_BinStream raw;
    ASSERT_EQ(raw.resetInData(), OK);
    // A raw set has no status word of its own, so 90 00 stays at the end of its data.
    ASSERT_EQ(protocal.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &raw), OK);
    EXPECT_EQ(Bytes(raw.m_inData, raw.m_inData + raw.m_inDataLen), answer);

    CmdSet_UKeyEx one;
    ASSERT_EQ(one.resetInData(), OK);
    // One byte cannot hold the two-byte status word.
    EXPECT_EQ(protocal.unwrapCmd(nullptr, &param, answer.data(), 1, &one), RECEIVE_DATA_INVALID);
    // Room for two bytes, while the answer has three ahead of its status word.
    one.m_inDataLen = 2;
    EXPECT_EQ(protocal.unwrapCmd(nullptr, &param, answer.data(), answer.size(), &one), BUFFER_TOO_SMALL);
}

// The APDU sets go only with the exchange's parameter record; raw bytes need none.
TEST(CmdProtocalCCIDKey, ApduSetsWithoutTheirRecordAreRefused) {
    CmdProtocal_CCIDKey protocal;
    Bytes out(64);
    uint64_t len = out.size();
    CmdSet_UKey shortApdu;
    ASSERT_EQ(shortApdu.compose(0x00, 0xB0, 0x00, 0x00, 0x10), OK);
    // The same command wraps without trouble once the record is given, as the pass-through test
    // shows; the null record alone causes the refusal.
    EXPECT_EQ(protocal.wrapCmd(nullptr, nullptr, &shortApdu, out.data(), &len), ARGUMENTBAD);
    CmdSet_UKeyEx extended;
    ASSERT_EQ(extended.compose(0x00, 0xB0, 0x00, 0x00, 0x100), OK);
    EXPECT_EQ(protocal.wrapCmd(nullptr, nullptr, &extended, out.data(), &len), ARGUMENTBAD);

    const Bytes answer{0x01, 0x90, 0x00};
    CmdSet_UKey apdu;
    ASSERT_EQ(apdu.resetInData(), OK);
    EXPECT_EQ(protocal.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &apdu), ARGUMENTBAD);
    CmdSet_BinStream raw;
    ASSERT_EQ(raw.compose(answer.data(), answer.size()), OK);
    // Gives the full room again, since the calls above took the same variable.
    len = out.size();
    EXPECT_EQ(protocal.wrapCmd(nullptr, nullptr, &raw, out.data(), &len), OK);
    ASSERT_EQ(raw.resetInData(), OK);
    EXPECT_EQ(protocal.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &raw), OK);
}

}  // namespace
