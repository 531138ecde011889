// The SAFE frame of the 6375 key: requests byte for byte, answers of every
// kind refused or unpacked as the frame says.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Protocols/CmdProtocal_6375Dramek.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/ProtocalParam_6375DramekCustom.h"
#include "safekey/SafeKey.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Composes the body as a byte stream and wraps it into a buffer of the given capacity. The result
// code goes out through rc, and a refused wrap comes back as an empty vector. The compose check is
// an EXPECT because gtest's ASSERT needs a function returning void.
Bytes wrapBin(const Bytes& body, ProtocalParam_6375Dramek& param, uint64_t capacity, uint32_t* rc) {
    CmdProtocal_6375Dramek protocol;
    CmdSet_BinStream set;
    EXPECT_EQ(set.compose(body.empty() ? nullptr : body.data(), body.size()), OK);
    Bytes out(capacity);
    // In and out: the capacity going in, the frame's length with its padding coming back.
    uint64_t len = capacity;
    *rc = protocol.wrapCmd(nullptr, &param, &set, out.data(), &len);
    out.resize(*rc == OK ? len : 0);
    return out;
}

TEST(SafeFrame, RequestHeadChecksumAndPaddingAsTheExample) {
    ProtocalParam_6375Dramek param;
    param.m_tag = 0x1234;
    uint32_t rc = 0;
    const Bytes frame = wrapBin({0x01, 0x02, 0x03}, param, 8192, &rc);
    ASSERT_EQ(rc, OK);
    ASSERT_EQ(frame.size(), 8192u);
    // In order: the letters SAFE, the tag, the class word 70 04, the body length 00 03, the
    // checksum and the body, with the high byte first in the tag, length and checksum. The other
    // bytes of head and body add up to 0x01E2, and the complement of that in 16 bits is 0xFE1D.
    const Bytes head = {0x53, 0x41, 0x46, 0x45, 0x12, 0x34, 0x70, 0x04, 0x00, 0x03, 0xFE, 0x1D, 0x01, 0x02, 0x03};
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 15), head);
    for (size_t i = 15; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0) << i;
}

TEST(SafeFrame, TestRecordsCarryClassWord7005) {
    // The parameter object alone changes the class word: protocol, tag and body are the same as in
    // the example above.
    ProtocalParam_6375DramekCustom param;
    param.m_tag = 0x1234;
    uint32_t rc = 0;
    const Bytes frame = wrapBin({0x01, 0x02, 0x03}, param, 8192, &rc);
    ASSERT_EQ(rc, OK);
    EXPECT_EQ(frame[6], 0x70);
    EXPECT_EQ(frame[7], 0x05);
    // One more in the byte sum: the checksum one less.
    EXPECT_EQ(frame[10], 0xFE);
    EXPECT_EQ(frame[11], 0x1C);
}

TEST(SafeFrame, PaddingToWholeUnitsAndTheWriteBuffer) {
    ProtocalParam_6375Dramek param;
    uint32_t rc = 0;
    // 12 + 8,180 bytes are one whole unit: no padding.
    EXPECT_EQ(wrapBin(Bytes(8180, 0x5A), param, 8192, &rc).size(), 8192u);
    EXPECT_EQ(rc, OK);
    // One byte more makes 12 + 8,181 = 8,193, which rounds up to 16,384 and no longer fits the
    // 8,192 offered.
    wrapBin(Bytes(8181, 0x5A), param, 8192, &rc);
    EXPECT_EQ(rc, BUFFER_TOO_SMALL);
    // With room, the next unit is filled up.
    EXPECT_EQ(wrapBin(Bytes(8181, 0x5A), param, 16384, &rc).size(), 16384u);
    // The body length is a 16-bit field.
    wrapBin(Bytes(0x10000, 0), param, 0x20000, &rc);
    // The buffer is not the cause here: 12 + 65,536 bytes round up to 73,728, well inside the
    // 131,072 offered.
    EXPECT_EQ(rc, DATA_LEN_ERROR);
}

TEST(SafeFrame, ApduBodyAndRefusedKinds) {
    CmdProtocal_6375Dramek protocol;
    ProtocalParam_6375Dramek param;
    param.m_tag = 0xBEEF;
    CmdSet_UKeyEx apdu;
    const uint8_t selector = 7;
    ASSERT_EQ(apdu.compose(0x80, 0xEB, 0x00, 0x00, &selector, 1), OK);
    Bytes out(8192);
    uint64_t len = out.size();
    ASSERT_EQ(protocol.wrapCmd(nullptr, &param, &apdu, out.data(), &len), OK);
    // The four header bytes, a three-byte length 00 00 01, then the one data byte. That makes the
    // 8 bytes the frame's length field must show.
    const Bytes body = {0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07};
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 20), body);
    EXPECT_EQ(out[8], 0x00);
    EXPECT_EQ(out[9], 0x08);
    Bytes headAndBody(out.begin(), out.begin() + 20);
    // The sum is checked against the simulated key's own routine. The slice stops at 12 + 8 = 20
    // bytes, where the padding begins.
    EXPECT_EQ(simsafekey::SafeKey::checksum(headAndBody), out[10] << 8 | out[11]);

    // The wrap above wrote the frame length into len, so the full capacity is set again; the
    // refusals below then come from the arguments and not from the space.
    len = out.size();
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, nullptr, out.data(), &len), ARGUMENTBAD);
    EXPECT_EQ(protocol.wrapCmd(nullptr, nullptr, &apdu, out.data(), &len), ARGUMENTBAD);
    CmdSet_UKey shortApdu;
    // Of the APDU sets only the extended one is accepted; this kind is refused before it has even
    // been composed.
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, &shortApdu, out.data(), &len), CMDSET_UNSUPPORTED);
    // Null out asks for the size.
    len = 0;
    EXPECT_EQ(protocol.wrapCmd(nullptr, &param, &apdu, nullptr, &len), OK);
    // 12 + 8 = 20 bytes, rounded up to a whole unit: the size reported includes the padding.
    EXPECT_EQ(len, 8192u);
}

TEST(SafeFrame, ChecksumOfNothingIsAllOnes) {
    // The pointer form returns the complement in 32 bits. The vector form below returns it in 16:
    // 1 + 2 + 3 = 6 gives 0xFFF9.
    EXPECT_EQ(CmdProtocal_6375Dramek::calc_checksum(nullptr, 0, false), 0xFFFFFFFFu);
    EXPECT_EQ(CmdProtocal_6375Dramek::calc_checksum(std::vector<uint8_t>{1, 2, 3}, false), 0xFFF9u);
}

TEST(SafeFrame, AnswersUnpackedOrRefused) {
    using simsafekey::SafeKey;
    // One answer frame and the code it must unwrap to; apdu picks the reply set, which decides
    // whether a status word is required and whether the tag is compared.
    struct Case {
        const char* what;
        Bytes answer;
        bool apdu;
        uint32_t rc;
    };
    const uint16_t tag = 0x4242;
    Bytes badMagic = SafeKey::answerFrame(tag, 0, {0x90, 0x00});
    badMagic[0] = 'X';
    Bytes cut = SafeKey::answerFrame(tag, 0, {1, 2, 3, 0x90, 0x00});
    // The head still announces five body bytes, but only four follow.
    cut.pop_back();
    // An APDU answer needs at least its two status bytes and is taken under another tag. A byte
    // answer may hold anything but must carry the tag that was sent. Status values without a code
    // of their own, such as 9, end as UNKOWN.
    const Case cases[] = {
        {"status word alone", SafeKey::answerFrame(tag, 0, {0x90, 0x00}), true, OK},
        {"one body byte", SafeKey::answerFrame(tag, 0, {0x90}), true, RECEIVE_DATA_INVALID},
        {"short head", Bytes{'E', 'F', 'A', 'S', 0, 0, 0, 0, 0, 0, 0}, true, RECEIVE_DATA_INVALID},
        {"no EFAS", badMagic, true, RECEIVE_DATA_INVALID},
        {"body cut", cut, true, RECEIVE_DATA_INVALID},
        {"bad checksum", SafeKey::answerFrame(tag, 0, {0x90, 0x00}, true), true, DEV_CHECKDATA_FAIL},
        {"status 1", SafeKey::answerFrame(tag, 1, {}), true, COMMAND_INVALID},
        {"status 2", SafeKey::answerFrame(tag, 2, {}), true, DEV_TIMEOUT},
        {"status 3", SafeKey::answerFrame(tag, 3, {}), true, COMMUNICATE_FAIL},
        {"status 4", SafeKey::answerFrame(tag, 4, {}), true, DEV_BUSY},
        {"status 5", SafeKey::answerFrame(tag, 5, {}), true, APDU_CASE_INVALID},
        {"status 9", SafeKey::answerFrame(tag, 9, {}), true, UNKOWN},
        {"other tag, APDU", SafeKey::answerFrame(tag + 1, 0, {0x90, 0x00}), true, OK},
        {"other tag, bytes", SafeKey::answerFrame(tag + 1, 0, {1, 2}), false, RECEIVE_DATA_INVALID},
        {"same tag, bytes", SafeKey::answerFrame(tag, 0, {1, 2}), false, OK},
        {"bytes, bad checksum", SafeKey::answerFrame(tag, 0, {1, 2}, true), false, DEV_CHECKDATA_FAIL},
    };
    CmdProtocal_6375Dramek protocol;
    ProtocalParam_6375Dramek param;
    param.m_tag = tag;
    for (const Case& c : cases) {
        // New reply sets for each case, so no result can be left over from the case before; both
        // are reset for receiving before the unwrap.
        CmdSet_UKeyEx apduReply;
        CmdSet_BinStream binReply;
        ASSERT_EQ(apduReply.resetInData(), OK);
        ASSERT_EQ(binReply.resetInData(), OK);
        // The cast gives both arms of the conditional a common type; two pointers to different
        // derived classes would not compile.
        CmdSet* reply = c.apdu ? static_cast<CmdSet*>(&apduReply) : &binReply;
        EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, c.answer.data(), c.answer.size(), reply), c.rc) << c.what;
    }
    // The status word and data of a good APDU answer; trailing bytes ignored.
    Bytes answer = SafeKey::answerFrame(tag, 0, {0xAB, 0xCD, 0x90, 0x00});
    answer.resize(answer.size() + 100, 0x77);
    CmdSet_UKeyEx reply;
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, answer.data(), answer.size(), &reply), OK);
    // The last two body bytes become the status word, high byte first, and are taken off the data:
    // of AB CD 90 00 two bytes remain.
    EXPECT_EQ(reply.m_sw, 0x9000);
    ASSERT_EQ(reply.m_inDataLen, 2u);
    EXPECT_EQ(reply.m_inData[0], 0xAB);
    // A status-word-only answer leaves no data.
    answer = SafeKey::answerFrame(tag, 0, {0x90, 0x00});
    // The reply is reused without a reset, so the two data bytes from before must be cleared by
    // the unwrap itself.
    ASSERT_EQ(protocol.unwrapCmd(nullptr, &param, answer.data(), answer.size(), &reply), OK);
    EXPECT_EQ(reply.m_inDataLen, 0u);
    EXPECT_EQ(protocol.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &reply), ARGUMENTBAD);
    EXPECT_EQ(protocol.unwrapCmd(nullptr, &param, nullptr, 0, &reply), ARGUMENTBAD);
}

}  // namespace
