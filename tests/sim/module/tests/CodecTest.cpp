// The simulator's own codec against literal frames and public vectors.
#include <gtest/gtest.h>

#include "HostSide.h"
#include "sim/module/Crc16.h"
#include "sim/module/LoaderEngine.h"
#include "sim/module/ModuleFrame.h"
#include "sim/module/Sm4Cbc.h"
#include "sim/module/VendorTagAdapter.h"

using namespace modulesim;

namespace {

// Dereferences the result unchecked, so the text must be valid hex; some literals below use spaces
// to set fields apart.
Bytes hex(const char* text)
{
    return *fromHex(text);
}

}  // namespace

TEST(ModuleCrc, KermitCheckValue)
{
    const Bytes text = fromText("123456789");
    // 0x2189 is the published check value of CRC-16/KERMIT for these nine digits. Empty input
    // leaves the initial value, zero.
    EXPECT_EQ(crc16Kermit(text.data(), text.size()), 0x2189);
    EXPECT_EQ(crc16Kermit(nullptr, 0), 0x0000);
}

TEST(ModuleCrc, AgreesWithBitwiseFormOverAllLengths)
{
    Bytes data = hostside::randomBytes(300);
    // The lengths lie on both sides of 16 and go past 255, and the expected value comes from the
    // host side's own CRC function.
    for (size_t length : {1u, 2u, 15u, 16u, 17u, 255u, 300u}) {
        Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(crc16Kermit(part.data(), part.size()), hostside::crc16(part)) << length;
    }
}

TEST(ModuleFrameCodec, PlainCommandIsTheLiteralFrame)
{
    // Sync bytes, 00, flag 00, n = 0001, the payload 0D, then DB E5, the CRC of the single byte
    // 0D.
    EXPECT_EQ(ModuleFrame::build({0x0D}, false), hex("EF01FFFF00000001 0D DBE5"));
    ModuleFrame::Decoded decoded = ModuleFrame::parse(hex("EF01FFFF000000010DDBE5"));
    EXPECT_EQ(decoded.fault, ModuleFrame::Fault::None);
    EXPECT_FALSE(decoded.encrypted);
    EXPECT_EQ(decoded.payload, Bytes{0x0D});
}

TEST(ModuleFrameCodec, EncryptedCommandIsOneBlockWithItsOwnCrc)
{
    const Bytes key = hex("0123456789abcdeffedcba9876543210");
    const Bytes iv(16, 0x00);
    std::optional<Bytes> sealed = Sm4Cbc(key, iv).encrypt({0x0D});
    ASSERT_TRUE(sealed);
    // One byte of plaintext gets fifteen bytes of padding, hence n = 0010 in the head checked
    // below.
    ASSERT_EQ(sealed->size(), 16u);
    Bytes frame = ModuleFrame::build(*sealed, true);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8), hex("EF01FFFF00010010"));
    EXPECT_EQ(frame, hostside::moduleFrame(*sealed, true));
    // Decrypting with the host side's function shows that the two sides agree; a round trip
    // through Sm4Cbc alone would miss an error made the same way in both directions.
    EXPECT_EQ(hostside::sm4Cbc(key, iv, *sealed, false), Bytes{0x0D});
}

TEST(ModuleFrameCodec, PaddingRoundsUpToWholeBlocks)
{
    const Sm4Cbc cipher(Bytes(16, 0x11), Bytes(16, 0x22));
    // 15 bytes need one byte of padding to fill a block, while 16 already fill it and gain a
    // second block.
    EXPECT_EQ(cipher.encrypt(Bytes(15, 0xAA))->size(), 16u);
    EXPECT_EQ(cipher.encrypt(Bytes(16, 0xAA))->size(), 32u);
    Bytes plain = hostside::randomBytes(40);
    EXPECT_EQ(cipher.decrypt(*cipher.encrypt(plain)), plain);
    EXPECT_FALSE(cipher.decrypt(Bytes(15, 0x00)));
}

TEST(ModuleFrameCodec, Sm4PublicVector)
{
    const Bytes key = hex("0123456789abcdeffedcba9876543210");
    // The first block is XORed with a zero IV and so enters the cipher unchanged, which lets a
    // single-block vector serve for CBC. Only 16 bytes are compared below because padding adds a
    // second block.
    std::optional<Bytes> out = Sm4Cbc(key, Bytes(16, 0x00)).encrypt(key);
    ASSERT_TRUE(out);
    EXPECT_EQ(Bytes(out->begin(), out->begin() + 16), hex("681edf34d206965e86b3e94f536e4246"));
}

TEST(ModuleFrameCodec, RefusesBrokenFrames)
{
    // Each case spoils one thing in the valid frame for 0D. The short one has 9 bytes where an
    // empty payload already needs 10; n = 2 calls for 12 bytes but 11 are there; the trailing byte
    // makes 12 where n = 1 calls for 11.
    struct Case {
        const char* name;
        Bytes frame;
        ModuleFrame::Fault fault;
    } cases[] = {
        {"crc low byte first", hex("EF01FFFF000000010DE5DB"), ModuleFrame::Fault::BadCrc},
        {"too short", hex("EF01FFFF0000000100"), ModuleFrame::Fault::TooShort},
        {"length beyond the bytes", hex("EF01FFFF000000020DDBE5"), ModuleFrame::Fault::LengthMismatch},
        {"trailing byte", hex("EF01FFFF000000010DDBE500"), ModuleFrame::Fault::LengthMismatch},
        {"other sync", hex("EF01FFFE000000010DDBE5"), ModuleFrame::Fault::BadSync},
    };
    for (const Case& c : cases) EXPECT_EQ(ModuleFrame::parse(c.frame).fault, c.fault) << c.name;
    EXPECT_EQ(ModuleFrame::parse(ModuleFrame::build({0x0D}, false, true)).fault, ModuleFrame::Fault::BadCrc);
}

TEST(ModuleFrameCodec, FlagBitZeroAloneMarksEncryption)
{
    // Flag 03 has bit 0 set along with bit 1, and 02 has bit 1 alone. The CRC still fits after the
    // change because it covers only the payload.
    Bytes frame = hex("EF01FFFF000300010DDBE5");
    EXPECT_TRUE(ModuleFrame::parse(frame).encrypted);
    frame[5] = 0x02;
    EXPECT_FALSE(ModuleFrame::parse(frame).encrypted);
}

TEST(VendorTag, FrameHead)
{
    // 54 52 56 58 is "TRVX" in ASCII, followed by kind C0, the length 0004 and the four body
    // bytes.
    EXPECT_EQ(VendorTagAdapter::frame(hex("80300000")), hex("54525658C0 0004 80300000"));
}

TEST(LoaderApdu, ParsesEveryLengthForm)
{
    // Lengths take two bytes here. After the four header bytes come nothing, Le alone (0000), Lc
    // 0002 with its data, or the same followed by Le 0100. The refused ones are an Lc of 3 with
    // two data bytes and an input shorter than the header.
    auto header = LoaderEngine::parse(hex("004F0000"));
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->hasLc);
    auto le = LoaderEngine::parse(hex("003000000000"));
    ASSERT_TRUE(le);
    EXPECT_EQ(le->ins, 0x30);
    EXPECT_FALSE(le->hasLc);
    auto lc = LoaderEngine::parse(hex("801000000002AABB"));
    ASSERT_TRUE(lc);
    EXPECT_EQ(lc->data, hex("AABB"));
    auto lcLe = LoaderEngine::parse(hex("801000000002AABB0100"));
    ASSERT_TRUE(lcLe);
    EXPECT_EQ(lcLe->data, hex("AABB"));
    EXPECT_FALSE(LoaderEngine::parse(hex("801000000003AABB")));
    EXPECT_FALSE(LoaderEngine::parse(hex("8010")));
}

TEST(LoaderApdu, FindsTheVersionTextInAnImage)
{
    Bytes image(100, 0xFF);
    // The match must pass over "V9.1" and ends with the bar, which belongs to the result. The same
    // text without a bar gives nothing, and neither does a run of ten letters V (0x56).
    Bytes text = fromText("xxV9.1V1.0.9_01|tail");
    image.insert(image.begin() + 10, text.begin(), text.end());
    EXPECT_EQ(LoaderEngine::versionInImage(image), "V1.0.9_01|");
    EXPECT_FALSE(LoaderEngine::versionInImage(fromText("V1.0.9_01")));
    EXPECT_FALSE(LoaderEngine::versionInImage(Bytes(10, 0x56)));
}
