// The mass-storage module's two vendor commands, through the real transport
// dispatch, against a disk on the far side of a user device type that reads
// the command blocks and module frames with its own decoder.
#include <gtest/gtest.h>

#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "COSAPI/APIs/FakeReportLink.h"
#include "COSAPI/Protocols/SimModuleFrame.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKeyEx.h"

namespace {

using fake::Bytes;

constexpr uint32_t kFakeDisk = 111;
// The 17-byte blocks differ only in the third byte, 01 for the write and 02 for the read. The
// write block is followed by the module frame; the read block is sent alone.
const std::string kWriteBlock = "10 EF 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
const std::string kReadBlock = "10 EF 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

class FenuxExchange : public ::testing::Test {
protected:
    fake::DiskLink disk{kFakeDisk};
    BaseAPIEx_FenuxModule exchange;

    // Builds an SModule request and runs the full exchange. The reply is reset first, so data left
    // by an earlier command in the same test cannot satisfy a check.
    uint32_t Command(uint8_t code, const Bytes& data, CmdSet_SModule& reply,
                     const ProtocalParam_FenuxModule* param = nullptr, const CmdCryptParam* crypt = nullptr) {
        CmdSet_SModule request;
        request.compose(code, data.empty() ? nullptr : data.data(), data.size());
        reply.resetInData();
        return exchange.sendCommand(disk.handle(), nullptr, crypt, nullptr, param, &request, &reply);
    }
};

// One command becomes two transport calls: a write-only call that carries the frame, then a
// read-only call that fetches the reply.
TEST_F(FenuxExchange, APlainCommandIsWrittenInsideTheVendorCommand) {
    disk.setFrameHandler([](const Bytes&) { return sim::Frame(Hex("00 11 22"), 0); });
    CmdSet_SModule reply;
    ASSERT_EQ(Command(0x0D, {}, reply), OK);
    ASSERT_EQ(disk.calls().size(), 2u);
    EXPECT_EQ(disk.calls()[0].mode, kDevCtxModeWriteOnly);
    EXPECT_EQ(ToHex(disk.calls()[0].written), kWriteBlock + " EF 01 FF FF 00 00 00 01 0D DB E5");
    // 17 bytes of block and an 11-byte frame: 8 of header, 1 of payload and 2 of CRC.
    EXPECT_EQ(disk.calls()[0].written.size(), 28u);
    EXPECT_EQ(disk.calls()[1].mode, kDevCtxModeReadOnly);
    EXPECT_EQ(ToHex(disk.calls()[1].written), kReadBlock);
    // No record: the read asks for 1,000 bytes; the padding after the frame
    // is ignored.
    EXPECT_EQ(disk.calls()[1].capacity, 1000u);
    EXPECT_EQ(reply.m_status, 0x00);
    ASSERT_EQ(reply.m_inDataLen, 2u);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + 2), Hex("11 22"));
}

// A parameter record can override the default read length, here 512 in place of 1,000.
TEST_F(FenuxExchange, TheReadLengthComesFromTheRecordWhichIsNeverWritten) {
    disk.setFrameHandler([](const Bytes&) { return sim::Frame(Hex("00"), 0); });
    ProtocalParam_FenuxModule param;
    param.m_hasReadLen = 1;
    param.m_readLen = 512;
    CmdSet_SModule reply;
    ASSERT_EQ(Command(0x40, {}, reply, &param), OK);
    EXPECT_EQ(disk.calls()[1].capacity, 512u);
    // The framer needs the flag at 1 to build the write, yet the caller's record still holds 0, so
    // the exchange must set it on a copy.
    EXPECT_EQ(param.m_writeFlag, 0);
    param.m_readLen = kCmdFrameBufferSize + 1;
    // A read length one byte over the frame buffer is refused.
    EXPECT_EQ(Command(0x40, {}, reply, &param), ARGUMENTBAD);
}

// With a binary set the caller supplies header and payload, and the exchange adds only the CRC.
// The read block stays the same as for an SModule command.
TEST_F(FenuxExchange, EveryReadRequestIsTheSameSeventeenBytes) {
    disk.setFrameHandler([](const Bytes&) { return sim::Frame(Hex("00"), 0); });
    // The last two bytes give the payload length, 9, matching the nine bytes appended below.
    const Bytes frameHead = Hex("EF 01 FF FF 00 00 00 09");
    Bytes binFrame = frameHead;
    for (uint8_t b : Hex("31 00 05 03 00 04 00 00 01")) binFrame.push_back(b);
    CmdSet_SModuleBin request;
    request.compose(binFrame.data(), binFrame.size());
    CmdSet_SModuleBin reply;
    reply.resetInData();
    ASSERT_EQ(exchange.sendCommand(disk.handle(), nullptr, nullptr, nullptr, nullptr, &request, &reply), OK);
    // The caller's bytes and the CRC over them from offset 8.
    const uint16_t crc = sim::Crc16(binFrame.data() + 8, binFrame.size() - 8);
    Bytes expected = Hex(kWriteBlock);
    expected.insert(expected.end(), binFrame.begin(), binFrame.end());
    // The CRC goes out high byte first.
    expected.push_back(static_cast<uint8_t>(crc >> 8));
    expected.push_back(static_cast<uint8_t>(crc));
    EXPECT_EQ(disk.calls()[0].written, expected);
    EXPECT_EQ(ToHex(disk.calls()[1].written), kReadBlock);
    // As raw bytes the reply is the whole read without its last two bytes.
    EXPECT_EQ(reply.m_inDataLen, 998u);
}

// The disk decrypts what it receives and encrypts its answer by itself, so a mistake made alike in
// the exchange's own encryption and decryption would still be noticed.
TEST_F(FenuxExchange, EncryptedCommandsCarryTheFlagAndDecrypt) {
    CmdCryptParam crypt;
    crypt.allocateBuffers();
    const Bytes key = Hex("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");
    const Bytes iv(16, 0x5A);
    ASSERT_TRUE(crypt.setKey(key.data(), key.size()));
    ASSERT_TRUE(crypt.setIv(iv.data(), iv.size()));
    Bytes seenPlain;
    disk.setFrameHandler([&](const Bytes& frame) {
        // Drops the 8 header bytes and the 2 CRC bytes, leaving the ciphertext.
        const Bytes sent(frame.begin() + 8, frame.end() - 2);
        seenPlain = sim::Sm4Cbc(key, iv, sent, false);
        return sim::Frame(sim::Sm4Cbc(key, iv, Hex("00 99"), true), 1);
    });
    CmdSet_SModule reply;
    ASSERT_EQ(Command(0xA1, Hex("07"), reply, nullptr, &crypt), OK);
    // Byte 5 of the header marks an encrypted payload; it is 00 in the plain frames above.
    EXPECT_EQ(disk.frames()[0][5], 0x01);
    // The command code leads the data inside the encrypted part.
    EXPECT_EQ(seenPlain, Hex("A1 07"));
    ASSERT_EQ(reply.m_inDataLen, 1u);
    EXPECT_EQ(reply.m_inData[0], 0x99);
}

TEST_F(FenuxExchange, FailuresOfEitherPhase) {
    CmdSet_SModule reply;
    // Makes the link itself fail, so the very first call, the write, returns the error.
    disk.failWith = DeviceIoRet::COMMUNICATE_FAIL;
    EXPECT_EQ(Command(0x0D, {}, reply), COSCommon_DeviceIoRetConvert(DeviceIoRet::COMMUNICATE_FAIL));
    EXPECT_EQ(disk.calls().size(), 1u);  // no read after a failed write
    disk.failWith = 0;
    // A frame with a wrong CRC, and silence.
    disk.setFrameHandler([](const Bytes&) {
        Bytes frame = sim::Frame(Hex("00"), 0);
        // The write succeeds here and only the reply is damaged, so the error comes from
        // unwrapping.
        frame.back() ^= 1;
        return frame;
    });
    EXPECT_EQ(Command(0x0D, {}, reply), RECEIVE_DATA_INVALID);
    // An empty answer stands for a disk that stays silent, which the caller sees as the converted
    // timeout.
    disk.setFrameHandler([](const Bytes&) { return Bytes{}; });
    EXPECT_EQ(Command(0x0D, {}, reply), COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));

    // Sets of other kinds never reach the disk; a null set is refused.
    const size_t before = disk.calls().size();
    // A UKeyEx set is a valid command set of a kind this exchange does not carry, so it is refused
    // as unsupported and not as a bad argument.
    CmdSet_UKeyEx apdu;
    apdu.compose(0x00, 0x84, 0x00, 0x00, 8);
    CmdSet_UKeyEx apduReply;
    EXPECT_EQ(exchange.sendCommand(disk.handle(), nullptr, nullptr, nullptr, nullptr, &apdu, &apduReply),
              CMDSET_UNSUPPORTED);
    EXPECT_EQ(exchange.sendOutput(disk.handle(), nullptr, nullptr, nullptr, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(exchange.sendInput(disk.handle(), nullptr, nullptr, nullptr, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(disk.calls().size(), before);
}

// Exercises the framer without a transport. A null output buffer asks only for the size; with a
// buffer, `length` is its capacity on entry. m_writeFlag chooses between the bare read block and
// the write block with its frame.
TEST(FenuxFramer, WrapAndUnwrapByPhaseAndKind) {
    CmdProtocal_FenuxModule protocol;
    ProtocalParam_FenuxModule param;
    CmdSet_SModule request;
    request.compose(0x0D, nullptr, 0);
    uint64_t length = 0;
    // The read request whatever the set.
    ASSERT_EQ(protocol.wrapCmd(nullptr, &param, &request, nullptr, &length), OK);
    EXPECT_EQ(length, 17u);
    param.m_writeFlag = 1;
    ASSERT_EQ(protocol.wrapCmd(nullptr, &param, &request, nullptr, &length), OK);
    EXPECT_EQ(length, 28u);
    uint8_t out[28];
    // One byte short of the 28 needed.
    length = 27;
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, &request, out, &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(protocol.wrapCmd(nullptr, nullptr, &request, out, &length), ARGUMENTBAD);
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, nullptr, out, &length), ARGUMENTBAD);
    CmdSet_SModuleBin shortBin;
    // Eight bytes are a header with no payload, too short for a binary set to be framed.
    const Bytes eight(8, 0xEF);
    shortBin.compose(eight.data(), eight.size());
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, &shortBin, nullptr, &length), ARGUMENTBAD);

    // Replies: a frame followed by padding; as raw bytes, the read minus two.
    Bytes read = sim::Frame(Hex("00 AB"), 0);
    // The frame takes 12 bytes, 8 of header, 2 of payload and 2 of CRC; the other 28 are padding
    // that the header's length lets the framer skip.
    read.resize(40, 0);
    CmdSet_SModule reply;
    reply.resetInData();
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, read.data(), read.size(), &reply), OK);
    EXPECT_EQ(reply.m_inDataLen, 1u);
    CmdSet_SModuleBin raw;
    raw.resetInData();
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, read.data(), read.size(), &raw), OK);
    // 40 bytes read less the last two, padding included.
    EXPECT_EQ(raw.m_inDataLen, 38u);
    // Ten bytes hold only a header and a CRC, with no payload between them.
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, read.data(), 10, &raw), RECEIVE_DATA_INVALID);
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, nullptr, 10, &raw), ARGUMENTBAD);
    // A payload length past the bytes read.
    read[7] = 0x40;
    // A length of 0x40 calls for 8 + 64 + 2 = 74 bytes, but only 40 were read, so the framer must
    // refuse it before using the length.
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, read.data(), read.size(), &reply), RECEIVE_DATA_INVALID);
}

}  // namespace
