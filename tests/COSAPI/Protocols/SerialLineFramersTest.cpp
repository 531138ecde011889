// The framers of the door-lock modules' packages, the plain serial bytes and
// the loader's text lines, against their literal examples and malformed
// replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSCommon.h"
#include "Protocols/CmdProtocal_SerialLockFPModule.h"
#include "Protocols/CmdProtocal_SerialRAQ.h"
#include "Protocols/CmdProtocal_SerialSimple.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdSet_LockModuleBin.h"
#include "Protocols/CmdSet_RAQBinCmd.h"
#include "Protocols/CmdSet_RAQTextCmd.h"
#include "Protocols/CmdSet_SModule.h"
#include "TestBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Checks three framers that turn a command set into the bytes sent on a serial line and turn the
// reply bytes back into a command set. A request is composed first and then wrapped; a reply is
// unwrapped into a set whose type decides what is kept, such as parsed fields, the package without
// its sum, or raw bytes. The lock module framer adds a header, length and sum, the text framer
// writes hex or text lines, and the plain framer changes nothing. Expected bytes are written out
// literally, so an error shared by wrapping and unwrapping can't hide itself.
constexpr uint8_t kBroadcast[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Adapts wrapCmd to the callback that Produce expects, giving the bytes as the result and the
// return code through rc. Tests of a refusal ignore the bytes and look at rc alone.
Bytes Wrap(CmdProtocal& framer, const CmdSet& set, uint32_t* rc) {
    return Produce([&](uint8_t* out, uint64_t* len) { return framer.wrapCmd(nullptr, nullptr, &set, out, len); },
                   rc);
}

// Builds one package from composing to framing with a fresh set and framer, so no case inherits
// state from another. It uses EXPECT because the ASSERT macros need a function that returns void.
Bytes LockPackage(CmdSet_LockModule::_PackageType type, uint8_t code, const Bytes& data) {
    CmdSet_LockModule set;
    EXPECT_EQ(set.compose_package(type, kBroadcast, code, data.data(), data.size()), OK);
    CmdProtocal_SerialLockFPModule framer;
    uint32_t rc = 0;
    Bytes out = Wrap(framer, set, &rc);
    EXPECT_EQ(rc, OK);
    return out;
}

struct PackageCase {
    const char* name;
    CmdSet_LockModule::_PackageType type;
    uint8_t code;
    const char* data;
    const char* expected;
};

// After EF 01 and the address come type, 16-bit length, payload and 16-bit sum, high byte first.
// The length counts the payload and the two sum bytes; the sum covers type, length and payload but
// not sync or address. For Speed57600 the payload 0E 04 06 gives length 5, and 01 + 00 + 05 + 0E +
// 04 + 06 = 1E. Only command packages carry the code: the data package 11 22 has length 4 and its
// code argument doesn't appear.
const PackageCase kPackages[] = {
    {"CommandWithoutData", CmdSet_LockModule::PACKAGE_COMMAND, 0x01, "", "EF 01 FF FF FF FF 01 00 03 01 00 05"},
    {"DataPackage", CmdSet_LockModule::PACKAGE_DATA, 0, "11 22", "EF 01 FF FF FF FF 02 00 04 11 22 00 39"},
    {"Speed57600", CmdSet_LockModule::PACKAGE_COMMAND, 0x0E, "04 06", "EF 01 FF FF FF FF 01 00 05 0E 04 06 00 1E"},
    {"Speed115200", CmdSet_LockModule::PACKAGE_COMMAND, 0x0E, "04 0C", "EF 01 FF FF FF FF 01 00 05 0E 04 0C 00 24"},
    {"Speed9600", CmdSet_LockModule::PACKAGE_COMMAND, 0x0E, "04 01", "EF 01 FF FF FF FF 01 00 05 0E 04 01 00 19"},
    {"EraseFirmware", CmdSet_LockModule::PACKAGE_COMMAND, 0x1A, "01", "EF 01 FF FF FF FF 01 00 04 1A 01 00 20"},
    {"EndOfData", CmdSet_LockModule::PACKAGE_END_OF_DATA, 0, "AA", "EF 01 FF FF FF FF 08 00 03 AA 00 B5"},
};

TEST(LockModuleFramer, PackagesByteForByte) {
    for (const PackageCase& c : kPackages) {
        EXPECT_EQ(ToHex(LockPackage(c.type, c.code, Hex(c.data))), c.expected) << c.name;
    }
}

TEST(LockModuleFramer, RefusesWhatCannotBeFramed) {
    CmdProtocal_SerialLockFPModule framer;
    CmdSet_LockModule set;
    // Composing accepts the unknown type 5, so it is the framer that has to refuse it.
    ASSERT_EQ(set.compose_package(static_cast<CmdSet_LockModule::_PackageType>(5), kBroadcast, 1, nullptr, 0), OK);
    uint32_t rc = 0;
    Wrap(framer, set, &rc);
    EXPECT_EQ(rc, NOT_SUPPORTED);
    // The payload must fit the 16-bit length with the sum.
    const Bytes big(0xFFFE, 0x5A);
    // 0xFFFE payload bytes plus 2 for the sum make 0x10000, one more than the length field can
    // hold.
    ASSERT_EQ(set.compose_package(CmdSet_LockModule::PACKAGE_DATA, kBroadcast, 0, big.data(), big.size()), OK);
    Wrap(framer, set, &rc);
    EXPECT_EQ(rc, DATA_LEN_ERROR);
    // One byte less gives exactly 0xFFFF, the largest length. With a null output the framer only
    // reports the size needed: 9 bytes of sync, address, type and length, plus 0xFFFF.
    ASSERT_EQ(set.compose_package(CmdSet_LockModule::PACKAGE_DATA, kBroadcast, 0, big.data(), big.size() - 1), OK);
    uint64_t needed = 0;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &set, nullptr, &needed), OK);
    EXPECT_EQ(needed, 9u + 0xFFFF);
    CmdSet_SModule other;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &other, nullptr, &needed), CMDSET_UNSUPPORTED);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, nullptr, nullptr, &needed), ARGUMENTBAD);
}

TEST(LockModuleFramer, CallerBuiltPackageGetsItsSum) {
    CmdProtocal_SerialLockFPModule framer;
    CmdSet_LockModuleBin set;
    // The caller supplies everything but the sum, including a length of 3 that already counts it.
    // The framer appends 00 05, from 01 + 00 + 03 + 01.
    const Bytes head = Hex("EF 01 FF FF FF FF 01 00 03 01");
    ASSERT_EQ(set.compose(head.data(), head.size()), OK);
    uint32_t rc = 0;
    EXPECT_EQ(ToHex(Wrap(framer, set, &rc)), "EF 01 FF FF FF FF 01 00 03 01 00 05");
    EXPECT_EQ(rc, OK);
    // Eight bytes end in the middle of the length field, so there is no full header to sum.
    ASSERT_EQ(set.compose(head.data(), 8), OK);
    Wrap(framer, set, &rc);
    EXPECT_EQ(rc, ARGUMENTBAD);
    // Raw bytes go out unchanged; an empty set gives nothing.
    CmdSet_BinStream raw;
    ASSERT_EQ(raw.compose(head.data(), 3), OK);
    EXPECT_EQ(ToHex(Wrap(framer, raw, &rc)), "EF 01 FF");
    CmdSet_BinStream empty;
    // Starting at 7 proves that the framer writes the zero itself.
    uint64_t len = 7;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &empty, nullptr, &len), OK);
    EXPECT_EQ(len, 0u);
}

TEST(LockModuleFramer, AcknowledgeUnwrapsToTypeAndCode) {
    CmdProtocal_SerialLockFPModule framer;
    CmdSet_LockModule reply;
    const Bytes ack = Hex("EF 01 FF FF FF FF 07 00 03 00 00 0A");
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, ack.data(), ack.size(), &reply), OK);
    EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_ACKNOWLEDGE);
    EXPECT_EQ(reply.m_code, 0);
    EXPECT_TRUE(reply.m_bytes.empty());
    // The sum carries into its high byte: 07 + 00 + 05 + 01 + AA + BB = 0x172. The address differs
    // from the broadcast one and must come back as received, without entering the sum.
    const Bytes withData = Hex("EF 01 12 34 56 78 07 00 05 01 AA BB 01 72");
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, withData.data(), withData.size(), &reply), OK);
    EXPECT_EQ(reply.m_code, 0x01);
    EXPECT_EQ(reply.m_bytes, Hex("AA BB"));
    EXPECT_EQ(ToHex(Bytes(reply.m_address, reply.m_address + 4)), "12 34 56 78");
    // The same reply object is used again, so the fields of the acknowledge must be replaced. A
    // data package has no code, and both 11 and 22 land in m_bytes.
    const Bytes data = Hex("EF 01 FF FF FF FF 02 00 04 11 22 00 39");
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, data.data(), data.size(), &reply), OK);
    EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_DATA);
    EXPECT_EQ(reply.m_bytes, Hex("11 22"));
}

struct BadReply {
    const char* name;
    const char* bytes;
};

// The sum is right in UnknownIdentifier (07 replaced by 03, sum 06) and in LengthBeyondReply (07 +
// 09 = 10), so a framer that checked the sum alone would let them through. Length 9 calls for 18
// bytes where 12 arrived. A length below 2 can't even hold the sum.
const BadReply kBadReplies[] = {
    {"WrongSync", "EF 02 FF FF FF FF 07 00 03 00 00 0A"},
    {"SumOffByOne", "EF 01 FF FF FF FF 07 00 03 00 00 0B"},
    {"UnknownIdentifier", "EF 01 FF FF FF FF 03 00 03 00 00 06"},
    {"TooShort", "EF 01 FF FF FF FF 07 00 03 00"},
    // The length names more bytes than arrived.
    {"LengthBeyondReply", "EF 01 FF FF FF FF 07 00 09 00 00 10"},
    // ... or fewer.
    {"LengthShortOfReply", "EF 01 FF FF FF FF 07 00 03 00 00 0A 00"},
    {"AcknowledgeWithoutCode", "EF 01 FF FF FF FF 07 00 02 00 09 00"},
    {"LengthBelowSum", "EF 01 FF FF FF FF 07 00 01 00 08"},
};

TEST(LockModuleFramer, MalformedRepliesAreInvalid) {
    CmdProtocal_SerialLockFPModule framer;
    for (const BadReply& c : kBadReplies) {
        CmdSet_LockModule reply;
        const Bytes in = Hex(c.bytes);
        EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply), RECEIVE_DATA_INVALID) << c.name;
    }
}

TEST(LockModuleFramer, CallerBuiltAndRawReplies) {
    CmdProtocal_SerialLockFPModule framer;
    const Bytes ack = Hex("EF 01 FF FF FF FF 07 00 03 00 00 0A");
    // This set gets the package without its two sum bytes, 10 of the 12, once the sum has been
    // checked. A reply of only 10 bytes is ARGUMENTBAD here, not RECEIVE_DATA_INVALID as for the
    // parsed set.
    CmdSet_LockModuleBin bin;
    ASSERT_EQ(bin.resetInData(), OK);
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, ack.data(), ack.size(), &bin), OK);
    EXPECT_EQ(ToHex(Bytes(bin.m_inData, bin.m_inData + bin.m_inDataLen)), "EF 01 FF FF FF FF 07 00 03 00");
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, ack.data(), 10, &bin), ARGUMENTBAD);
    Bytes bad = ack;
    bad.back() ^= 1;
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, bad.data(), bad.size(), &bin), RECEIVE_DATA_INVALID);

    // Raw: the package as far as its length goes, L = 3 giving 12 bytes.
    CmdSet_BinStream raw;
    ASSERT_EQ(raw.resetInData(), OK);
    // The extra byte lies beyond the 9 + 3 bytes that the length names, so it is cut off. The
    // parsed set refuses such a reply instead.
    Bytes longer = ack;
    longer.push_back(0x77);
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, longer.data(), longer.size(), &raw), OK);
    EXPECT_EQ(raw.m_inDataLen, 12u);
    // Eleven bytes are one short of the package, and eight don't hold the complete length field.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, ack.data(), 11, &raw), RECEIVE_DATA_INVALID);
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, ack.data(), 8, &raw), RECEIVE_DATA_INVALID);
}

TEST(TextLineFramer, CommandsAsLines) {
    CmdProtocal_SerialRAQ framer;
    uint32_t rc = 0;
    // Binary commands are spelled as upper-case hex digits between the lead U and a line feed, so
    // 01 AB becomes 30 31 41 42. Text commands go between the same two marks as they are.
    CmdSet_RAQBinCmd bin;
    const Bytes bytes = Hex("01 AB");
    ASSERT_EQ(bin.compose(bytes.data(), bytes.size()), OK);
    EXPECT_EQ(ToHex(Wrap(framer, bin, &rc)), "55 30 31 41 42 0A");
    CmdSet_RAQTextCmd text;
    const std::string abc = "abc";
    ASSERT_EQ(text.compose(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), OK);
    EXPECT_EQ(ToHex(Wrap(framer, text, &rc)), "55 61 62 63 0A");
    CmdSet_RAQTextCmd none;
    uint64_t len = 0;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &none, nullptr, &len), ARGUMENTBAD);
    CmdSet_BinStream other;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &other, nullptr, &len), CMDSET_UNSUPPORTED);
}

struct LineCase {
    const char* name;
    std::string line;
    uint32_t rc;
    uint16_t sw;
    const char* data;
};

// The last four digits are the status word and the digits before them are data, so U12349000
// splits into 12 34 and 0x9000. Digits may be lower case, but the lead may not. In NulInside the
// literal is split so that \0 doesn't take the following zeros into its octal escape, and the
// length 7 keeps the string from ending at the NUL.
const LineCase kLines[] = {
    {"StatusOnly", "U9000\n", OK, 0x9000, ""},
    {"DataThenStatus", "U12349000\n", OK, 0x9000, "12 34"},
    {"LowerCaseDigits", "Uabcd6a82\n", OK, 0x6A82, "AB CD"},
    {"LowerCaseLead", "u9000\n", ARGUMENTBAD, 0, ""},
    {"NoLineFeed", "U90000", ARGUMENTBAD, 0, ""},
    {"FiveBytes", "U90\n", ARGUMENTBAD, 0, ""},
    {"OddDigits", "U90001\n", ARGUMENTBAD, 0, ""},
    {"NotHex", "U90G0\n", ARGUMENTBAD, 0, ""},
    {"NulInside", std::string("U90\0" "00\n", 7), ARGUMENTBAD, 0, ""},
};

TEST(TextLineFramer, RepliesByLine) {
    CmdProtocal_SerialRAQ framer;
    for (const LineCase& c : kLines) {
        CmdSet_RAQBinCmd reply;
        ASSERT_EQ(reply.resetInData(), OK);
        const Bytes in(c.line.begin(), c.line.end());
        EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply), c.rc) << c.name;
        // A refused line leaves no result to compare; the sw and data of such rows are only
        // fillers.
        if (c.rc != OK) continue;
        EXPECT_EQ(reply.m_sw, c.sw) << c.name;
        EXPECT_EQ(ToHex(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen)), c.data) << c.name;
    }
    CmdSet_RAQTextCmd small;
    ASSERT_EQ(small.resetInData(), OK);
    // On entry m_inDataLen is the room for data, and on success it becomes the count. The line
    // carries two data bytes, 12 34, which don't fit into one.
    small.m_inDataLen = 1;
    const std::string line = "U12349000\n";
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, reinterpret_cast<const uint8_t*>(line.data()), line.size(), &small),
              BUFFER_TOO_SMALL);
}

TEST(PlainFramer, BytesPassUnchanged) {
    CmdProtocal_SerialSimple framer;
    CmdSet_BinStream request;
    // 0x55 and 0x0A are the text framer's lead and line feed; here they are ordinary bytes and
    // must not be treated as marks.
    const Bytes bytes = Hex("00 0A 55 FF");
    ASSERT_EQ(request.compose(bytes.data(), bytes.size()), OK);
    uint32_t rc = 0;
    EXPECT_EQ(Wrap(framer, request, &rc), bytes);
    CmdSet_BinStream reply;
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, bytes.data(), bytes.size(), &reply), OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), bytes);
    // The count left by the last call would just fit the four bytes again, so it is lowered to 3
    // to force the refusal.
    reply.m_inDataLen = 3;
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, bytes.data(), bytes.size(), &reply), BUFFER_TOO_SMALL);
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, nullptr, 0, &reply), ARGUMENTBAD);
    CmdSet_LockModule other;
    uint64_t len = 0;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &other, nullptr, &len), CMDSET_UNSUPPORTED);
}

}  // namespace
