// MACs through the library's SKF operations against the simulated key,
// checked against a CBC-MAC computed here block by block.
#include "SkfSymTestKit.h"

namespace skfsymtest {
namespace {

using SkfMacsTest = SkfSymTest;

// The SM4 CBC-MAC: each block XORed into the chain and encrypted alone;
// with padding the data first get PKCS#7 padding.
Bytes cbcMac(const Bytes& key, const Bytes& iv, bool padding, Bytes data) {
    // The pad count is 16 minus the remainder, so it is never zero: 45 bytes gain three bytes of
    // 03 and make 48, while empty or block-aligned data gain a whole block of sixteen bytes of 10.
    if (padding) data.insert(data.end(), 16 - data.size() % 16, static_cast<uint8_t>(16 - data.size() % 16));
    Bytes chain = iv.empty() ? Bytes(16, 0) : iv;
    // A tail shorter than a block is left out of the chain, so callers that pass no padding must
    // bring whole blocks.
    for (size_t at = 0; at + 16 <= data.size(); at += 16) {
        for (size_t i = 0; i < 16; ++i) chain[i] ^= data[at + i];
        chain = evpCipher(EVP_sm4_ecb(), key, {}, false, true, chain);
    }
    return chain;
}

TEST_F(SkfMacsTest, MacInOneCallAndInPartsMatchesTheChain) {
    const Bytes key = pattern(16, 0x21);
    const uint16_t keyHandle = importKey(key);
    struct Case {
        Bytes iv;
        bool padding;
        size_t length;
    };
    // An absent IV has to act as sixteen zero bytes, and the empty padded case yields a MAC over
    // one block of padding alone.
    const Case cases[] = {
        {{}, false, 48}, {pattern(16, 0x40), false, 32}, {pattern(16, 0x41), true, 45}, {{}, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes data = pattern(c.length, 0x55);
        data.reserve(1);  // a pointer even for no data
        const Bytes expected = cbcMac(key, c.iv, c.padding, data);
        const uint8_t* iv = c.iv.empty() ? nullptr : c.iv.data();
        ASSERT_EQ(OK, api->macInit(h, s, kApp, kContainer, keyHandle, 0x410, iv, c.iv.size(), c.padding ? 1 : 0, 0));
        Bytes out(16);
        uint64_t outLen = out.size();
        ASSERT_EQ(OK, api->mac(h, s, kApp, kContainer, keyHandle, data.data(), data.size(), out.data(), &outLen));
        EXPECT_EQ(expected, out);

        // The parts need a macInit of their own, so that the chain starts from the IV again and
        // not from where the one-call MAC ended.
        ASSERT_EQ(OK, api->macInit(h, s, kApp, kContainer, keyHandle, 0x410, iv, c.iv.size(), c.padding ? 1 : 0, 0));
        // For 48 bytes the cut is at 24 and for 45 at 22, both inside a block, so the result
        // matches only if the unfinished block is carried over to macFinal. The zero-length update
        // in between must change nothing.
        const size_t half = c.length / 2;
        ASSERT_EQ(OK, api->macUpdate(h, s, kApp, kContainer, keyHandle, data.data(), half));
        ASSERT_EQ(OK, api->macUpdate(h, s, kApp, kContainer, keyHandle, data.data() + half, 0));
        Bytes last(16);
        uint64_t lastLen = last.size();
        ASSERT_EQ(OK, api->macFinal(h, s, kApp, kContainer, keyHandle, data.data() + half, data.size() - half,
                                    last.data(), &lastLen));
        EXPECT_EQ(expected, last);
    }
}

// Only the bytes sent are compared here. The return codes are dropped because no key was imported
// under handle 5.
TEST_F(SkfMacsTest, WorkedExampleAndFields) {
    const Bytes data = pattern(16, 0x99);
    uint8_t out[16];
    uint64_t outLen = sizeof out;
    api->mac(h, s, 1, 2, 5, data.data(), data.size(), out, &outLen);
    // Lc 16 is 22 bytes, three two-byte ids and 16 of data; the closing 00 10 is Le, the 16 bytes
    // of a MAC.
    EXPECT_EQ(concat({hex("80 BE 00 00 00 00 16 00 01 00 02 00 05"), data, hex("00 10")}), lastApdu());
    // macInit lays out the fields of encryptInit under its own INS.
    api->macInit(h, s, 1, 2, 5, 0x410, nullptr, 0, 7, 0);
    // The padding argument 7 goes out as 1: any non-zero value is reduced to a flag.
    EXPECT_EQ(hex("80 BC 00 00 00 00 14 00 01 00 02 00 05 00 00 04 10 00 00 00 00 00 01 00 00 00 00"), lastApdu());
    api->macUpdate(h, s, 1, 2, 5, data.data(), 0);
    EXPECT_EQ(hex("80 C0 00 00 00 00 06 00 01 00 02 00 05"), lastApdu());
    // A null pointer with length 4 and a real pointer with length 0 both mean no last data, so the
    // command carries the ids alone. macUpdate, in contrast, refuses a null pointer with a length.
    for (const uint8_t* last : {static_cast<const uint8_t*>(nullptr), data.data()}) {
        api->macFinal(h, s, 1, 2, 5, last, last == nullptr ? 4 : 0, out, &outLen);
        EXPECT_EQ(hex("80 C2 00 00 00 00 06 00 01 00 02 00 05 00 10"), lastApdu());
    }
}

TEST_F(SkfMacsTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    uint8_t data[4] = {}, out[16];
    uint64_t outLen = sizeof out;
    EXPECT_EQ(ARGUMENTBAD, api->mac(h, s, 1, 2, 5, nullptr, 0, out, &outLen));
    EXPECT_EQ(ARGUMENTBAD, api->mac(h, s, 1, 2, 5, data, 4, out, nullptr));
    EXPECT_EQ(ARGUMENTBAD, api->macUpdate(h, s, 1, 2, 5, nullptr, 4));
    EXPECT_EQ(ARGUMENTBAD, api->macFinal(h, s, 1, 2, 5, data, 4, out, nullptr));
    // An IV length without an IV would make the key read the padding as IV.
    EXPECT_EQ(ARGUMENTBAD, api->macInit(h, s, 1, 2, 5, 0x410, nullptr, 16, 0, 0));
    EXPECT_EQ(0u, sent());
}

TEST_F(SkfMacsTest, TheReplyIsTheMacWhateverItsLength) {
    const uint8_t data[4] = {};
    replyNext(hex("01 02 03 04 90 00"));
    Bytes out(16, 0);
    uint64_t outLen = out.size();
    EXPECT_EQ(OK, api->mac(h, s, 1, 2, 5, data, 4, out.data(), &outLen));
    EXPECT_EQ(4u, outLen);
    EXPECT_EQ(hex("01 02 03 04"), Bytes(out.begin(), out.begin() + 4));
    replyNext(concat({pattern(16, 1), hex("90 00")}));
    // One byte short of the 16-byte MAC: the call fails and leaves the length at 15, it does not
    // report the size needed. A null buffer is the way to ask for that, as the next call shows.
    outLen = 15;
    EXPECT_EQ(BUFFER_TOO_SMALL, api->macFinal(h, s, 1, 2, 5, nullptr, 0, out.data(), &outLen));
    EXPECT_EQ(15u, outLen);
    replyNext(concat({pattern(16, 1), hex("90 00")}));
    EXPECT_EQ(OK, api->macFinal(h, s, 1, 2, 5, nullptr, 0, nullptr, &outLen));
    EXPECT_EQ(16u, outLen);
}

TEST_F(SkfMacsTest, UnpaddedDataMustFillWholeBlocks) {
    const uint16_t keyHandle = importKey(pattern(16, 3));
    const Bytes data = pattern(20, 1);
    uint8_t out[16];
    uint64_t outLen = sizeof out;
    // Starting the MAC succeeds, since the length is not known yet; the 20 bytes, one block and
    // four over, are refused only by mac.
    ASSERT_EQ(OK, api->macInit(h, s, kApp, kContainer, keyHandle, 0x410, nullptr, 0, 0, 0));
    EXPECT_EQ(DATA_LEN_ERROR, api->mac(h, s, kApp, kContainer, keyHandle, data.data(), data.size(), out, &outLen));
    // A cipher mode is no MAC.
    EXPECT_EQ(IN_DATA_INVALID, api->macInit(h, s, kApp, kContainer, keyHandle, 0x402, nullptr, 0, 0, 0));
}

}  // namespace
}  // namespace skfsymtest
