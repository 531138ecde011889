// The HID report trains, through the real transport dispatch, against a
// device on the far side of a user device type that reads the reports with
// its own decoder.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "COSAPI/APIs/FakeReportLink.h"
#include "COSAPI/Protocols/SimModuleFrame.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_Reader.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKeyEx_LittleEndian.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx2.h"
#include "Protocols/ProtocalParam_HIDLegacyKey.h"
#include "Protocols/ProtocalParam_HIDSKFKey.h"
#include "Protocols/ProtocalParam_RW817.h"

namespace {

using fake::Bytes;

// Device type number under which the fake link is built, shared by the fixture and by the
// two-thread test at the end.
constexpr uint32_t kFakeHid = 110;

// Pads the given bytes with zeros to a full report, because the reports written are compared over
// their whole size. Text that gives more bytes than the size would be cut without notice.
Bytes Report(const std::string& hex, size_t size = 64) {
    Bytes r = Hex(hex);
    r.resize(size, 0);
    return r;
}

// Puts the four tag bytes in front, then pads as above. For "C0 00 04 80 30 00 00" that gives 4 +
// 7 = 11 bytes and 53 zeros.
Bytes Trvx(const std::string& hexAfterHeader, size_t size = 64) {
    Bytes r{'T', 'R', 'V', 'X'};
    const Bytes rest = Hex(hexAfterHeader);
    r.insert(r.end(), rest.begin(), rest.end());
    r.resize(size, 0);
    return r;
}

// Bytes run 1, 2, 3 and so on, so a byte out of place shows. Up to 255 bytes none is zero, which
// keeps data apart from the padding; the 256th would wrap to 0.
Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
    return b;
}

// Gives each case a fresh fake link and a fresh exchange. A case prepares the link first, with a
// handler that answers whole commands or with reports queued by hand, then runs a command through
// the exchange and checks what the link recorded. State from a failed command stays in the
// exchange, so a case that goes on after a failure passes a second exchange to Send.
class HidExchange : public ::testing::Test {
protected:
    fake::ReportLink link{kFakeHid};
    BaseAPIEx_HIDKey exchange;

    // Sends raw bytes and takes the raw reply.
    uint32_t Send(const Bytes& command, ProtocalParam_HIDKey& param, Bytes* reply, BaseAPIEx_HIDKey* through = nullptr) {
        // Raw streams add no command format of their own, so the bytes given here are what the
        // train carries. An empty command is passed as a null pointer with length 0.
        CmdSet_BinStream request;
        request.compose(command.empty() ? nullptr : command.data(), command.size());
        CmdSet_BinStream answer;
        answer.resetInData();
        const uint32_t rc =
            (through != nullptr ? through : &exchange)->sendCommand(link.handle(), nullptr, nullptr, nullptr, &param,
                                                                   &request, &answer);
        // The caller's vector is filled on success only; after a failure it keeps what it held.
        if (rc == OK && reply != nullptr) reply->assign(answer.m_inData, answer.m_inData + answer.m_inDataLen);
        return rc;
    }
};

TEST_F(HidExchange, AFourByteApduIsOneReport) {
    link.setTrainHandler([](const Bytes&) { return Hex("90 00"); });
    ProtocalParam_HIDKey param;
    CmdSet_UKey request;
    ASSERT_EQ(request.compose(0x80, 0x30, 0x00, 0x00), OK);
    CmdSet_UKey reply;
    ASSERT_EQ(exchange.sendCommand(link.handle(), nullptr, nullptr, nullptr, &param, &request, &reply), OK);
    ASSERT_EQ(link.writes().size(), 1u);
    // After the tag come the channel byte C0, the length 00 04 in two bytes, high byte first, and
    // the APDU itself.
    EXPECT_EQ(link.writes()[0].written, Trvx("C0 00 04 80 30 00 00"));
    // The two reply bytes are both taken as the status word, so no data is left.
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(reply.m_inDataLen, 0u);
}

TEST_F(HidExchange, ACommandFillsTheFirstReportThenFiftyNinePerReport) {
    ProtocalParam_HIDKey param;
    link.setTrainHandler([](const Bytes&) { return Hex("01"); });
    // The first report spends 4 tag bytes, 1 channel byte and 2 length bytes, which leaves 64 - 7
    // = 57 for the command.
    const Bytes exact = Counting(57);
    ASSERT_EQ(Send(exact, param, nullptr), OK);
    ASSERT_EQ(link.writes().size(), 1u);
    // 0x39 is 57, so the copy below overwrites all the padding.
    Bytes first = Trvx("C0 00 39");
    std::copy(exact.begin(), exact.end(), first.begin() + 7);
    EXPECT_EQ(link.writes()[0].written, first);

    link.clear();
    const Bytes longer = Counting(58);
    ASSERT_EQ(Send(longer, param, nullptr), OK);
    const auto writes = link.writes();
    ASSERT_EQ(writes.size(), 2u);
    // The length in the first report is that of the whole command, 58, not of the part this report
    // carries.
    EXPECT_EQ(Bytes(writes[0].written.begin() + 4, writes[0].written.begin() + 7), Hex("C0 00 3A"));
    // 3A is the value of the 58th counting byte here, not a length. Further reports carry no
    // length: 4 tag bytes and 1 sequence byte leave 64 - 5 = 59 for data.
    EXPECT_EQ(writes[1].written, Trvx("00 3A"));  // sequence 0, the 58th byte, 58 zeros
    ASSERT_EQ(link.commands().size(), 1u);
    EXPECT_EQ(link.commands()[0], longer);

    // Three further reports count 0, 1, 2.
    link.clear();
    // 176 bytes make one report of 57, two of 59 and a last one with a single byte.
    ASSERT_EQ(Send(Counting(57 + 59 * 2 + 1), param, nullptr), OK);
    ASSERT_EQ(link.writes().size(), 4u);
    // Byte 4 holds the channel in the first report and the sequence number in the further ones,
    // hence the k + 1.
    for (uint8_t k = 0; k < 3; ++k) EXPECT_EQ(link.writes()[k + 1].written[4], k);
}

TEST_F(HidExchange, ALongReplyIsJoinedAndTheTrailingReportDropped) {
    const Bytes answer = Counting(200);
    link.setTrainHandler([&](const Bytes&) { return answer; });
    ProtocalParam_HIDKey param;
    param.m_timeout = 750;
    Bytes reply;
    ASSERT_EQ(Send(Hex("01 02"), param, &reply), OK);
    EXPECT_EQ(reply, answer);
    // 57 + 59 + 59 + 25: four reports, and one trailing read.
    EXPECT_EQ(link.reads().size(), 5u);
    // The trailing report has been read away too, so it cannot be taken for the start of the next
    // command's reply.
    EXPECT_EQ(link.pendingReads(), 0u);
    for (const auto& call : link.calls()) {
        EXPECT_EQ(call.timeoutMs, 750u);  // every report has the record's time-out
        // Only reads are checked for capacity: each must offer room for one whole report.
        if (call.mode == kDevCtxModeReadOnly) {
            EXPECT_EQ(call.capacity, 64u);
        }
    }
}

TEST_F(HidExchange, TheTrailingReadFollowsTheRecordOrTheExchange) {
    // The device sends nothing after its reply here, and the record below does not ask for the
    // extra read, so one read is enough.
    link.trailingReport = false;
    link.setTrainHandler([](const Bytes&) { return Hex("AA"); });
    ProtocalParam_RW817 reader;
    ASSERT_EQ(Send(Hex("01"), reader, nullptr), OK);
    EXPECT_EQ(link.reads().size(), 1u);

    // An exchange built with the byte 0 switches it off for every record.
    link.clear();
    BaseAPIEx_HIDKey keyboard(0);
    ProtocalParam_HIDKey param;
    ASSERT_EQ(Send(Hex("01"), param, nullptr, &keyboard), OK);
    EXPECT_EQ(link.reads().size(), 1u);
    EXPECT_EQ(param.m_trailingRead, 0);  // the caller's record was changed

    // With the trailing read on, one report costs two reads.
    link.clear();
    // The device has to send a trailing report again, so that the second read has something to
    // take.
    link.trailingReport = true;
    ProtocalParam_HIDKey defaults;
    ASSERT_EQ(Send(Hex("01"), defaults, nullptr), OK);
    EXPECT_EQ(link.reads().size(), 2u);
}

TEST_F(HidExchange, RepliesOfAnotherChannelAndEmptyReadsAreSkipped) {
    link.channel = 0xD0;
    link.trailingReport = false;
    // These two entries are queued before the command is sent, so they are read ahead of the
    // handler's answer, which makes three reads.
    link.queue(Trvx("C0 00 02 EE EE"));  // another channel
    link.queue(Bytes{});                   // an empty read
    link.setTrainHandler([](const Bytes&) { return Hex("12 34"); });
    ProtocalParam_HIDSKFKey param;
    param.m_trailingRead = 0;
    Bytes reply;
    ASSERT_EQ(Send(Hex("05"), param, &reply), OK);
    EXPECT_EQ(reply, Hex("12 34"));
    EXPECT_EQ(link.reads().size(), 3u);
    // The record for this key puts its own channel, D0, in the first report, where the plain
    // record puts C0.
    EXPECT_EQ(link.writes()[0].written[4], 0xD0);
}

TEST_F(HidExchange, ADeviceThatKeepsAnsweringOnAnotherChannelIsNotReadWithoutEnd) {
    // Five reports more than the limit are queued, so the reading ends because of the limit and
    // not because the queue ran dry.
    for (unsigned i = 0; i < BaseAPIEx_HIDKey::kMaxReadsPerReport + 5; ++i) link.queue(Trvx("D0 00 01 00"));
    ProtocalParam_HIDKey param;
    EXPECT_EQ(Send(Hex("05"), param, nullptr), DEV_TIMEOUT);
    EXPECT_EQ(link.reads().size(), BaseAPIEx_HIDKey::kMaxReadsPerReport);
}

TEST_F(HidExchange, LegacyKeysUseTheirOwnHeadersAndSize) {
    // No handler answers in this case; the reply is queued by hand in the legacy layout.
    link.raw = true;
    ProtocalParam_HIDLegacyKey param;
    param.m_trailingRead = 0;
    const Bytes command = Counting(10);
    // The device answers with F2, the length and the data: no filter byte.
    link.queue(Report("F2 00 03 07 08 09", 255));
    CmdSet_BinStream request;
    request.compose(command.data(), command.size());
    CmdSet_BinStream answer;
    answer.resetInData();
    ASSERT_EQ(exchange.sendCommand(link.handle(), nullptr, nullptr, nullptr, &param, &request, &answer), OK);
    ASSERT_EQ(link.writes().size(), 1u);
    // The legacy head is three bytes: F1 and the length 00 0A, which is 10. The command therefore
    // starts at byte 3, and the report is padded to 255.
    Bytes expected = Report("F1 00 0A", 255);
    std::copy(command.begin(), command.end(), expected.begin() + 3);
    EXPECT_EQ(link.writes()[0].written, expected);
    EXPECT_EQ(link.reads()[0].capacity, 255u);
    // The length of 3 in the reply's head decides what is delivered; the zeros that fill the
    // report are left out.
    EXPECT_EQ(Bytes(answer.m_inData, answer.m_inData + answer.m_inDataLen), Hex("07 08 09"));
}

// Without the filter byte the first report is filled to its end like every
// other: F1, T high, T low and 252 command bytes.
TEST_F(HidExchange, LegacyFirstReportsAreFilledToTheirEnd) {
    link.raw = true;
    ProtocalParam_HIDLegacyKey param;
    param.m_trailingRead = 0;
    // 255 - 3 = 252 bytes just fit the first report, and 253 is the smallest command that needs a
    // second.
    for (size_t length : {size_t{252}, size_t{253}}) {
        link.clear();
        link.queue(Report("F2 00 01 07", 255));
        const Bytes command = Counting(length);
        ASSERT_EQ(Send(command, param, nullptr), OK) << length;
        const auto writes = link.writes();
        ASSERT_EQ(writes.size(), length == 252 ? 1u : 2u) << length;
        Bytes first = Report("F1", 255);
        first[1] = 0;
        first[2] = static_cast<uint8_t>(length);
        // Both passes put the same 252 bytes in the first report; only the length byte differs, FC
        // or FD.
        std::copy(command.begin(), command.begin() + 252, first.begin() + 3);
        EXPECT_EQ(writes[0].written, first);
        if (length == 253) {
            // F1, sequence 0, then the 253rd command byte. Its value, FD, happens to equal the
            // length of the command.
            EXPECT_EQ(writes[1].written, Report("F1 00 FD", 255));
        }
    }
}

TEST_F(HidExchange, AReplyWithAnotherHeaderIsNotSupported) {
    ProtocalParam_HIDKey param;
    link.queue(Report("54 52 56 59 C0 00 01 00"));  // "TRVY"
    EXPECT_EQ(Send(Hex("01"), param, nullptr), NOT_SUPPORTED);
    // A further report with another header too (through an exchange that
    // has not failed: that one first reads away what the link holds).
    link.clear();
    // The length 0x64 announces 100 bytes, more than the 57 in this report, so the exchange has to
    // read a further one, and that one has zeros where the tag should be.
    Bytes first = Trvx("C0 00 64");
    link.queue(first);
    link.queue(Report("00 00 00 00 00"));
    BaseAPIEx_HIDKey fresh;
    EXPECT_EQ(Send(Hex("01"), param, nullptr, &fresh), NOT_SUPPORTED);
}

TEST_F(HidExchange, TransportFailuresStopTheTrain) {
    ProtocalParam_HIDKey param;
    link.queueFailure(DeviceIoRet::TIMEOUT);
    // The caller gets the transport's code converted to the library's own, never the raw
    // DeviceIoRet value.
    EXPECT_EQ(Send(Hex("01"), param, nullptr), COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));
    // A failing trailing read delivers nothing (through an exchange that has
    // not failed: that one first reads away what the link holds).
    link.clear();
    // The reply is complete in this one report; the failure queued next meets the trailing read,
    // and its error still becomes the result of the command.
    link.queue(Trvx("C0 00 01 AB"));
    link.queueFailure(DeviceIoRet::COMMUNICATE_FAIL);
    BaseAPIEx_HIDKey fresh;
    EXPECT_EQ(Send(Hex("01"), param, nullptr, &fresh), COSCommon_DeviceIoRetConvert(DeviceIoRet::COMMUNICATE_FAIL));
}

TEST_F(HidExchange, MalformedRecordsAndCommandsAreRefusedBeforeSending) {
    ProtocalParam_HIDKey param;
    EXPECT_EQ(exchange.write_report(link.handle(), nullptr, nullptr, Hex("01").data(), 1), ARGUMENTBAD);
    EXPECT_EQ(exchange.write_report(link.handle(), nullptr, &param, nullptr, 1), ARGUMENTBAD);
    uint64_t outLen = 0;
    EXPECT_EQ(exchange.read_report(link.handle(), nullptr, &param, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(exchange.read_report(link.handle(), nullptr, nullptr, nullptr, &outLen), ARGUMENTBAD);
    // A 16-bit length cannot say 65,536.
    const Bytes huge(0x10000, 0x11);
    EXPECT_EQ(exchange.write_report(link.handle(), nullptr, &param, huge.data(), huge.size()), DATA_LEN_ERROR);
    // Reports too small for their header carry nothing.
    param.m_reportSize = 7;
    EXPECT_EQ(exchange.write_report(link.handle(), nullptr, &param, huge.data(), 1), ARGUMENTBAD);
    // None of the refusals above reached the transport.
    EXPECT_TRUE(link.calls().empty());

    // A new record, because the report size of the other was changed to 7. The two separate halves
    // are not supported by this exchange, whatever the record says.
    ProtocalParam_HIDKey defaults;
    EXPECT_EQ(exchange.sendOutput(link.handle(), nullptr, nullptr, nullptr, &defaults, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(exchange.sendInput(link.handle(), nullptr, nullptr, nullptr, &defaults, nullptr), NOT_SUPPORTED);
}

TEST_F(HidExchange, AReplyLongerThanTheCallersBufferIsRefused) {
    ProtocalParam_HIDKey param;
    link.queue(Trvx("C0 00 08 01 02 03 04 05 06 07 08"));
    uint8_t out[4];
    // The length goes in as the room in the buffer: 4 bytes, against the 8 that the reply
    // announces.
    uint64_t outLen = sizeof out;
    EXPECT_EQ(exchange.read_report(link.handle(), nullptr, &param, out, &outLen), BUFFER_TOO_SMALL);
    // A report shorter than the part it should carry.
    link.queue(Hex("54 52 56 58 C0 00 05 01 02"));
    uint8_t big[16];
    outLen = sizeof big;
    EXPECT_EQ(exchange.read_report(link.handle(), nullptr, &param, big, &outLen), RECEIVE_DATA_INVALID);
}

TEST_F(HidExchange, ModuleFramesAndReaderCommandsTravelInTheTrain) {
    link.setTrainHandler([](const Bytes& command) {
        // The size is tested before the first byte is looked at. A module command without data is
        // 11 bytes long and starts with EF; the reader command below is 5 bytes and gets the plain
        // status word.
        if (command.size() > 8 && command[0] == 0xEF) return sim::Frame(Hex("00 42"), 0);
        return Hex("90 00");
    });
    ProtocalParam_HIDKey param;
    CmdSet_SModule request;
    ASSERT_EQ(request.compose(0x0D, nullptr, 0), OK);
    CmdSet_SModule reply;
    reply.resetInData();
    ASSERT_EQ(exchange.sendCommand(link.handle(), nullptr, nullptr, nullptr, &param, &request, &reply), OK);
    EXPECT_EQ(link.commands().back(), Hex("EF 01 FF FF 00 00 00 01 0D DB E5"));
    // The first byte of the frame's content becomes the status, and the rest, 42, the data.
    EXPECT_EQ(reply.m_status, 0x00);
    ASSERT_EQ(reply.m_inDataLen, 1u);
    EXPECT_EQ(reply.m_inData[0], 0x42);

    CmdSet_Reader reader;
    ASSERT_EQ(reader.compose(0x20, 0x00, 0x00, nullptr, 0), OK);
    CmdSet_Reader readerReply;
    ProtocalParam_HIDKey param2;
    ASSERT_EQ(exchange.sendCommand(link.handle(), nullptr, nullptr, nullptr, &param2, &reader, &readerReply), OK);
    // The framer puts 80 in front of the three bytes composed and closes with a zero length byte.
    EXPECT_EQ(link.commands().back(), Hex("80 20 00 00 00"));
    EXPECT_EQ(readerReply.m_sw, 0x9000);

    // A kind the framer does not take never reaches the device.
    const size_t before = link.calls().size();
    CmdSet_UKeyEx2 other;
    ASSERT_EQ(other.compose(0x80, 0x10, 0, 0), OK);
    CmdSet_UKeyEx2 otherReply;
    ProtocalParam_HIDKey param3;
    EXPECT_EQ(exchange.sendCommand(link.handle(), nullptr, nullptr, nullptr, &param3, &other, &otherReply),
              CMDSET_UNSUPPORTED);
    EXPECT_EQ(link.calls().size(), before);
}

// Calls the framer directly, without a link, so each kind of command set shows how it splits the
// same joined bytes.
TEST(HidFramer, JoinedRepliesByKind) {
    CmdProtocal_HIDKey protocol;
    ProtocalParam_HIDKey param;
    const Bytes apduReply = Hex("01 02 6A 82");
    CmdSet_UKey ukey;
    ukey.resetInData();
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, apduReply.data(), apduReply.size(), &ukey), OK);
    EXPECT_EQ(ukey.m_sw, 0x6A82);
    EXPECT_EQ(ukey.m_inDataLen, 2u);
    CmdSet_UKeyEx_LittleEndian little;
    // One byte is too short to hold a two-byte status word.
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, apduReply.data(), 1, &little), RECEIVE_DATA_INVALID);
    CmdSet_BinStream raw;
    raw.resetInData();
    // A raw stream has no status word, so all four bytes count as data.
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, apduReply.data(), apduReply.size(), &raw), OK);
    EXPECT_EQ(raw.m_inDataLen, 4u);
    // A module frame as raw bytes: the frame without its CRC; below 11 bytes
    // the request was wrong.
    const Bytes frame = sim::Frame(Hex("00 55"), 0);
    CmdSet_SModuleBin bin;
    bin.resetInData();
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, frame.data(), frame.size(), &bin), OK);
    // Two content bytes make a frame of 12 bytes, of which 10 are delivered.
    EXPECT_EQ(bin.m_inDataLen, frame.size() - 2);
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, frame.data(), 10, &bin), ARGUMENTBAD);
    // The CRC is the last two bytes: trailing bytes break it.
    Bytes padded = frame;
    // With one byte added, the last two bytes are no longer the CRC that was computed for the
    // frame.
    padded.push_back(0);
    CmdSet_SModule module;
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, padded.data(), padded.size(), &module), RECEIVE_DATA_INVALID);
    CmdSet_UKeyEx2 other;
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, apduReply.data(), apduReply.size(), &other), CMDSET_UNSUPPORTED);
    // A reader command carries at most 255 data bytes in its length byte.
    const Bytes long256(256, 0x01);
    CmdSet_Reader reader;
    // Composing 256 data bytes succeeds; the length is refused only when the command is wrapped.
    ASSERT_EQ(reader.compose(0x20, 0x01, 0x00, long256.data(), long256.size()), OK);
    uint64_t length = 0;
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, &reader, nullptr, &length), DATA_LEN_ERROR);
    uint64_t size = 0;
    ASSERT_EQ(ukey.compose(0x80, 0x30, 0x00, 0x00), OK);
    // With no output buffer the call only reports the size needed, here the four bytes of an APDU
    // without data.
    ASSERT_EQ(protocol.wrapCmd(nullptr, &param, &ukey, nullptr, &size), OK);
    EXPECT_EQ(size, 4u);
}

TEST(HidExchangeLock, TheLockIsNamedAfterTheDeviceFromItsSecondAmpersand) {
    // With two or more ampersands the lock takes the name from the second one on, that ampersand
    // included. With fewer it takes the whole name: "a&b" stays as it is, while "a&b&c" becomes
    // "&c".
    struct Case {
        std::string name;
        std::string lock;
    } cases[] = {
        {"1234:5678:01", "COSAPI_Lock_1234:5678:01"},
        {"a&b&c", "COSAPI_Lock_&c"},
        {"a&b", "COSAPI_Lock_a&b"},
        {"x&y&z&w", "COSAPI_Lock_&z&w"},
    };
    for (const Case& c : cases) {
        BaseAPIEx_HIDKey exchange;
        ASSERT_EQ(exchange.initCommunicateMutex(reinterpret_cast<const uint8_t*>(c.name.data()), c.name.size()), OK);
        EXPECT_EQ(exchange.lockName(), c.lock) << c.name;
    }
    // At most 512 bytes of the name count.
    const std::string longName(600, 'n');
    BaseAPIEx_HIDKey exchange;
    ASSERT_EQ(exchange.initCommunicateMutex(reinterpret_cast<const uint8_t*>(longName.data()), longName.size()), OK);
    EXPECT_EQ(exchange.lockName(), "COSAPI_Lock_" + std::string(512, 'n'));
    EXPECT_EQ(exchange.initCommunicateMutex(nullptr, 3), ARGUMENTBAD);
}

// Two exchanges of one device: a train is never interleaved with another.
TEST(HidExchangeLock, TwoExchangesOfOneDeviceNeverInterleaveTheirTrains) {
    fake::ReportLink link(kFakeHid);
    link.trailingReport = false;
    // The device echoes each command, so every thread can tell its own reply from the other's by
    // the fill byte.
    link.setTrainHandler([](const Bytes& command) { return command; });
    const std::string name = "1234:5678:02";
    BaseAPIEx_HIDKey a;
    BaseAPIEx_HIDKey b;
    // Both exchanges are given the same device name, so they come to the same lock name although
    // they are separate objects.
    ASSERT_EQ(a.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name.data()), name.size()), OK);
    ASSERT_EQ(b.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name.data()), name.size()), OK);
    auto run = [&link](BaseAPIEx_HIDKey* exchange, uint8_t fill, int* failures) {
        for (int i = 0; i < 50; ++i) {
            // 150 bytes need three reports, 57 + 59 + 34, which gives the other thread room to cut
            // in if the lock did not hold for the whole train.
            const Bytes command(150, fill);
            CmdSet_BinStream request;
            request.compose(command.data(), command.size());
            CmdSet_BinStream reply;
            reply.resetInData();
            ProtocalParam_HIDKey param;
            // Matches the link, which sends no trailing report in this test.
            param.m_trailingRead = 0;
            if (exchange->sendCommand(link.handle(), nullptr, nullptr, nullptr, &param, &request, &reply) != OK ||
                Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen) != command) {
                ++*failures;
            }
        }
    };
    // Each thread has a counter of its own, read only after both joins, so the counters need no
    // locking.
    int failuresA = 0;
    int failuresB = 0;
    std::thread ta(run, &a, 0xAA, &failuresA);
    std::thread tb(run, &b, 0xBB, &failuresB);
    ta.join();
    tb.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
    // Two threads with 50 commands each: the device must have put together 100 whole commands.
    EXPECT_EQ(link.commands().size(), 100u);
}

}  // namespace
