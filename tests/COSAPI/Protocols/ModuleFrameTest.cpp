/*
 * Wraps commands into module frames and unwraps replies, checking both directions against the
 * frames, CRC and SM4-CBC results of the sim helpers. A frame has eight header bytes, with the
 * flag at offset 5 and the payload length at offsets 6 and 7, then the payload and a CRC, both
 * high byte first. On the way out a command is serialised, encrypted if crypt parameters are
 * given, and framed. On the way in the CRC is checked, the payload is decrypted if bit 0 of the
 * flag is set, and the status is split from the data.
 */
#include "Protocols/ModuleFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "COSCommon.h"
#include "Protocols/CmdSet_UKeyBin.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdSet_UartUKeyEx.h"
#include "SimModuleFrame.h"
#include "TestBytes.h"

namespace {

// Used by the code under test and by the sim helpers alike; the two must agree or no encrypted
// frame would match.
const std::vector<uint8_t> kKey = Hex("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");
const std::vector<uint8_t> kIv = Hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");

// Supplies ready crypt parameters. The buffers are allocated before the key and IV are set because
// those calls fill them.
class CryptFixture {
public:
    CryptFixture() {
        crypt.allocateBuffers();
        crypt.setKey(kKey.data(), kKey.size());
        crypt.setIv(kIv.data(), kIv.size());
    }
    CmdCryptParam crypt;
};

std::vector<uint8_t> WrapSModule(const CmdCryptParam* crypt, uint8_t cmd, const std::vector<uint8_t>& data,
                                 uint32_t* rc) {
    CmdSet_SModule set;
    // An empty vector is passed as null, since SModule refuses a non-null pointer with length 0.
    // The data only has to live until Produce returns, as the set is local to this call.
    set.compose(cmd, data.empty() ? nullptr : data.data(), data.size());
    return Produce([&](uint8_t* o, uint64_t* l) { return ModuleFrame::wrapSModule(crypt, &set, o, l); }, rc);
}

TEST(ModuleFrame, PlainCommandFrame) {
    uint32_t rc = 1;
    EXPECT_EQ(ToHex(WrapSModule(nullptr, 0x0D, {}, &rc)), "EF 01 FF FF 00 00 00 01 0D DB E5");
    EXPECT_EQ(rc, 0u);
    const std::vector<uint8_t> data = Hex("01 02 03");
    const std::vector<uint8_t> frame = WrapSModule(nullptr, 0x21, data, &rc);
    // The command byte counts as payload, so three data bytes give a payload of four.
    EXPECT_EQ(ToHex(frame), ToHex(sim::Frame(Hex("21 01 02 03"), 0x00)));
}

TEST(ModuleFrame, OutputConvention) {
    CmdSet_SModule set;
    set.compose(0x0D, nullptr, 0);
    uint64_t len = 0;
    EXPECT_EQ(ModuleFrame::wrapSModule(nullptr, &set, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(ModuleFrame::wrapSModule(nullptr, nullptr, nullptr, &len), ARGUMENTBAD);
    EXPECT_EQ(ModuleFrame::wrapSModule(nullptr, &set, nullptr, &len), 0u);
    // Eight header bytes, one payload byte and two CRC bytes.
    EXPECT_EQ(len, 11u);
    uint8_t out[11] = {};
    len = 10;
    EXPECT_EQ(ModuleFrame::wrapSModule(nullptr, &set, out, &len), BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10u);
    // The refusal must come before any byte is written, so the output stays all zero.
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    CryptFixture f;
    EXPECT_EQ(ModuleFrame::wrapSModule(&f.crypt, &set, nullptr, &len), 0u);
    // The single payload byte is padded to a 16-byte block, and 10 bytes of header and CRC are
    // added.
    EXPECT_EQ(len, 26u);
}

TEST(ModuleFrame, EncryptedCommandFramesDecryptWithOpenSsl) {
    CryptFixture f;
    struct Row {
        // Padding is added even to whole blocks: 15 data bytes and the command byte make 16 plain
        // bytes but 32 sent ones. With 40 data bytes, 41 plain bytes become 48.
        size_t dataLen;  // after the command byte
        size_t sentLen;
    };
    // 1 plain byte -> one block; 15 -> 16; 16 -> 32.
    for (const Row row : {Row{0, 16}, Row{14, 16}, Row{15, 32}, Row{40, 48}}) {
        std::vector<uint8_t> data(row.dataLen);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
        uint32_t rc = 1;
        const std::vector<uint8_t> frame = WrapSModule(&f.crypt, 0x0D, data, &rc);
        ASSERT_EQ(rc, 0u);
        // ASSERT is used because the slices below would run outside a frame of the wrong size.
        ASSERT_EQ(frame.size(), row.sentLen + 10);
        EXPECT_EQ(ToHex({frame.begin(), frame.begin() + 6}), "EF 01 FF FF 00 01");
        // The length field counts the encrypted payload with its padding, not the plain bytes.
        EXPECT_EQ((frame[6] << 8) | frame[7], static_cast<int>(row.sentLen));
        const std::vector<uint8_t> sent(frame.begin() + 8, frame.end() - 2);
        // The CRC is taken over the bytes as sent, so a receiver can check it before decrypting.
        const uint16_t crc = sim::Crc16(sent.data(), sent.size());
        EXPECT_EQ(frame[frame.size() - 2], crc >> 8);
        EXPECT_EQ(frame[frame.size() - 1], crc & 0xFF);
        std::vector<uint8_t> plain = {0x0D};
        plain.insert(plain.end(), data.begin(), data.end());
        // The comparison is with the unpadded bytes, command byte first, so padding has to come
        // off in the decryption.
        EXPECT_EQ(ToHex(sim::Sm4Cbc(kKey, kIv, sent, false)), ToHex(plain));
    }
}

TEST(ModuleFrame, EveryFrameStartsFromTheSameIv) {
    CryptFixture f;
    uint32_t rc = 1;
    // The same command is wrapped twice with the same parameters. If the first call let the
    // cipher's chaining value overwrite the stored IV, the second frame would differ.
    const std::vector<uint8_t> a = WrapSModule(&f.crypt, 0x0D, {}, &rc);
    const std::vector<uint8_t> b = WrapSModule(&f.crypt, 0x0D, {}, &rc);
    EXPECT_EQ(a, b);
}

// Whatever length of IV was kept, the cipher takes the first 16 bytes of the
// IV buffer: the kept bytes, then the zeros the buffer was cleared to.
TEST(ModuleFrame, EveryKeptIvLengthEncryptsUnderTheBuffersFirstSixteenBytes) {
    // The bytes after the first 16 are 3C and not zero, so they would change the result if the
    // cipher used them.
    std::vector<uint8_t> longIv(128, 0x3C);
    std::copy(kIv.begin(), kIv.end(), longIv.begin());
    // The lengths lie on both sides of the 16-byte block, with no IV at all and the full 128 bytes
    // as the ends.
    for (const size_t ivLen : {size_t{0}, size_t{5}, size_t{15}, size_t{16}, size_t{17}, size_t{20}, size_t{128}}) {
        CmdCryptParam crypt;
        ASSERT_TRUE(crypt.allocateBuffers());
        ASSERT_TRUE(crypt.setKey(kKey.data(), kKey.size()));
        ASSERT_TRUE(crypt.setIv(longIv.data(), ivLen));
        std::vector<uint8_t> cipherIv(16, 0x00);
        // Builds the IV the cipher should see. For length 5 it is 00 11 22 33 44 and eleven zeros;
        // for 17 and above the minimum cuts it at 16.
        std::copy(longIv.begin(), longIv.begin() + static_cast<long>(std::min<size_t>(ivLen, 16)), cipherIv.begin());
        uint32_t rc = 1;
        const std::vector<uint8_t> frame = WrapSModule(&crypt, 0x01, {0x02}, &rc);
        EXPECT_EQ(rc, OK) << ivLen;
        // Checks the outgoing direction; the reply built next checks that unwrapping uses the same
        // IV.
        EXPECT_EQ(frame, sim::Frame(sim::Sm4Cbc(kKey, cipherIv, {0x01, 0x02}, true), 0x01)) << ivLen;
        // The reply's plain payload is a status byte 00 and one data byte 42.
        const std::vector<uint8_t> reply = sim::Frame(sim::Sm4Cbc(kKey, cipherIv, {0x00, 0x42}, true), 0x01);
        CmdSet_SModule opened;
        ASSERT_EQ(opened.resetInData(), OK);
        ASSERT_EQ(ModuleFrame::unwrapSModule(&crypt, reply.data(), reply.size(), &opened, ModuleFrameCrcAt::FrameEnd),
                  OK)
            << ivLen;
        EXPECT_EQ(opened.m_status, 0x00) << ivLen;
        ASSERT_EQ(opened.m_inDataLen, 1u) << ivLen;
        EXPECT_EQ(opened.m_inData[0], 0x42) << ivLen;
    }
}

TEST(ModuleFrame, PayloadLengthBeyondSixteenBitsIsRefused) {
    // With the command byte the payload is 0x10000 bytes, one more than the two-byte length can
    // state.
    std::vector<uint8_t> data(0xFFFF, 0x33);
    CmdSet_SModule set;
    set.compose(0x01, data.data(), data.size());
    uint64_t len = 0;
    EXPECT_EQ(ModuleFrame::wrapSModule(nullptr, &set, nullptr, &len), DATA_LEN_ERROR);
    // One data byte less brings the payload to exactly 0xFFFF, the largest that still fits.
    set.compose(0x01, data.data(), 0xFFFE);
    EXPECT_EQ(ModuleFrame::wrapSModule(nullptr, &set, nullptr, &len), 0u);
    EXPECT_EQ(len, 0xFFFFu + 10);
    // The same 0xFFFF payload would pad to 0x10000, so a command that fits as a plain frame can be
    // too long once encrypted.
    CryptFixture f;
    // Padding would take the sent payload past the field.
    EXPECT_EQ(ModuleFrame::wrapSModule(&f.crypt, &set, nullptr, &len), DATA_LEN_ERROR);
}

TEST(ModuleFrame, SModuleBinAppendsCrcFromOffsetEight) {
    // The caller supplies the header as well, and the wrapper adds only the CRC of what follows
    // the first eight bytes.
    const std::vector<uint8_t> request = Hex("EF 01 FF FF 00 00 00 01 0D");
    CmdSet_SModuleBin set;
    set.compose(request.data(), request.size());
    uint32_t rc = 1;
    const std::vector<uint8_t> frame =
        Produce([&](uint8_t* o, uint64_t* l) { return ModuleFrame::wrapSModuleBin(&set, o, l); }, &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(ToHex(frame), "EF 01 FF FF 00 00 00 01 0D DB E5");

    uint64_t len = 0;
    // Eight bytes are a header without payload, which leaves nothing for the CRC to cover, so the
    // smallest accepted input is nine bytes.
    set.compose(request.data(), 8);
    EXPECT_EQ(ModuleFrame::wrapSModuleBin(&set, nullptr, &len), ARGUMENTBAD);
    set.compose(nullptr, 0);
    EXPECT_EQ(ModuleFrame::wrapSModuleBin(&set, nullptr, &len), ARGUMENTBAD);
    EXPECT_EQ(ModuleFrame::wrapSModuleBin(nullptr, nullptr, &len), ARGUMENTBAD);
}

TEST(ModuleFrame, ApduPayloads) {
    CmdSet_UKeyEx apdu;
    apdu.compose(0x80, 0x30, 0x00, 0x00);
    uint32_t rc = 1;
    // The payload is the serialised APDU itself, with no command byte in front as there is for
    // SModule.
    std::vector<uint8_t> frame =
        Produce([&](uint8_t* o, uint64_t* l) { return ModuleFrame::wrapApdu(nullptr, &apdu, o, l); }, &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(ToHex(frame), ToHex(sim::Frame(Hex("80 30 00 00"), 0x00)));

    CryptFixture f;
    CmdSet_UartUKeyEx uart;
    const std::vector<uint8_t> data = Hex("AA BB");
    uart.compose(0x80, 0x10, 0x00, 0x00, data.data(), 2, 256);
    frame = Produce([&](uint8_t* o, uint64_t* l) { return ModuleFrame::wrapApdu(&f.crypt, &uart, o, l); }, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(frame[5], 0x01);
    // Decrypting returns the APDU just as the set's own serialiser writes it, so framing does not
    // alter the layout.
    EXPECT_EQ(ToHex(sim::Sm4Cbc(kKey, kIv, {frame.begin() + 8, frame.end() - 2}, false)),
              "80 10 00 00 00 00 02 AA BB 01 00");

    CmdSet_UKeyBin bin;
    const std::vector<uint8_t> raw = Hex("00 84 00 00 08");
    bin.compose(raw.data(), raw.size());
    frame = Produce([&](uint8_t* o, uint64_t* l) { return ModuleFrame::wrapApdu(nullptr, &bin, o, l); }, &rc);
    // The raw bytes of a UKeyBin set pass through as they are.
    EXPECT_EQ(ToHex(frame), ToHex(sim::Frame(raw, 0x00)));

    CmdSet_UKeyEx fresh;  // no case yet
    uint64_t len = 0;
    // The code from the APDU serialiser is handed on unchanged, even for a length query.
    EXPECT_EQ(ModuleFrame::wrapApdu(nullptr, &fresh, nullptr, &len), APDU_CASE_INVALID);
    // The type is spelled out because the compiler cannot deduce the set class from a null
    // pointer.
    EXPECT_EQ(ModuleFrame::wrapApdu<CmdSet_UKeyEx>(nullptr, nullptr, nullptr, &len), ARGUMENTBAD);
}

TEST(ModuleFrame, UnwrapPlainAndEncryptedReplies) {
    CryptFixture f;
    // The first byte is the status and the other three are the reply data.
    const std::vector<uint8_t> payload = Hex("00 11 22 33");
    for (const bool encrypted : {false, true}) {
        const std::vector<uint8_t> frame =
            encrypted ? sim::Frame(sim::Sm4Cbc(kKey, kIv, payload, true), 0x01) : sim::Frame(payload, 0x00);
        // Nothing follows the CRC in these frames, so both ways of locating it find the same two
        // bytes and must give the same result.
        for (const ModuleFrameCrcAt at : {ModuleFrameCrcAt::FrameEnd, ModuleFrameCrcAt::AfterPayload}) {
            CmdSet_SModule reply;
            reply.resetInData();
            // A value that differs from the expected status, so the 00 below proves that it was
            // written.
            reply.m_status = 0x77;
            // Crypt parameters are passed for the plain frame too. The flag in the frame decides
            // whether to decrypt, not the presence of a key.
            ASSERT_EQ(ModuleFrame::unwrapSModule(&f.crypt, frame.data(), frame.size(), &reply, at), 0u);
            EXPECT_EQ(reply.m_status, 0x00);
            ASSERT_EQ(reply.m_inDataLen, 3u);
            EXPECT_EQ(ToHex({reply.m_inData, reply.m_inData + 3}), "11 22 33");
        }
    }
}

TEST(ModuleFrame, UnwrapWithoutReplyBufferDeliversLengthOnly) {
    const std::vector<uint8_t> frame = sim::Frame(Hex("E4 01 02"), 0x00);
    // resetInData is left out on purpose: with a null buffer the status and the length 2 are still
    // set, but no data is copied.
    CmdSet_SModule reply;
    ASSERT_EQ(ModuleFrame::unwrapSModule(nullptr, frame.data(), frame.size(), &reply, ModuleFrameCrcAt::FrameEnd),
              0u);
    EXPECT_EQ(reply.m_status, 0xE4);
    EXPECT_EQ(reply.m_inDataLen, 2u);
    EXPECT_EQ(reply.m_inData, nullptr);
}

TEST(ModuleFrame, FenuxStyleReplyWithPaddingAfterTheCrc) {
    std::vector<uint8_t> read = sim::Frame(Hex("00 AB"), 0x00);
    const size_t frameLen = read.size();
    // A 12-byte frame is filled up to a 64-byte read. AfterPayload uses the length field to find
    // the CRC at offset 10, while FrameEnd takes the last two padding bytes for it.
    read.resize(64, 0x00);
    CmdSet_SModule reply;
    reply.resetInData();
    EXPECT_EQ(ModuleFrame::unwrapSModule(nullptr, read.data(), read.size(), &reply, ModuleFrameCrcAt::AfterPayload),
              0u);
    EXPECT_EQ(reply.m_inDataLen, 1u);
    // With the CRC taken from the end, padding is not a frame.
    EXPECT_EQ(ModuleFrame::unwrapSModule(nullptr, read.data(), read.size(), &reply, ModuleFrameCrcAt::FrameEnd),
              RECEIVE_DATA_INVALID);
    CmdSet_SModuleBin bin;
    bin.resetInData();
    EXPECT_EQ(ModuleFrame::unwrapSModuleBin(read.data(), read.size(), &bin, ModuleFrameCrcAt::AfterPayload,
                                            RECEIVE_DATA_INVALID),
              0u);
    // The raw reply is the whole read less two bytes, 64 - 2 = 62. The padding is not cut off, so
    // a caller must use the length field to find the end of the payload.
    EXPECT_EQ(bin.m_inDataLen, 62u);
    // Only the header and payload are compared, which are the first 10 bytes here.
    EXPECT_EQ(ToHex({bin.m_inData, bin.m_inData + frameLen - 2}), ToHex({read.begin(), read.begin() + frameLen - 2}));
}

// Every refusal of the SModule unwrap, with the reply left as it was.
TEST(ModuleFrame, SModuleUnwrapRefusals) {
    CryptFixture f;
    const std::vector<uint8_t> good = sim::Frame(Hex("00 11 22"), 0x00);
    std::vector<uint8_t> swappedCrc = good;
    std::swap(swappedCrc[swappedCrc.size() - 1], swappedCrc[swappedCrc.size() - 2]);
    std::vector<uint8_t> badCrc = good;
    // Offset 9 is the second payload byte, so the payload no longer matches the CRC.
    badCrc[9] ^= 0x01;
    std::vector<uint8_t> lengthBeyond = good;
    lengthBeyond[7] = 0x10;  // n = 16 in a 13-byte frame
    // A correct frame whose row passes no crypt parameters; the missing key is reported as a bad
    // argument, not as bad data.
    const std::vector<uint8_t> encryptedFrame = sim::Frame(sim::Sm4Cbc(kKey, kIv, Hex("00 11"), true), 0x01);
    // A payload that decrypts to nothing carries no status byte.
    const std::vector<uint8_t> emptyStatus = sim::Frame(sim::Sm4Cbc(kKey, kIv, {}, true), 0x01);
    // Bit 0 set on a payload that is no whole cipher block.
    const std::vector<uint8_t> badCipher = sim::Frame(Hex("00 11 22"), 0x03);
    struct Row {
        const char* what;
        std::vector<uint8_t> frame;
        const CmdCryptParam* crypt;
        uint32_t expected;
    };
    // A reply needs at least 11 bytes, since the status byte must follow the header and precede
    // the CRC; the first row has room for none. The last two rows have a correct CRC and fail only
    // at decryption or after it.
    const Row rows[] = {
        {"ten bytes", Hex("EF 01 FF FF 00 00 00 00 00 00"), nullptr, RECEIVE_DATA_INVALID},
        {"short frame", {good.begin(), good.begin() + 10}, nullptr, RECEIVE_DATA_INVALID},
        {"truncated frame", {good.begin(), good.end() - 1}, nullptr, RECEIVE_DATA_INVALID},
        {"CRC low byte first", swappedCrc, nullptr, RECEIVE_DATA_INVALID},
        {"CRC mismatch", badCrc, nullptr, RECEIVE_DATA_INVALID},
        {"payload length beyond the frame", lengthBeyond, nullptr, RECEIVE_DATA_INVALID},
        {"encrypted without crypt parameters", encryptedFrame, nullptr, ARGUMENTBAD},
        {"empty status payload", emptyStatus, &f.crypt, RECEIVE_DATA_INVALID},
        {"cipher failure", badCipher, &f.crypt, CRYPTO_FAIL},
    };
    for (const Row& row : rows) {
        CmdSet_SModule reply;
        reply.resetInData();
        // A marker status, together with the untouched capacity of 102400, shows that a refusal
        // writes nothing to the reply.
        reply.m_status = 0x5A;
        EXPECT_EQ(ModuleFrame::unwrapSModule(row.crypt, row.frame.data(), row.frame.size(), &reply,
                                             ModuleFrameCrcAt::FrameEnd),
                  row.expected)
            << row.what;
        EXPECT_EQ(reply.m_status, 0x5A) << row.what;
        EXPECT_EQ(reply.m_inDataLen, 102400u) << row.what;
    }
    CmdSet_SModule reply;
    // The stated length of 11 would be enough, so it is the null frame pointer that is refused.
    EXPECT_EQ(ModuleFrame::unwrapSModule(nullptr, nullptr, 11, &reply, ModuleFrameCrcAt::FrameEnd), ARGUMENTBAD);
    EXPECT_EQ(ModuleFrame::unwrapSModule(nullptr, good.data(), good.size(), nullptr, ModuleFrameCrcAt::FrameEnd),
              ARGUMENTBAD);
}

TEST(ModuleFrame, TooSmallReplyBufferKeepsTheStatus) {
    const std::vector<uint8_t> frame = sim::Frame(Hex("E1 01 02 03"), 0x00);
    CmdSet_SModule reply;
    reply.resetInData();
    // The data needs three bytes and the capacity is two. The status is stored all the same, so a
    // caller can read E1 although the data was refused.
    reply.m_inDataLen = 2;
    EXPECT_EQ(ModuleFrame::unwrapSModule(nullptr, frame.data(), frame.size(), &reply, ModuleFrameCrcAt::FrameEnd),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(reply.m_status, 0xE1);
    EXPECT_EQ(reply.m_inDataLen, 2u);

    CmdSet_UKeyEx apduReply;
    apduReply.resetInData();
    apduReply.m_inDataLen = 1;
    // The APDU unwrap differs from SModule here: if the data does not fit, the status word keeps
    // its old value.
    apduReply.m_sw = 0x1234;
    const std::vector<uint8_t> apduFrame = sim::Frame(Hex("AA BB 90 00"), 0x00);
    EXPECT_EQ(ModuleFrame::unwrapApdu(nullptr, apduFrame.data(), apduFrame.size(), &apduReply, &apduReply.m_sw,
                                      ModuleFrameCrcAt::AfterPayload),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(apduReply.m_sw, 0x1234);

    CmdSet_SModuleBin bin;
    bin.resetInData();
    // The raw reply is the frame without its CRC, frame.size() - 2 bytes. This capacity is one
    // short, 11 for the 12 bytes needed.
    bin.m_inDataLen = frame.size() - 3;
    EXPECT_EQ(ModuleFrame::unwrapSModuleBin(frame.data(), frame.size(), &bin, ModuleFrameCrcAt::FrameEnd, ARGUMENTBAD),
              BUFFER_TOO_SMALL);
}

TEST(ModuleFrame, SModuleBinUnwrap) {
    const std::vector<uint8_t> frame = sim::Frame(Hex("00 42"), 0x01);  // the flag is not read
    CmdSet_SModuleBin reply;
    reply.resetInData();
    ASSERT_EQ(ModuleFrame::unwrapSModuleBin(frame.data(), frame.size(), &reply, ModuleFrameCrcAt::FrameEnd,
                                            ARGUMENTBAD),
              0u);
    // The header stays in the reply, and only the two CRC bytes are removed.
    EXPECT_EQ(ToHex({reply.m_inData, reply.m_inData + reply.m_inDataLen}), ToHex({frame.begin(), frame.end() - 2}));

    // Ten bytes hold no payload. The last argument is the code returned for such a short frame, so
    // the same input gives two different results below.
    const std::vector<uint8_t> shortFrame = Hex("EF 01 FF FF 00 00 00 00 00 00");
    EXPECT_EQ(ModuleFrame::unwrapSModuleBin(shortFrame.data(), shortFrame.size(), &reply, ModuleFrameCrcAt::FrameEnd,
                                            ARGUMENTBAD),
              ARGUMENTBAD);
    EXPECT_EQ(ModuleFrame::unwrapSModuleBin(shortFrame.data(), shortFrame.size(), &reply,
                                            ModuleFrameCrcAt::AfterPayload, RECEIVE_DATA_INVALID),
              RECEIVE_DATA_INVALID);
    std::vector<uint8_t> badCrc = frame;
    // A wrong CRC gives RECEIVE_DATA_INVALID even though the code for short frames is ARGUMENTBAD
    // here.
    badCrc.back() ^= 0xFF;
    EXPECT_EQ(ModuleFrame::unwrapSModuleBin(badCrc.data(), badCrc.size(), &reply, ModuleFrameCrcAt::FrameEnd,
                                            ARGUMENTBAD),
              RECEIVE_DATA_INVALID);
    // A null frame is a bad argument whatever code was chosen for short frames.
    EXPECT_EQ(ModuleFrame::unwrapSModuleBin(nullptr, 20, &reply, ModuleFrameCrcAt::FrameEnd, RECEIVE_DATA_INVALID),
              ARGUMENTBAD);
}

TEST(ModuleFrame, ApduUnwrap) {
    CryptFixture f;
    // An APDU reply carries its status at the end, as two bytes with the high byte first, unlike
    // the leading status byte of SModule.
    const std::vector<uint8_t> plainFrame = sim::Frame(Hex("AA BB 90 00"), 0x00);
    const std::vector<uint8_t> cipherFrame = sim::Frame(sim::Sm4Cbc(kKey, kIv, Hex("AA BB 6A 82"), true), 0x01);

    CmdSet_UKeyEx reply;
    reply.resetInData();
    ASSERT_EQ(ModuleFrame::unwrapApdu(nullptr, plainFrame.data(), plainFrame.size(), &reply, &reply.m_sw,
                                      ModuleFrameCrcAt::AfterPayload),
              0u);
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(ToHex({reply.m_inData, reply.m_inData + reply.m_inDataLen}), "AA BB");

    // The first delivery cut m_inDataLen to 2, so the capacity is restored before the next reply.
    reply.resetInData();
    ASSERT_EQ(ModuleFrame::unwrapApdu(&f.crypt, cipherFrame.data(), cipherFrame.size(), &reply, &reply.m_sw,
                                      ModuleFrameCrcAt::AfterPayload),
              0u);
    EXPECT_EQ(reply.m_sw, 0x6A82);
    EXPECT_EQ(reply.m_inDataLen, 2u);
    EXPECT_EQ(ModuleFrame::unwrapApdu(nullptr, cipherFrame.data(), cipherFrame.size(), &reply, &reply.m_sw,
                                      ModuleFrameCrcAt::AfterPayload),
              ARGUMENTBAD);

    CmdSet_UKeyBin bin;
    bin.resetInData();
    // With a null status pointer nothing is split off, and the data ends with the 90 00.
    ASSERT_EQ(ModuleFrame::unwrapApdu(nullptr, plainFrame.data(), plainFrame.size(), &bin, nullptr,
                                      ModuleFrameCrcAt::AfterPayload),
              0u);
    EXPECT_EQ(ToHex({bin.m_inData, bin.m_inData + bin.m_inDataLen}), "AA BB 90 00");

    // Eleven bytes or less, and a payload without a whole status word.
    const std::vector<uint8_t> oneByte = sim::Frame(Hex("90"), 0x00);
    EXPECT_EQ(ModuleFrame::unwrapApdu(nullptr, oneByte.data(), oneByte.size(), &reply, &reply.m_sw,
                                      ModuleFrameCrcAt::AfterPayload),
              RECEIVE_DATA_INVALID);
    // This frame is long enough from the outside, as its payload is a full cipher block. Only
    // after decryption does it prove to hold one byte, so the status word has to be checked for a
    // second time there.
    const std::vector<uint8_t> shortPlain = sim::Frame(sim::Sm4Cbc(kKey, kIv, Hex("90"), true), 0x01);
    EXPECT_EQ(ModuleFrame::unwrapApdu(&f.crypt, shortPlain.data(), shortPlain.size(), &reply, &reply.m_sw,
                                      ModuleFrameCrcAt::AfterPayload),
              RECEIVE_DATA_INVALID);
    std::vector<uint8_t> beyond = plainFrame;
    // States five payload bytes where there are four, so the CRC would end at offset 15 of a
    // 14-byte frame.
    beyond[7] = 0x05;
    EXPECT_EQ(ModuleFrame::unwrapApdu(nullptr, beyond.data(), beyond.size(), &reply, &reply.m_sw,
                                      ModuleFrameCrcAt::AfterPayload),
              RECEIVE_DATA_INVALID);
}

// Random and truncated inputs must only ever give codes.
TEST(ModuleFrame, UnwrapRobustness) {
    CryptFixture f;
    // OK is included because some inputs are still correct frames, such as the uncut seeds.
    const std::set<uint32_t> allowed = {OK, ARGUMENTBAD, RECEIVE_DATA_INVALID, BUFFER_TOO_SMALL, CRYPTO_FAIL};
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng(7081);
    std::vector<std::vector<uint8_t>> inputs;
    const std::vector<uint8_t> seeds[] = {
        sim::Frame(Hex("00 11 22 33"), 0x00),
        sim::Frame(sim::Sm4Cbc(kKey, kIv, Hex("00 11 22 33 90 00"), true), 0x01),
        sim::Frame(Hex("AA 90 00"), 0x00),
    };
    for (const auto& seed : seeds) {
        // Covers the prefixes of a seed from the empty input up to the complete frame.
        for (size_t cut = 0; cut <= seed.size(); ++cut) inputs.emplace_back(seed.begin(), seed.begin() + cut);
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> m = seed;
            m[rng() % m.size()] = static_cast<uint8_t>(rng());
            // About half of the changed frames are also cut or extended, up to 7 bytes past their
            // size, with EE as filler.
            if (rng() % 2) m.resize(rng() % (m.size() + 8), 0xEE);
            inputs.push_back(m);
        }
    }
    for (int i = 0; i < 500; ++i) {
        std::vector<uint8_t> m(rng() % 80);
        for (auto& b : m) b = static_cast<uint8_t>(rng());
        // Pure noise would rarely carry a fitting length. Half of the inputs that are long enough
        // get a flag of 0 or 1 and a length below 90, which may still exceed the input.
        if (m.size() >= 8 && rng() % 2) {
            m[5] = static_cast<uint8_t>(rng() % 2);
            m[6] = 0;
            m[7] = static_cast<uint8_t>(rng() % 90);
        }
        inputs.push_back(m);
    }
    for (const auto& in : inputs) {
        for (const ModuleFrameCrcAt at : {ModuleFrameCrcAt::FrameEnd, ModuleFrameCrcAt::AfterPayload}) {
            // The casts give both elements one type, which the loop needs to deduce its list; a
            // bare nullptr would not compile.
            for (const CmdCryptParam* crypt : {static_cast<const CmdCryptParam*>(nullptr),
                                               static_cast<const CmdCryptParam*>(&f.crypt)}) {
                CmdSet_SModule smodule;
                smodule.resetInData();
                // A capacity of four bytes makes it possible to reach BUFFER_TOO_SMALL as well.
                smodule.m_inDataLen = 4;
                EXPECT_TRUE(allowed.count(ModuleFrame::unwrapSModule(crypt, in.data(), in.size(), &smodule, at)));
                EXPECT_LE(smodule.m_inDataLen, 102400u);
                CmdSet_UKeyEx apdu;
                apdu.resetInData();
                EXPECT_TRUE(
                    allowed.count(ModuleFrame::unwrapApdu(crypt, in.data(), in.size(), &apdu, &apdu.m_sw, at)));
            }
            // The raw unwrap takes no crypt parameters, so it runs once for each CRC position,
            // outside the inner loop.
            CmdSet_SModuleBin bin;
            bin.resetInData();
            EXPECT_TRUE(allowed.count(
                ModuleFrame::unwrapSModuleBin(in.data(), in.size(), &bin, at, RECEIVE_DATA_INVALID)));
        }
    }
}

}  // namespace
