/*
 * Exercises the helpers that convert between bytes and hex text, XOR two buffers, trim text and
 * reverse bytes, plus the byte order check and the two stubs. The hex converters share one length
 * convention: the length goes in as capacity and comes out as the size, a null output asks for the
 * size alone, and a refused call leaves the length unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct String2HexCase {
    const char* text;
    // With a null output the capacity is not looked at: the second row passes 0 and still gets the
    // size 2.
    bool nullOut;
    size_t outLen;
    uint32_t result;
    size_t outLenAfter;
    Bytes bytes;  // what out holds afterwards (first bytes)
};

TEST(CommBytes, String2HexTable) {
    const String2HexCase cases[] = {
        {"0a1B", false, 8, UTIL_OK, 2, {0x0a, 0x1b}},
        {"0a1B", true, 0, UTIL_OK, 2, {}},
        {"ffFF00", false, 3, UTIL_OK, 3, {0xff, 0xff, 0x00}},
        {"abc", false, 8, UTIL_ARGUMENTBAD, 8, {}},
        {"0g", false, 8, UTIL_ARGUMENTBAD, 8, {}},
        {"", false, 8, UTIL_ARGUMENTBAD, 8, {}},
        {"0a1B", false, 1, UTIL_BUFFER_TOO_SMALL, 1, {}},  // length left as it was
        {"12zz", false, 8, UTIL_ARGUMENTBAD, 8, {0x12}},   // bytes before the bad pair are written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.nullOut ? " null out" : ""));
        unsigned char out[8];
        // None of the expected bytes is 0xee, so a byte that was not written cannot pass for a
        // correct one.
        std::memset(out, 0xee, sizeof(out));
        size_t outLen = c.outLen;
        EXPECT_EQ(CommUtil_String2Hex(c.text, c.nullOut ? nullptr : out, &outLen), c.result);
        EXPECT_EQ(outLen, c.outLenAfter);
        // Compares only as many bytes as the row lists; rows with an empty list leave the content
        // of out unchecked.
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes);
    }
    size_t outLen = 8;
    unsigned char out[8];
    EXPECT_EQ(CommUtil_String2Hex(nullptr, out, &outLen), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_String2Hex("00", out, nullptr), UTIL_ARGUMENTBAD);
}

struct Hex2StringCase {
    Bytes data;
    // Only the value 1 selects capitals. Both 0 and 2 give lower case, so this is not a plain true
    // or false flag.
    unsigned char upper;
    bool nullOut;
    size_t outLen;
    uint32_t result;
    // Counts the terminating NUL: n bytes need 2n + 1 characters. Three bytes fit exactly into 7,
    // while two bytes need 5 and are refused with 4.
    size_t outLenAfter;
    const char* text;  // null: out not checked
};

TEST(CommBytes, Hex2StringTable) {
    const Hex2StringCase cases[] = {
        {{0xab}, 1, false, 16, UTIL_OK, 3, "AB"},
        {{0xab}, 2, false, 16, UTIL_OK, 3, "ab"},
        {{0xab}, 0, false, 16, UTIL_OK, 3, "ab"},
        {{0x0a, 0xff, 0x10}, 1, false, 7, UTIL_OK, 7, "0AFF10"},
        {{0x0a, 0xff}, 0, true, 0, UTIL_OK, 5, nullptr},
        {{0x0a, 0xff}, 0, false, 4, UTIL_BUFFER_TOO_SMALL, 4, nullptr},  // the NUL needs room too
        {{}, 0, false, 16, UTIL_ARGUMENTBAD, 16, nullptr},
    };
    for (const auto& c : cases) {
        char out[16];
        size_t outLen = c.outLen;
        // An empty vector may return null from data(). A valid pointer makes sure that the zero
        // length is what gets refused, since null has its own check after the loop.
        const unsigned char* data = c.data.empty() ? reinterpret_cast<const unsigned char*>("") : c.data.data();
        EXPECT_EQ(CommUtil_Hex2String(data, c.data.size(), c.nullOut ? nullptr : out, &outLen, c.upper), c.result);
        EXPECT_EQ(outLen, c.outLenAfter);
        if (c.text != nullptr) {
            EXPECT_STREQ(out, c.text);
        }
    }
    size_t outLen = 16;
    char out[16];
    EXPECT_EQ(CommUtil_Hex2String(nullptr, 1, out, &outLen, 0), UTIL_ARGUMENTBAD);
    const unsigned char one = 1;
    EXPECT_EQ(CommUtil_Hex2String(&one, 1, out, nullptr, 0), UTIL_ARGUMENTBAD);
}

TEST(CommBytes, XorData) {
    // The pairs cover both halves of a byte and the extremes: 0x0f ^ 0xff is 0xf0, 0xaa ^ 0x55 is
    // 0xff, and 0 ^ 0 stays 0.
    const unsigned char a[] = {0x0f, 0xf0, 0xaa, 0x00};
    const unsigned char b[] = {0xff, 0xff, 0x55, 0x00};
    unsigned char out[4] = {};
    size_t outLen = 4;
    EXPECT_EQ(CommUtil_XorData(a, 4, b, 4, out, &outLen), UTIL_OK);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xf0, 0x0f, 0xff, 0x00}));
    EXPECT_EQ(outLen, 4u);

    // The length is both input and output, so it is set afresh before a call whose outcome depends
    // on it.
    outLen = 4;
    EXPECT_EQ(CommUtil_XorData(a, 3, b, 4, out, &outLen), UTIL_ARGUMENTBAD);
    outLen = 2;
    // Two bytes of room for three is reported as a bad argument here, whereas the hex converters
    // answer UTIL_BUFFER_TOO_SMALL.
    EXPECT_EQ(CommUtil_XorData(a, 3, b, 3, out, &outLen), UTIL_ARGUMENTBAD);
    outLen = 0;
    // Empty input is accepted, unlike in the hex converters, and gives length 0.
    EXPECT_EQ(CommUtil_XorData(a, 0, b, 0, out, &outLen), UTIL_OK);
    EXPECT_EQ(outLen, 0u);
    outLen = 4;
    EXPECT_EQ(CommUtil_XorData(nullptr, 1, b, 1, out, &outLen), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_XorData(a, 1, nullptr, 1, out, &outLen), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_XorData(a, 1, b, 1, nullptr, &outLen), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_XorData(a, 1, b, 1, out, nullptr), UTIL_ARGUMENTBAD);
}

TEST(CommBytes, TrimReverseAndEndianness) {
    // Spaces inside the text are removed as well as those at the ends. Text made of spaces alone
    // succeeds and becomes empty, but text that is empty from the start is refused.
    const struct {
        const char* in;
        uint32_t result;
        const char* out;
    } trims[] = {
        {" a b ", UTIL_OK, "ab"},
        {"   ", UTIL_OK, ""},
        {"abc", UTIL_OK, "abc"},
        {"", UTIL_ARGUMENTBAD, ""},
    };
    for (const auto& t : trims) {
        std::string text = t.in;
        // The function edits the text in place, so it gets a writable copy with a terminator of
        // its own.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        EXPECT_EQ(CommUtil_TrimString(buffer.data()), t.result) << t.in;
        EXPECT_STREQ(buffer.data(), t.out);
    }
    EXPECT_EQ(CommUtil_TrimString(nullptr), UTIL_ARGUMENTBAD);

    Bytes data = {0x01, 0x02, 0x03};
    CommUtil_ReverseData(data.data(), data.size());
    EXPECT_EQ(data, (Bytes{0x03, 0x02, 0x01}));
    Bytes even = {0x01, 0x02, 0x03, 0x04};
    CommUtil_ReverseData(even.data(), even.size());
    EXPECT_EQ(even, (Bytes{0x04, 0x03, 0x02, 0x01}));
    Bytes single = {0x09};
    CommUtil_ReverseData(single.data(), 1);
    EXPECT_EQ(single, Bytes{0x09});
    // There is no return value to check: the call passes if it returns without touching the null
    // pointer, despite the length of 5.
    CommUtil_ReverseData(nullptr, 5);

    EXPECT_EQ(CommUtil_IsLittleEndian(), 1);
    int x = 1;
    // Reads the lowest-addressed byte of the integer 1, which is 1 only on a little-endian host,
    // to confirm the fixed answer expected above.
    EXPECT_EQ(*reinterpret_cast<unsigned char*>(&x), 1) << "host is not little-endian";

    int marker = 0;
    EXPECT_EQ(CommUtil_Inner_EntryStub(&marker, &marker), UTIL_OK);
    EXPECT_EQ(CommUtil_Inner_EntryStub(&marker, nullptr), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Inner_ExitStub(nullptr, &marker), UTIL_ARGUMENTBAD);
}

}  // namespace
