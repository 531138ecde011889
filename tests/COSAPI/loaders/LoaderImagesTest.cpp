// The image formats of the record and line loaders and the boot loader's
// frames, as pure functions: which images are whole, what each line decodes
// to, and the bytes of the boot loader's write frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "APIs/DevAPI/loaders/ApduRecordImage.h"
#include "APIs/DevAPI/loaders/DevAPI_CCIDFPLoader.h"
#include "APIs/DevAPI/loaders/DevAPI_USBDizaBootLoader.h"
#include "APIs/DevAPI/loaders/HexLineImage.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "COSCommon.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One image with the answer expected for it. When rc is not OK the test leaves the walk out, so
// records has to be 0 for such a case.
struct RecordCase {
    const char* name;
    std::string image;
    size_t maxRecord;
    uint32_t rc;
    size_t records;
};

// Runs check over the whole image, then walks the same bytes with recordAt to show that both agree
// on where records end. A record takes 7 header bytes plus Lc: with Lc 2 that is 9, so a limit of
// 8 gives DATA_LEN_ERROR although the record is well formed. Lc 00 01 means 256 with a single data
// byte left; read high byte first it would be 1 and would pass.
TEST(ApduRecordImage, WholeImagesAndCutOnes) {
    const RecordCase cases[] = {
        {"one record, Lc 2", "80 10 00 00 00 02 00 AA BB", 0xFFFF, OK, 1},
        {"two records, Lc 0 then 1", "80 10 00 00 00 00 00 80 11 00 00 00 01 00 5A", 0xFFFF, OK, 2},
        {"Lc 3 with 2 bytes left", "80 10 00 00 00 03 00 AA BB", 0xFFFF, ARGUMENTBAD, 0},
        {"a trailing piece of 6 bytes", "80 10 00 00 00 00 00 80 10 00 00 00 00", 0xFFFF, ARGUMENTBAD, 0},
        {"Lc read low byte first", "80 10 00 00 00 00 01 AA", 0xFFFF, ARGUMENTBAD, 0},
        {"longer than the command carries", "80 10 00 00 00 02 00 AA BB", 8, DATA_LEN_ERROR, 0},
        {"empty", "", 0xFFFF, OK, 0},
    };
    for (const RecordCase& c : cases) {
        const Bytes image = Hex(c.image);
        EXPECT_EQ(ApduRecordImage::check(image.data(), image.size(), c.maxRecord), c.rc) << c.name;
        size_t pos = 0, count = 0;
        ApduRecord record;
        // A recordAt failure ends the walk early, so it shows up below as a count that is too
        // small.
        while (c.rc == OK && pos < image.size() &&
               ApduRecordImage::recordAt(image.data(), image.size(), pos, c.maxRecord, &record) == OK) {
            pos += record.size;
            ++count;
        }
        EXPECT_EQ(count, c.records) << c.name;
    }
    EXPECT_EQ(ApduRecordImage::check(nullptr, 3, 0xFFFF), ARGUMENTBAD);
}

// The fifth byte of the header has no field here; Lc comes from the two after it, 02 00, and the
// data starts at index 7.
TEST(ApduRecordImage, FieldsOfARecord) {
    const Bytes image = Hex("80 10 01 02 00 02 00 AA BB");
    ApduRecord r;
    ASSERT_EQ(ApduRecordImage::recordAt(image.data(), image.size(), 0, 0xFFFF, &r), OK);
    EXPECT_EQ(r.size, 9u);
    EXPECT_EQ(r.cla, 0x80);
    EXPECT_EQ(r.ins, 0x10);
    EXPECT_EQ(r.p1, 0x01);
    EXPECT_EQ(r.p2, 0x02);
    EXPECT_EQ(r.lc, 2);
    EXPECT_EQ(ToHex(Bytes(r.data, r.data + r.lc)), "AA BB");
}

// The lines a text yields up to its end, or the first line's refusal.
uint32_t LinesOf(const std::string& text, std::vector<std::string>* lines) {
    const HexLineImage image(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    HexLineImage::Line line;
    size_t cur = 0;
    for (;;) {
        const uint32_t rc = image.lineAt(cur, &line);
        // Lines read before the refused one stay in the caller's vector, so it is only meaningful
        // after OK.
        if (rc != OK) return rc;
        // Tested before the push, since the end mark is not a line of the image.
        if (line.end) return OK;
        lines->push_back(ToHex(Bytes(line.bytes, line.bytes + line.size)));
        cur = line.next;
    }
}

// The expected lines are compared only when rc is OK.
struct LineCase {
    const char* name;
    std::string text;
    uint32_t rc;
    std::vector<std::string> lines;
};

TEST(HexLineImage, LinesUpToTheImagesEnd) {
    // The NUL is added as a character because a literal converted to std::string would stop there.
    // 2050 digits is an even number, so that case is refused for its length and not as half a
    // byte.
    const LineCase cases[] = {
        {"an empty line ends the image", "0102\n\n0304\n", OK, {"01 02"}},
        {"text after the last LF is not sent", "0102\n0304", OK, {"01 02"}},
        {"one CR before the LF is dropped", "0102\r\n", OK, {"01 02"}},
        {"lower and upper case", "a0Bf\n", OK, {"A0 BF"}},
        {"a NUL ends the text", std::string("0102\n") + '\0' + "0304\n", OK, {"01 02"}},
        {"three digits", "012\n", ARGUMENTBAD, {}},
        {"a character that is no digit", "01x2\n", ARGUMENTBAD, {}},
        {"only a CR", "\r\n", ARGUMENTBAD, {}},
        {"2050 digits", std::string(2050, '1') + "\n", BUFFER_TOO_SMALL, {}},
        {"no text", "", OK, {}},
    };
    for (const LineCase& c : cases) {
        std::vector<std::string> lines;
        EXPECT_EQ(LinesOf(c.text, &lines), c.rc) << c.name;
        if (c.rc == OK) {
            EXPECT_EQ(lines, c.lines) << c.name;
        }
    }
    // 2048 digits still fit, CR included or not.
    std::vector<std::string> lines;
    EXPECT_EQ(LinesOf(std::string(2048, 'F') + "\r\n", &lines), OK);
    ASSERT_EQ(lines.size(), 1u);
    // 2048 digits make 1024 bytes, printed as two digits each with a space between them: 3071
    // characters.
    EXPECT_EQ(lines[0].size(), 1024u * 3 - 1);
}

// The second line announces two data bytes and carries one. The first is 12 digits and its LF, so
// a length of 13 cuts the text right after it and the rest passes.
TEST(HexLineImage, CheckAppliesTheLoadersRuleToEveryLine) {
    const std::string text = "00A404000100\n00A4040002AA\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(HexLineImage(bytes, text.size()).check(DevAPI_CCIDFPLoader::checkLine), ARGUMENTBAD);
    EXPECT_EQ(HexLineImage(bytes, 13).check(DevAPI_CCIDFPLoader::checkLine), OK);
}

// An offset counts characters of the text, while first counts decoded bytes. "0102", CR and LF
// fill 0 to 5, so the second line starts at 6 but its bytes start at 2; it ends at 10, which puts
// the empty line at 11. The 05 after that is not decoded.
TEST(HexLineImage, DecodeKeepsEveryLineWithItsOffset) {
    const std::string text = "0102\r\n0304\n\n05\n";
    const HexLineImage image(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    HexLineImage::Lines lines;
    // 01 02 is too short for an APDU, so this rule refuses the first line. The same Lines object
    // is used again below, where exactly two pieces are expected.
    ASSERT_EQ(image.decode(DevAPI_CCIDFPLoader::checkLine, &lines), ARGUMENTBAD);
    ASSERT_EQ(image.decode([](const uint8_t*, size_t) { return uint32_t{OK}; }, &lines), OK);
    EXPECT_EQ(ToHex(lines.bytes), "01 02 03 04");
    ASSERT_EQ(lines.pieces.size(), 2u);
    EXPECT_EQ(lines.pieces[0].offset, 0u);
    EXPECT_EQ(lines.pieces[1].offset, 6u);
    EXPECT_EQ(lines.pieces[1].first, 2u);
    EXPECT_EQ(lines.pieces[1].size, 2u);
    EXPECT_EQ(lines.end, 11u);  // the empty line
}

TEST(CCIDLine, OneCase3ApduExactly) {
    struct Case {
        const char* apdu;
        uint32_t rc;
    };
    // Four header bytes, Lc and exactly Lc data bytes pass. One byte too few or too many is
    // refused, and so is a line that stops after an Lc of 0.
    for (const Case& c : {Case{"00 A4 04 00 01 00", OK}, Case{"00 A4 04 00 02 AA", ARGUMENTBAD},
                          Case{"00 A4 04 00 00", ARGUMENTBAD}, Case{"00 A4 04 00 01 00 00", ARGUMENTBAD},
                          Case{"00 A4", ARGUMENTBAD}}) {
        const Bytes line = Hex(c.apdu);
        EXPECT_EQ(DevAPI_CCIDFPLoader::checkLine(line.data(), line.size()), c.rc) << c.apdu;
    }
}

// The ten bytes ahead of the data are 21, the address low byte first, 01, and the data length in
// four bytes, low byte first. The result is the size of the whole frame: 10 + 4096 = 4106.
TEST(BootLoaderFrames, WriteFrameBytes) {
    Bytes frame(DevAPI_USBDizaBootLoader::kFullFrameBytes);
    // With a length of 0 there is no data to copy, and the frame is the head alone.
    EXPECT_EQ(DevAPI_USBDizaBootLoader::writeFrame(0x80001000u, nullptr, 0, frame.data()), 10u);
    EXPECT_EQ(ToHex(Bytes(frame.begin(), frame.begin() + 10)), "21 00 10 00 80 01 00 00 00 00");
    const Bytes data(4096, 0x5A);
    EXPECT_EQ(DevAPI_USBDizaBootLoader::writeFrame(0x80000000u, data.data(), data.size(), frame.data()), 4106u);
    EXPECT_EQ(ToHex(Bytes(frame.begin(), frame.begin() + 10)), "21 00 00 00 80 01 00 10 00 00");
    // Holds only if kFullFrameBytes is 4106, as the comparison runs to the end of the buffer.
    EXPECT_EQ(Bytes(frame.begin() + 10, frame.end()), data);
    // 904 is 0x388, hence 88 03. The buffer still holds the full frame from before, so only the
    // first 914 bytes belong to this one.
    EXPECT_EQ(DevAPI_USBDizaBootLoader::writeFrame(0x80001000u, data.data(), 904, frame.data()), 914u);
    EXPECT_EQ(ToHex(Bytes(frame.begin() + 6, frame.begin() + 8)), "88 03");
}

// Only the first two bytes decide: 00 00 07 is accepted whatever follows the zeros, while a single
// 00 is too short.
TEST(BootLoaderFrames, ReplyMustBeginWithTwoZeroBytes) {
    struct Case {
        const char* reply;
        bool accepted;
    };
    for (const Case& c : {Case{"00 00", true}, Case{"00 00 07", true}, Case{"00 01", false}, Case{"01 00", false},
                          Case{"00", false}, Case{"", false}}) {
        const Bytes reply = Hex(c.reply);
        EXPECT_EQ(DevAPI_USBDizaBootLoader::replyAccepted(reply.data(), reply.size()), c.accepted) << c.reply;
    }
}

}  // namespace
