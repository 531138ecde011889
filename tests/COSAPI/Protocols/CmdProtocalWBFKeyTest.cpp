// The vendor-tag frame and the mock-SPI command form, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/Protocols/SimModuleFrame.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "Protocols/CmdProtocal_USBMockSPI.h"
#include "Protocols/CmdProtocal_WBFKey.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_PureBinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_Simplest.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdSet_UKeyEx2.h"
#include "Protocols/CmdSet_UartUKeyEx.h"
#include "Protocols/ProtocalParam_USBMockSPI.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Built by index: GCC 12 warns falsely about a vector insert here at -O2.
Bytes Trvx(uint8_t kind, const Bytes& body) {
    // The head takes seven bytes: four tag bytes, the kind and a 16-bit body length, high byte
    // first. A body of 11 bytes gives 00 0B.
    Bytes frame(7 + body.size());
    const uint8_t head[7] = {'T', 'R', 'V', 'X', kind, static_cast<uint8_t>(body.size() >> 8),
                             static_cast<uint8_t>(body.size())};
    for (size_t i = 0; i < 7; ++i) frame[i] = head[i];
    for (size_t i = 0; i < body.size(); ++i) frame[7 + i] = body[i];
    return frame;
}

// Wraps into a buffer of the full frame size and returns just the bytes written. A refused wrap
// yields an empty vector, so comparing it with an expected frame fails; tests of refusals read the
// code through rc.
Bytes Wrap(CmdProtocal& protocol, ProtocalParam* param, const CmdSet& set, const CmdCryptParam* crypt = nullptr,
           uint32_t* rc = nullptr) {
    Bytes out(kCmdFrameBufferSize);
    // Passes the capacity in and receives the frame length.
    uint64_t len = out.size();
    const uint32_t code = protocol.wrapCmd(crypt, param, &set, out.data(), &len);
    if (rc != nullptr) *rc = code;
    out.resize(code == OK ? len : 0);
    return out;
}

// GoogleTest builds a new fixture for each test, so protocol and param carry nothing over from one
// test to the next.
class WBFKeyFrame : public ::testing::Test {
protected:
    CmdProtocal_WBFKey protocol;
    ProtocalParam_WBFKey param;
};

TEST_F(WBFKeyFrame, ApduCommandsTravelAsTheBody) {
    CmdSet_UKeyEx apdu;
    ASSERT_EQ(apdu.compose(0x80, 0x30, 0x00, 0x00), OK);
    // The four command bytes follow the seven-byte head, with L = 00 04.
    EXPECT_EQ(ToHex(Wrap(protocol, &param, apdu)), "54 52 56 58 C0 00 04 80 30 00 00");

    CmdSet_UKeyEx2 apdu2;
    const uint8_t data[] = {0xAA, 0xBB};
    ASSERT_EQ(apdu2.compose(0x00, 0xA4, 0x04, 0x00, data, 2), OK);
    // Here the data length is written as 00 02, high byte first, between the command head and the
    // data. That makes a body of 4 + 2 + 2 = 8 bytes.
    EXPECT_EQ(ToHex(Wrap(protocol, &param, apdu2)), "54 52 56 58 C0 00 08 00 A4 04 00 00 02 AA BB");
}

TEST_F(WBFKeyFrame, ApduRepliesEndWithTheStatusWord) {
    CmdSet_UKeyEx reply;
    ASSERT_EQ(reply.resetInData(), OK);
    const Bytes in = Hex("54 52 56 58 C0 00 04 11 22 90 00");
    // L is 4, and the last two of those bytes are the status word, leaving 11 22 as data.
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, in.data(), in.size(), &reply), OK);
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x11, 0x22}));

    // These are variations around the accepted reply above. L of one is refused because a status
    // word needs two bytes, and L of five because only four bytes follow the head.
    const struct {
        const char* name;
        Bytes in;
    } refused[] = {
        {"more-chunks kind outside cascade", Hex("54 52 56 58 C1 00 04 11 22 90 00")},
        {"L beyond the bytes", Hex("54 52 56 58 C0 00 05 11 22 90 00")},
        {"L of one", Hex("54 52 56 58 C0 00 01 90 00")},
        {"other tag", Hex("54 52 56 59 C0 00 02 90 00")},
        {"shorter than prefix and L", Hex("54 52 56 58 C0 00")},
        {"one byte", Hex("54")},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, c.in.data(), c.in.size(), &reply), RECEIVE_DATA_INVALID) << c.name;
    }
}

TEST_F(WBFKeyFrame, ModuleCommandsTravelAsAModuleFrame) {
    CmdSet_SModule command;
    ASSERT_EQ(command.compose(0x0D, nullptr, 0), OK);
    // The body is a module frame: eight head bytes ending in the payload length 00 01, the payload
    // 0D and two CRC bytes, 11 or 0B in all.
    EXPECT_EQ(ToHex(Wrap(protocol, &param, command)), "54 52 56 58 C0 00 0B EF 01 FF FF 00 00 00 01 0D DB E5");

    // Encrypted with the session key: one SM4 block of the padded byte.
    CmdCryptParam crypt;
    // The steps are asserted one by one, since the encrypted comparison below means nothing
    // without a key and IV in place.
    ASSERT_TRUE(crypt.allocateBuffers());
    const Bytes key = Hex("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");
    const Bytes iv(16, 0x5C);
    ASSERT_TRUE(crypt.setKey(key.data(), key.size()));
    ASSERT_TRUE(crypt.setIv(iv.data(), iv.size()));
    const Bytes frame = Wrap(protocol, &param, command, &crypt);
    // The expected frame is built by the simulator's own cipher and framing. The second argument
    // of sim::Frame is 0x01 for an encrypted payload and 0x00 for a plain one.
    EXPECT_EQ(frame, Trvx(0xC0, sim::Frame(sim::Sm4Cbc(key, iv, {0x0D}, true), 0x01)));

    // The reply: status byte and data from the module frame in the body.
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), OK);
    // The payload 00 12 34 splits into the status 00 and the data 12 34.
    const Bytes in = Trvx(0xC0, sim::Frame({0x00, 0x12, 0x34}, 0x00));
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, in.data(), in.size(), &reply), OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x12, 0x34}));

    // The decrypted payload is 00 77. The status byte is split off after decryption, so one data
    // byte remains.
    const Bytes encrypted = Trvx(0xC0, sim::Frame(sim::Sm4Cbc(key, iv, {0x00, 0x77}, true), 0x01));
    ASSERT_EQ(protocol.unwrapCmd(&crypt, &param, encrypted.data(), encrypted.size(), &reply), OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x77}));
    // An encrypted reply without crypt parameters is the caller's mistake and gets ARGUMENTBAD,
    // while damaged replies get RECEIVE_DATA_INVALID.
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, encrypted.data(), encrypted.size(), &reply), ARGUMENTBAD);

    Bytes badCrc = in;
    // The module frame ends with its CRC and nothing follows it, so this flips one bit of the CRC
    // and leaves the payload intact.
    badCrc.back() ^= 0x01;
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, badCrc.data(), badCrc.size(), &reply), RECEIVE_DATA_INVALID);
    // Ten bytes are used up by eight head bytes and two CRC bytes, with none left for the status.
    // Trvx sets a matching L, so the outer frame is not the cause.
    const Bytes tooShort = Trvx(0xC0, Hex("EF 01 FF FF 00 00 00 00 00 00"));
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, tooShort.data(), tooShort.size(), &reply), RECEIVE_DATA_INVALID);
    // n claims more payload than the body holds.
    Bytes overlong = in;
    // Skips the seven outer head bytes and hits offset 7 of the module frame, the low byte of n.
    // The true value 3 becomes 9.
    overlong[7 + 7] = 0x09;
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, overlong.data(), overlong.size(), &reply), RECEIVE_DATA_INVALID);
}

TEST_F(WBFKeyFrame, CallerFramesGetTheirCrcAppended) {
    CmdSet_SModuleBin frame;
    const Bytes head = Hex("EF 01 FF FF 00 00 00 01 0D");
    ASSERT_EQ(frame.compose(head.data(), head.size()), OK);
    // The caller supplies nine bytes and the protocol adds DB E5, which gives the same frame as
    // the module command 0D above.
    EXPECT_EQ(ToHex(Wrap(protocol, &param, frame)), "54 52 56 58 C0 00 0B EF 01 FF FF 00 00 00 01 0D DB E5");

    CmdSet_SModuleBin reply;
    ASSERT_EQ(reply.resetInData(), OK);
    const Bytes in = Trvx(0xC0, sim::Frame({0x00, 0x42}, 0x00));
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, in.data(), in.size(), &reply), OK);
    // The reply keeps its module head and status byte and loses only the two CRC bytes, so ten of
    // the twelve body bytes are returned.
    EXPECT_EQ(ToHex(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen)), "EF 01 FF FF 00 00 00 02 00 42");

    CmdSet_SModuleBin shortHead;
    // Eight bytes are the module head alone, without the payload byte its length field announces.
    ASSERT_EQ(shortHead.compose(head.data(), 8), OK);
    uint32_t rc = OK;
    Wrap(protocol, &param, shortHead, nullptr, &rc);
    EXPECT_EQ(rc, ARGUMENTBAD);
}

TEST_F(WBFKeyFrame, ByteStreamsWithAndWithoutTheHead) {
    const Bytes data = Hex("01 02 03");
    CmdSet_BinStream bin;
    ASSERT_EQ(bin.compose(data.data(), data.size()), OK);
    EXPECT_EQ(ToHex(Wrap(protocol, &param, bin)), "54 52 56 58 C0 00 03 01 02 03");
    CmdSet_PureBinStream pure;
    ASSERT_EQ(pure.compose(data.data(), data.size()), OK);
    // A pure stream goes out without a head and also works without a param record, which the
    // framed kinds require.
    EXPECT_EQ(ToHex(Wrap(protocol, nullptr, pure)), "01 02 03");

    CmdSet_BinStream binReply;
    ASSERT_EQ(binReply.resetInData(), OK);
    const Bytes in = Hex("54 52 56 58 C0 00 02 AA BB CC");  // bytes after the body are ignored
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, in.data(), in.size(), &binReply), OK);
    // L decides the length, so CC is not counted.
    EXPECT_EQ(binReply.m_inDataLen, 2u);
    CmdSet_PureBinStream pureReply;
    ASSERT_EQ(pureReply.resetInData(), OK);
    ASSERT_EQ(protocol.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &pureReply), OK);
    // The pure kind does not parse the head and returns the whole input as data.
    EXPECT_EQ(pureReply.m_inDataLen, in.size());
}

TEST_F(WBFKeyFrame, ApduInsideAModuleFrame) {
    CmdSet_UartUKeyEx apdu;
    ASSERT_EQ(apdu.compose(0x80, 0x30, 0x00, 0x00), OK);
    // The command is the payload of a plain module frame, which in turn is the body of the outer
    // frame.
    EXPECT_EQ(Wrap(protocol, &param, apdu), Trvx(0xC0, sim::Frame(Hex("80 30 00 00"), 0x00)));

    CmdSet_UartUKeyEx reply;
    ASSERT_EQ(reply.resetInData(), OK);
    const Bytes in = Trvx(0xC0, sim::Frame(Hex("55 66 6A 82"), 0x00));
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, in.data(), in.size(), &reply), OK);
    // The status word comes from the end of the inner payload: 6A 82 is split off and 55 66
    // remain.
    EXPECT_EQ(reply.m_sw, 0x6A82);
    EXPECT_EQ(reply.m_inDataLen, 2u);
    // The body must be exactly the module frame.
    Bytes padded = sim::Frame(Hex("55 66 6A 82"), 0x00);
    padded.push_back(0x00);
    // Trvx counts the added byte in L, so the outer frame is consistent and only the inner length
    // disagrees with the body. A byte stream, by contrast, tolerates bytes that lie beyond L.
    const Bytes longer = Trvx(0xC0, padded);
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, longer.data(), longer.size(), &reply), RECEIVE_DATA_INVALID);
}

TEST_F(WBFKeyFrame, ArgumentsKindsAndBuffers) {
    CmdSet_UKeyEx apdu;
    ASSERT_EQ(apdu.compose(0x80, 0x30, 0x00, 0x00), OK);
    uint64_t len = 0;
    // A null output buffer asks for the size only: 7 head bytes plus 4 command bytes give 11.
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, &apdu, nullptr, &len), OK);
    EXPECT_EQ(len, 11u);
    // One byte less than the frame needs.
    Bytes out(10);
    len = out.size();
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, &apdu, out.data(), &len), BUFFER_TOO_SMALL);
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, &apdu, out.data(), nullptr), ARGUMENTBAD);
    EXPECT_EQ(protocol.wrapCmd(nullptr, nullptr, &apdu, out.data(), &len), ARGUMENTBAD);
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, nullptr, out.data(), &len), ARGUMENTBAD);
    // A record of another exchange is not read as this one's.
    ProtocalParam_USBMockSPI other;
    EXPECT_EQ(protocol.wrapCmd(nullptr, &other, &apdu, out.data(), &len), ARGUMENTBAD);

    CmdSet_Simplest foreign;
    ASSERT_EQ(foreign.compose(0x93), OK);
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, &foreign, out.data(), &len), CMDSET_UNSUPPORTED);
    // Four bytes are too short for a head, yet the answer is CMDSET_UNSUPPORTED, so the kind is
    // judged before the bytes.
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, out.data(), 4, &foreign), CMDSET_UNSUPPORTED);

    // The 16-bit L cannot carry a longer body.
    Bytes big(0x10000, 0x11);
    CmdSet_BinStream bin;
    // The set itself accepts 65536 bytes; the limit applies only when the frame is built.
    ASSERT_EQ(bin.compose(big.data(), big.size()), OK);
    uint32_t rc = OK;
    Wrap(protocol, &param, bin, nullptr, &rc);
    EXPECT_EQ(rc, DATA_LEN_ERROR);
    // 0xFFFF is the largest L. The frame then has 65542 bytes, and kCmdFrameBufferSize must be at
    // least that for this wrap to succeed.
    ASSERT_EQ(bin.compose(big.data(), 0xFFFF), OK);
    EXPECT_EQ(Wrap(protocol, &param, bin).size(), 0xFFFFu + 7);
}

TEST(MockSpiFrame, OpcodeForms) {
    CmdProtocal_USBMockSPI protocol;
    ProtocalParam_USBMockSPI param;
    CmdSet_Simplest set;
    // An opcode alone is sent as a single byte, without a length field.
    ASSERT_EQ(set.compose(0x93), OK);
    EXPECT_EQ(ToHex(Wrap(protocol, &param, set)), "93");
    // The cast selects the form with a 16-bit number, which goes out high byte first: 64 becomes
    // 00 40.
    ASSERT_EQ(set.compose(0xA2, static_cast<uint16_t>(64)), OK);
    EXPECT_EQ(ToHex(Wrap(protocol, &param, set)), "A2 00 40");
    const uint8_t data[] = {1, 2, 3};
    ASSERT_EQ(set.compose(0xA1, data, 3), OK);
    EXPECT_EQ(ToHex(Wrap(protocol, &param, set)), "A1 00 03 01 02 03");
    // Empty data still sends its length field as 00 00, unlike the bare opcode above. The wrap
    // that follows also shows that this protocol accepts a null param.
    ASSERT_EQ(set.compose(0xA1, nullptr, 0), OK);
    EXPECT_EQ(ToHex(Wrap(protocol, nullptr, set)), "A1 00 00");
    // Data that the 16-bit length cannot carry is refused.
    Bytes big(0x10000);
    // Composing succeeds here too, and the length is checked only on wrapping.
    ASSERT_EQ(set.compose(0xA1, big.data(), big.size()), OK);
    uint32_t rc = OK;
    Wrap(protocol, &param, set, nullptr, &rc);
    EXPECT_EQ(rc, DATA_LEN_ERROR);
}

TEST(MockSpiFrame, AnswersAreAStatusByteAndData) {
    CmdProtocal_USBMockSPI protocol;
    CmdSet_Simplest reply;
    ASSERT_EQ(reply.resetInData(), OK);
    const Bytes statusOnly{0x00};
    // One byte is a complete answer: it is the status, and the data stays empty.
    ASSERT_EQ(protocol.unwrapCmd(nullptr, nullptr, statusOnly.data(), 1, &reply), OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(reply.m_inDataLen, 0u);
    // Clears the previous answer before the same set is used for the next one.
    ASSERT_EQ(reply.resetInData(), OK);
    const Bytes withData{0x00, 0x5A};
    ASSERT_EQ(protocol.unwrapCmd(nullptr, nullptr, withData.data(), 2, &reply), OK);
    ASSERT_EQ(reply.m_inDataLen, 1u);
    EXPECT_EQ(reply.m_inData[0], 0x5A);
    // Zero bytes lack even the status and count as a bad reply, while a null pointer with a length
    // of 2 is a bad argument.
    EXPECT_EQ(protocol.unwrapCmd(nullptr, nullptr, withData.data(), 0, &reply), RECEIVE_DATA_INVALID);
    EXPECT_EQ(protocol.unwrapCmd(nullptr, nullptr, nullptr, 2, &reply), ARGUMENTBAD);
    CmdSet_UKeyEx foreign;
    // The bytes were accepted for CmdSet_Simplest above, so the refusal is due to the kind of the
    // set.
    EXPECT_EQ(protocol.unwrapCmd(nullptr, nullptr, withData.data(), 2, &foreign), CMDSET_UNSUPPORTED);
}

}  // namespace
