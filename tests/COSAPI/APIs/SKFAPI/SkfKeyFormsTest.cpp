// The key-material forms of the SKF commands and the two conversions of ECC
// cipher bytes, checked against lengths and bytes worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "APIs/SKFAPI/SkfKeyForms.h"
#include "COSCommon.h"

namespace {

using Bytes = std::vector<uint8_t>;

// n bytes counting up from first.
Bytes counting(uint64_t n, uint8_t first = 0) {
    // The cast wraps at 256: counting(16, 0xA0) runs from A0 to AF, and a run longer than 256
    // bytes starts again at its first value. Neighbouring bytes differ, so a piece cut one byte
    // off does not compare equal.
    Bytes b(n);
    for (uint64_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// High byte first, the order of both length fields on the wire: be32(256) gives 00 00 01 00.
Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

TEST(SkfKeyForms, SizesFollowTheBitLength) {
    struct Row {
        uint32_t bits;
        uint64_t point, signature, rsa, cipherMin;
    };
    // The figures fit bits / 4 for a point or a signature, bits / 8 + 4 for an RSA key and bits /
    // 4 + 32 for the shortest cipher, each rounded down, so 257 gives the figures of 256. The last
    // row fixes the rounding: UINT32_MAX / 4 is 1073741823, while twice UINT32_MAX / 8 would be
    // 1073741822.
    const Row rows[] = {
        {256, 64, 64, 36, 96},      {257, 64, 64, 36, 96},
        {0, 0, 0, 4, 32},           {1024, 256, 256, 132, 288},
        {2048, 512, 512, 260, 544}, {UINT32_MAX, 1073741823, 1073741823, 536870915, 1073741855},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bits);
        EXPECT_EQ(skf::eccPointBytes(r.bits), r.point);
        EXPECT_EQ(skf::eccSignatureBytes(r.bits), r.signature);
        EXPECT_EQ(skf::rsaPublicKeyBytes(r.bits), r.rsa);
        EXPECT_EQ(skf::eccCipherMinBytes(r.bits), r.cipherMin);
    }
}

TEST(SkfKeyForms, CipherGoesOnTheWireWithItsTextLength) {
    struct Row {
        uint32_t bits;
        uint64_t cipherLen;
        uint32_t textLen;
    };
    // The text length is what remains after the point and the 32-byte hash: 112 - (64 + 32) = 16
    // for 256 bits, and 40 - 32 = 8 for bit length 0, which has no point. A remainder of 0 is
    // accepted.
    const Row rows[] = {{256, 112, 16}, {256, 96, 0}, {257, 97, 1}, {0, 40, 8}, {1024, 288, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cipherLen);
        const Bytes cipher = counting(r.cipherLen, 1);
        skf::Fields fields;
        fields.be16(0xABCD);  // what stood before stays
        ASSERT_EQ(skf::appendEccCipherWire(fields, r.bits, cipher.data(), cipher.size()), OK);
        // The text length goes in between hash and text. In the first row 96 bytes are followed by
        // 00 00 00 10 and then the last 16.
        const uint64_t head = r.cipherLen - r.textLen;
        const Bytes expected = concat({{0xAB, 0xCD},
                                       Bytes(cipher.begin(), cipher.begin() + static_cast<long>(head)),
                                       be32(r.textLen),
                                       Bytes(cipher.begin() + static_cast<long>(head), cipher.end())});
        EXPECT_EQ(fields.raw(), expected);
    }
}

TEST(SkfKeyForms, CipherTooShortToSplitIsRefusedAndAppendsNothing) {
    // One byte short of the 96 that 256 bits need; the 31 below is one short of the 32 that bit
    // length 0 needs. The same fields object takes all three refusals, so its size at the end
    // covers each of them.
    const Bytes cipher = counting(95);
    skf::Fields fields;
    EXPECT_EQ(skf::appendEccCipherWire(fields, 256, cipher.data(), cipher.size()), ARGUMENTBAD);
    EXPECT_EQ(skf::appendEccCipherWire(fields, 256, nullptr, 0), ARGUMENTBAD);
    EXPECT_EQ(skf::appendEccCipherWire(fields, 0, cipher.data(), 31), ARGUMENTBAD);
    EXPECT_EQ(fields.size(), 0u);
}

TEST(SkfKeyForms, CipherReplyBecomesTheCallersForm) {
    // Bit length 256, X||Y, hash, 16 bytes of cipher text, a key handle.
    const Bytes point = counting(64, 0x10), hash = counting(32, 0x60), text = counting(16, 0xA0);
    const Bytes reply = concat({be32(256), point, hash, be32(16), text, {0x00, 0x05}});
    // 4 + 64 + 32 + 4 + 16 = 120 bytes up to the end of the cipher text, then 2 for the handle.
    ASSERT_EQ(reply.size(), 122u);
    skf::EccCipherReply out;
    ASSERT_EQ(skf::readEccCipherReply(reply.data(), reply.size(), &out), OK);
    EXPECT_EQ(out.bits, 256u);
    // Both length fields are gone from the caller's form, which is 64 + 32 + 16 = 112 bytes.
    EXPECT_EQ(out.cipher, concat({point, hash, text}));
    // The offset just past the cipher text, where the handle starts. Bytes left over there are no
    // error.
    EXPECT_EQ(out.end, 120u);
}

TEST(SkfKeyForms, CipherReplyEdges) {
    struct Row {
        const char* name;
        Bytes reply;
        uint32_t rc;
        uint32_t bits;  // as read (0 when nothing was read)
        uint64_t cipherLen;
    };
    const Bytes hash = counting(32, 0x60);
    const Bytes full = concat({be32(256), counting(64), hash, be32(16), counting(16)});
    // The bit length is handed out as soon as its four bytes are read, even if the rest is then
    // refused, while the cipher stays empty on a refusal. In the row near 2^32, 104 + 0xFFFFFFF0
    // would wrap to 88 in 32 bits and seem to fit the 136 bytes given.
    const Row rows[] = {
        {"three bytes", {0x00, 0x00, 0x01}, RECEIVE_DATA_INVALID, 0, 0},
        {"bit length only", be32(256), RECEIVE_DATA_INVALID, 256, 0},
        {"cut in the cipher text", Bytes(full.begin(), full.end() - 1), RECEIVE_DATA_INVALID, 256, 0},
        {"exact", full, OK, 256, 112},
        {"no point", concat({be32(0), hash, be32(0)}), OK, 0, 32},
        {"no cipher text", concat({be32(256), counting(64), hash, be32(0)}), OK, 256, 96},
        {"bit length 257 splits as 256", concat({be32(257), counting(64), hash, be32(1), {0xEE}}), OK, 257, 97},
        // Lengths that would wrap in 32 bits must not pass.
        {"text length near 2^32", concat({be32(256), counting(64), hash, be32(0xFFFFFFF0), counting(32)}),
         RECEIVE_DATA_INVALID, 256, 0},
        {"bit length near 2^32", concat({be32(0xFFFFFFFF), hash, be32(0)}), RECEIVE_DATA_INVALID, 0xFFFFFFFF, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new object for each row, so nothing read from an earlier reply can satisfy the checks.
        skf::EccCipherReply out;
        EXPECT_EQ(skf::readEccCipherReply(r.reply.data(), r.reply.size(), &out), r.rc);
        EXPECT_EQ(out.bits, r.bits);
        EXPECT_EQ(out.cipher.size(), r.cipherLen);
    }
}

TEST(SkfKeyForms, CipherSurvivesTheRoundTrip) {
    const Bytes cipher = counting(64 + 32 + 19, 3);
    skf::Fields fields;
    // appendEccCipherWire writes no bit length, but readEccCipherReply expects one in front, so it
    // is put there first. The whole is then 4 + 96 + 4 + 19 = 123 bytes, which is also the end
    // offset.
    fields.be32(256);
    ASSERT_EQ(skf::appendEccCipherWire(fields, 256, cipher.data(), cipher.size()), OK);
    skf::EccCipherReply out;
    ASSERT_EQ(skf::readEccCipherReply(fields.data(), fields.size(), &out), OK);
    EXPECT_EQ(out.cipher, cipher);
    EXPECT_EQ(out.end, fields.size());
}

}  // namespace
