// SM4 encryption and decryption through the library's SKF operations against
// the simulated key, checked against OpenSSL.
#include "SkfSymTestKit.h"

namespace skfsymtest {
namespace {

using SkfCiphersTest = SkfSymTest;

// Checks SM4 on the simulated key from two sides: the results of whole runs against OpenSSL, and
// the bytes, lengths and error codes of single commands. A run starts with an init that names the
// key handle, algorithm, IV and padding, and goes on either with one call for all the data or with
// updates closed by a final. Tests that look only at command bytes use the made-up ids 1, 2, 3 and
// ignore the return code, because the command is recorded whatever the card answers. Others queue
// a reply of their own to fix what comes back.
struct Mode {
    const char* name;
    uint32_t algId;
    const EVP_CIPHER* (*cipher)();
    bool usesIv;
    bool stream;  // takes any length without padding
};
// The stream flag decides the length of the unpadded data: ECB and CBC get 48 bytes, three whole
// blocks, while CFB and OFB get 45 with or without padding.
const Mode kModes[] = {
    {"ECB", 0x401, EVP_sm4_ecb, false, false},
    {"CBC", 0x402, EVP_sm4_cbc, true, false},
    {"CFB", 0x404, EVP_sm4_cfb128, true, true},
    {"OFB", 0x408, EVP_sm4_ofb, true, true},
};

// Every mode, with and without padding, in one call and in parts, gives what
// OpenSSL gives for the same key, IV and data, and decrypts back.
TEST_F(SkfCiphersTest, EveryModeMatchesOpenSsl) {
    const Bytes key = pattern(16, 0x11);
    const uint16_t keyHandle = importKey(key);
    for (const Mode& mode : kModes) {
        for (const bool padding : {false, true}) {
            SCOPED_TRACE(std::string(mode.name) + (padding ? " padded" : " unpadded"));
            const Bytes iv = mode.usesIv ? pattern(16, 0x22) : Bytes();
            // Unpadded block modes take whole blocks.
            const Bytes data = pattern(padding || mode.stream ? 45 : 48, 0x33);
            // Padding fills the block modes' 45 bytes up to 48; the stream modes stay at 45, since
            // OpenSSL adds no padding to them.
            const Bytes expected = evpCipher(mode.cipher(), key, iv, padding, true, data);
            ASSERT_FALSE(expected.empty());

            // One call.
            ASSERT_EQ(OK, api->encryptInit(h, s, kApp, kContainer, keyHandle, mode.algId,
                                           iv.empty() ? nullptr : iv.data(), iv.size(), padding ? 1 : 0, 0));
            Bytes out(expected.size() + 32);
            // Capacity on the way in, bytes written on the way out. Cutting the buffer to it makes
            // the comparison check the length too.
            uint64_t outLen = out.size();
            ASSERT_EQ(OK,
                      api->encrypt(h, s, kApp, kContainer, keyHandle, data.data(), data.size(), out.data(), &outLen));
            out.resize(outLen);
            EXPECT_EQ(expected, out);

            // In parts: 17 bytes, 20 bytes, the rest with the final.
            ASSERT_EQ(OK, api->encryptInit(h, s, kApp, kContainer, keyHandle, mode.algId,
                                           iv.empty() ? nullptr : iv.data(), iv.size(), padding ? 1 : 0, 0));
            Bytes parts;
            size_t at = 0;
            // Neither piece is a whole number of 16-byte blocks, so bytes must be carried from one
            // call to the next. The two make 37, which leaves 8 of 45 or 11 of 48 for the final.
            for (const size_t piece : {size_t{17}, size_t{20}}) {
                Bytes chunk(64);
                uint64_t chunkLen = chunk.size();
                ASSERT_EQ(OK, api->encryptUpdate(h, s, kApp, kContainer, keyHandle, data.data() + at, piece,
                                                 chunk.data(), &chunkLen));
                // How much each update hands back is left open: whatever arrives is appended, and
                // only the joined result is compared.
                parts.insert(parts.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(chunkLen));
                at += piece;
            }
            Bytes last(64);
            uint64_t lastLen = last.size();
            ASSERT_EQ(OK, api->encryptFinal(h, s, kApp, kContainer, keyHandle, data.data() + at, data.size() - at,
                                            last.data(), &lastLen));
            parts.insert(parts.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(lastLen));
            EXPECT_EQ(expected, parts);

            // Decryption of OpenSSL's cipher text, in one call and in parts.
            ASSERT_EQ(OK, api->decryptInit(h, s, kApp, kContainer, keyHandle, mode.algId,
                                           iv.empty() ? nullptr : iv.data(), iv.size(), padding ? 1 : 0, 0));
            // Larger than needed: a padded block mode turns 48 bytes back into 45, and backLen
            // tells how many are valid.
            Bytes back(expected.size() + 32);
            uint64_t backLen = back.size();
            ASSERT_EQ(OK, api->decrypt(h, s, kApp, kContainer, keyHandle, expected.data(), expected.size(), back.data(),
                                       &backLen));
            back.resize(backLen);
            EXPECT_EQ(data, back);

            // The chained modes depend on the bytes before, so decrypting from the start again
            // takes a new init with the original IV.
            ASSERT_EQ(OK, api->decryptInit(h, s, kApp, kContainer, keyHandle, mode.algId,
                                           iv.empty() ? nullptr : iv.data(), iv.size(), padding ? 1 : 0, 0));
            Bytes first(expected.size() + 32);
            uint64_t firstLen = first.size();
            // 19 bytes are one block and 3 bytes of the next, so the split falls inside a block;
            // the final gets the other 26 or 29.
            ASSERT_EQ(OK, api->decryptUpdate(h, s, kApp, kContainer, keyHandle, expected.data(), 19, first.data(),
                                             &firstLen));
            first.resize(firstLen);
            Bytes rest(expected.size() + 32);
            uint64_t restLen = rest.size();
            ASSERT_EQ(OK, api->decryptFinal(h, s, kApp, kContainer, keyHandle, expected.data() + 19,
                                            expected.size() - 19, rest.data(), &restLen));
            rest.resize(restLen);
            EXPECT_EQ(data, concat({first, rest}));
        }
    }
}

TEST_F(SkfCiphersTest, WorkedExamples) {
    const Bytes iv = pattern(16, 0x70), data = pattern(16, 0x90);
    uint8_t out[64];
    uint64_t outLen = sizeof out;
    // The data field holds three 2-byte ids, a 4-byte algorithm, a 2-byte IV length, the IV, and 4
    // bytes each for padding and the last argument: 6 + 4 + 2 + 16 + 4 + 4 = 36, the 0x24 in the
    // length field.
    api->encryptInit(h, s, 1, 2, 3, 0x402, iv.data(), iv.size(), 1, 0);
    EXPECT_EQ(
        concat({hex("80 A4 00 00 00 00 24 00 01 00 02 00 03 00 00 04 02 00 10"), iv, hex("00 00 00 01 00 00 00 00")}),
        lastApdu());
    // Without an IV its length goes as 00 00 and no IV bytes follow, which leaves 20 bytes, 0x14.
    api->decryptInit(h, s, 1, 2, 3, 0x401, nullptr, 0, 0, 0);
    EXPECT_EQ(hex("80 AC 00 00 00 00 14 00 01 00 02 00 03 00 00 04 01 00 00 00 00 00 00 00 00 00 00"), lastApdu());
    // 6 bytes of ids and 16 of data give 0x16. Encrypt ends with a 2-byte Le of zero; the decrypt
    // command below has none.
    api->encrypt(h, s, 1, 2, 3, data.data(), data.size(), out, &outLen);
    EXPECT_EQ(concat({hex("80 A6 00 00 00 00 16 00 01 00 02 00 03"), data, hex("00 00")}), lastApdu());
    api->decrypt(h, s, 1, 2, 3, data.data(), data.size(), out, &outLen);
    EXPECT_EQ(concat({hex("80 AE 00 00 00 00 16 00 01 00 02 00 03"), data}), lastApdu());
    api->encryptFinal(h, s, 1, 2, 3, nullptr, 0, out, &outLen);
    EXPECT_EQ(hex("80 AA 00 00 00 00 06 00 01 00 02 00 03"), lastApdu());
}

TEST_F(SkfCiphersTest, InitFieldsFollowTheirArguments) {
    const Bytes iv = pattern(16, 1);
    // An IV with length 0 sends no IV; padding 7 goes as 1.
    api->encryptInit(h, s, 1, 2, 3, 0x401, iv.data(), 0, 7, 0x80);
    EXPECT_EQ(hex("80 A4 00 00 00 00 14 00 01 00 02 00 03 00 00 04 01 00 00 00 00 00 01 00 00 00 80"), lastApdu());
    // Counted from here because the init above has already sent a command. A null IV with length
    // 16 must not raise the count.
    const size_t before = sent();
    EXPECT_EQ(ARGUMENTBAD, api->encryptInit(h, s, 1, 2, 3, 0x402, nullptr, 16, 0, 0));
    EXPECT_EQ(ARGUMENTBAD, api->decryptInit(h, s, 1, 2, 3, 0x402, nullptr, 16, 0, 0));
    EXPECT_EQ(before, sent());
}

TEST_F(SkfCiphersTest, FinalWithoutLastPartSendsTheIdsAlone) {
    const uint8_t some = 0xAA;
    uint8_t out[16];
    struct Case {
        const uint8_t* data;
        uint64_t len;
    };
    // A null pointer or a zero length each means that there is no last part. Null with length 5 is
    // therefore accepted here, while the update calls refuse null data.
    for (const Case& c : {Case{nullptr, 0}, Case{&some, 0}, Case{nullptr, 5}}) {
        uint64_t outLen = sizeof out;
        api->encryptFinal(h, s, 1, 2, 3, c.data, c.len, out, &outLen);
        EXPECT_EQ(hex("80 AA 00 00 00 00 06 00 01 00 02 00 03"), lastApdu());
        api->decryptFinal(h, s, 1, 2, 3, c.data, c.len, out, &outLen);
        EXPECT_EQ(hex("80 B2 00 00 00 00 06 00 01 00 02 00 03"), lastApdu());
    }
}

TEST_F(SkfCiphersTest, DataOperationsRefuseMissingPointers) {
    uint8_t data[16] = {}, out[16];
    uint64_t outLen = sizeof out;
    using Op = uint32_t (SKFAPI::*)(void*, const _cosDeviceContext*, uint16_t, uint16_t, uint16_t, const uint8_t*,
                                    uint64_t, uint8_t*, uint64_t*);
    // The four operations share one signature, so a member pointer runs the same two checks on
    // each.
    for (Op op : {&SKFAPI::encrypt, &SKFAPI::encryptUpdate, &SKFAPI::decrypt, &SKFAPI::decryptUpdate}) {
        // Null data is refused even with length 0; empty data needs a pointer that is not null.
        EXPECT_EQ(ARGUMENTBAD, (api->*op)(h, s, 1, 2, 3, nullptr, 0, out, &outLen));
        EXPECT_EQ(ARGUMENTBAD, (api->*op)(h, s, 1, 2, 3, data, 16, out, nullptr));
    }
    // The finals may go without data, so the missing length pointer is the only thing refused
    // here.
    EXPECT_EQ(ARGUMENTBAD, api->encryptFinal(h, s, 1, 2, 3, data, 16, out, nullptr));
    EXPECT_EQ(ARGUMENTBAD, api->decryptFinal(h, s, 1, 2, 3, data, 16, out, nullptr));
    // Ten calls so far, two for each of four operations and two finals, and none has reached the
    // card.
    EXPECT_EQ(0u, sent());
    // Empty data with a pointer: the ids alone, then Le 0 for encrypt only.
    api->encrypt(h, s, 1, 2, 3, data, 0, out, &outLen);
    EXPECT_EQ(hex("80 A6 00 00 00 00 06 00 01 00 02 00 03 00 00"), lastApdu());
    api->decrypt(h, s, 1, 2, 3, data, 0, out, &outLen);
    EXPECT_EQ(hex("80 AE 00 00 00 00 06 00 01 00 02 00 03"), lastApdu());
}

TEST_F(SkfCiphersTest, OutputFollowsTheBufferRule) {
    const uint8_t data[4] = {};
    struct Case {
        bool buffer;
        // What outLen holds before the call; length is what it must hold afterwards.
        uint64_t capacity;
        uint32_t rc;
        uint64_t length;
    };
    // The card's reply is 20 bytes whatever was sent.
    const Case cases[] = {{false, 3, OK, 20}, {true, 19, BUFFER_TOO_SMALL, 19}, {true, 20, OK, 20}, {true, 64, OK, 20}};
    for (const Case& c : cases) {
        // The two status bytes at the end are not part of the output, so a 20-byte buffer is just
        // enough.
        replyNext(concat({pattern(20, 4), hex("90 00")}));
        Bytes out(64, 0xEE);
        uint64_t outLen = c.capacity;
        EXPECT_EQ(c.rc, api->encryptUpdate(h, s, 1, 2, 3, data, sizeof data, c.buffer ? out.data() : nullptr, &outLen));
        EXPECT_EQ(c.length, outLen);
        // Only a successful call with a buffer writes to it; with a null buffer or 19 bytes of
        // room the 0xEE filling must still be there.
        EXPECT_EQ(c.rc == OK && c.buffer ? pattern(20, 4) : Bytes(20, 0xEE), Bytes(out.begin(), out.begin() + 20));
    }
    // No data in a reply: length 0; a failed status writes nothing.
    replyNext(hex("90 00"));
    uint64_t outLen = 9;
    uint8_t out[9];
    EXPECT_EQ(OK, api->decryptUpdate(h, s, 1, 2, 3, data, sizeof data, out, &outLen));
    EXPECT_EQ(0u, outLen);
    // Two data bytes come with the status 69 85; the status wins, so outLen keeps its 9.
    replyNext(hex("01 02 69 85"));
    outLen = 9;
    EXPECT_EQ(DEV_STATE_INVALID, api->decryptFinal(h, s, 1, 2, 3, nullptr, 0, out, &outLen));
    EXPECT_EQ(9u, outLen);
}

TEST_F(SkfCiphersTest, TheCardJudgesRunsAndData) {
    // The key is really imported, so the first refusal below comes from the missing init. That
    // call has to stay ahead of the successful init.
    const uint16_t keyHandle = importKey(pattern(16, 0x11));
    uint8_t out[64];
    uint64_t outLen = sizeof out;
    const Bytes data = pattern(20, 1);
    // No run, an unknown algorithm, unpadded data that is no whole block.
    EXPECT_EQ(DEV_STATE_INVALID,
              api->encrypt(h, s, kApp, kContainer, keyHandle, data.data(), data.size(), out, &outLen));
    EXPECT_EQ(NOT_SUPPORTED, api->encryptInit(h, s, kApp, kContainer, keyHandle, 0x101, nullptr, 0, 0, 0));
    ASSERT_EQ(OK, api->encryptInit(h, s, kApp, kContainer, keyHandle, 0x401, nullptr, 0, 0, 0));
    // 20 bytes are one block and 4 bytes over, which ECB without padding cannot take.
    EXPECT_EQ(DATA_LEN_ERROR, api->encrypt(h, s, kApp, kContainer, keyHandle, data.data(), data.size(), out, &outLen));
    EXPECT_EQ(DEV_DATA_NOT_FOUND, api->encryptInit(h, s, kApp, kContainer, 0x4444, 0x401, nullptr, 0, 0, 0));
}

// Lc is 16 bits: a data field it cannot count is refused before sending.
TEST_F(SkfCiphersTest, DataFieldsBeyondLcAreRefusedUnsent) {
    // With the 6 bytes of ids this makes 65536, one more than 16 bits can count.
    const Bytes big(65530, 0x42);
    Bytes out(16);
    uint64_t outLen = out.size();
    EXPECT_EQ(ARGUMENTBAD, api->encrypt(h, s, 1, 2, 3, big.data(), big.size(), out.data(), &outLen));
    // The init's fixed fields take 20 bytes, so an IV of 65516 reaches the same 65536.
    EXPECT_EQ(ARGUMENTBAD, api->encryptInit(h, s, 1, 2, 3, 0x402, big.data(), 65516, 0, 0));
    EXPECT_EQ(ARGUMENTBAD, api->macUpdate(h, s, 1, 2, 3, big.data(), big.size()));
    EXPECT_EQ(0u, sent());
}

}  // namespace
}  // namespace skfsymtest
