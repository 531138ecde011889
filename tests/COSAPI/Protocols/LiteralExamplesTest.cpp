// The literal byte examples of the command sets and frames, one row each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "Protocols/CmdSet_Reader.h"
#include "Protocols/CmdSet_Simplest.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdSet_UKeyEx2.h"
#include "Protocols/CmdSet_UKeyEx_LittleEndian.h"
#include "Protocols/CmdSet_UartUKeyEx.h"
#include "Protocols/Crc16Kermit.h"
#include "Protocols/ModuleFrame.h"
#include "TestBytes.h"

namespace {

// One expected byte string and the code that makes it. The name identifies the row in a failure
// message, and produce returns the bytes and stores the return code through rc.
struct LiteralExample {
    std::string name;
    std::string expected;  // hex
    std::function<std::vector<uint8_t>(uint32_t* rc)> produce;
};

// Kept at namespace scope so that the arrays outlive the sets, which may hold a pointer to the
// data instead of a copy.
const uint8_t kSelectData[] = {0x3F, 0x00};
const uint8_t kAabb[] = {0xAA, 0xBB};

// Sends the same command with two data bytes and an Le of 256 through the given set, so the rows
// differ only in layout. 256 is 0x0100, whose unequal bytes make the byte order visible.
template <class Set>
std::vector<uint8_t> Case4Example(uint32_t* rc) {
    Set set;
    set.compose(0x80, 0x10, 0x00, 0x00, kAabb, 2, 256);
    return Produce([&](uint8_t* out, uint64_t* len) { return set.serialize(out, len); }, rc);
}

// Writes the CRC high byte first, as the frames do, so 0x2189 becomes 21 89.
std::vector<uint8_t> CrcBytes(const std::string& text) {
    const uint16_t crc = crc16_calc(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
}

std::vector<LiteralExample> Examples() {
    // The case 4 rows compare the layouts: UKeyEx puts 00 before the length 00 02, UKeyEx2 omits
    // that 00, and the little-endian set writes 02 00 and an Le of 00 01. The short set writes an
    // Le of 256 as a single 00.
    return {
        {"UKey select", "00 A4 04 00 02 3F 00",
         [](uint32_t* rc) {
             CmdSet_UKey set;
             set.compose(0x00, 0xA4, 0x04, 0x00, kSelectData, 2);
             return Produce([&](uint8_t* o, uint64_t* l) { return set.serialize(o, l); }, rc);
         }},
        {"UKeyEx case 4, Le 256", "80 10 00 00 00 00 02 AA BB 01 00", Case4Example<CmdSet_UKeyEx>},
        {"UartUKeyEx case 4, Le 256", "80 10 00 00 00 00 02 AA BB 01 00", Case4Example<CmdSet_UartUKeyEx>},
        {"UKeyEx2 case 4, Le 256", "80 10 00 00 00 02 AA BB 01 00", Case4Example<CmdSet_UKeyEx2>},
        {"UKeyEx_LittleEndian case 4, Le 256", "80 10 00 00 00 02 00 AA BB 00 01",
         Case4Example<CmdSet_UKeyEx_LittleEndian>},
        {"UKey case 4, Le 256", "80 10 00 00 02 AA BB 00", Case4Example<CmdSet_UKey>},
        {"UKey case 3 without data", "80 10 00 00 03 00 00 00",
         [](uint32_t* rc) {
             CmdSet_UKey set;
             // A length of 3 with no data is accepted, and the serialiser fills the missing bytes
             // with zeros to keep the length byte true.
             set.compose(0x80, 0x10, 0x00, 0x00, nullptr, 3);
             return Produce([&](uint8_t* o, uint64_t* l) { return set.serialize(o, l); }, rc);
         }},
        {"Simplest with data", "A1 00 03 01 02 03",
         [](uint32_t* rc) {
             static const uint8_t data[] = {1, 2, 3};
             CmdSet_Simplest set;
             set.compose(0xA1, data, 3);
             return Produce([&](uint8_t* o, uint64_t* l) { return set.serializeBody(o, l); }, rc);
         }},
        {"Simplest with value", "91 12 34",
         [](uint32_t* rc) {
             CmdSet_Simplest set;
             // The value takes the place of the data length, and no data follows it.
             set.compose(0x91, static_cast<uint16_t>(0x1234));
             return Produce([&](uint8_t* o, uint64_t* l) { return set.serializeBody(o, l); }, rc);
         }},
        {"Simplest opcode alone", "93",
         [](uint32_t* rc) {
             CmdSet_Simplest set;
             set.compose(0x93);
             return Produce([&](uint8_t* o, uint64_t* l) { return set.serializeBody(o, l); }, rc);
         }},
        {"Reader without data", "80 20 01 00 00",
         [](uint32_t* rc) {
             CmdSet_Reader set;
             // The length byte is written even for no data, hence the final 00.
             set.compose(0x20, 0x01, 0x00, nullptr, 0);
             return Produce([&](uint8_t* o, uint64_t* l) { return set.serializeBody(o, l); }, rc);
         }},
        {"module frame of command 0D", "EF 01 FF FF 00 00 00 01 0D DB E5",
         [](uint32_t* rc) {
             CmdSet_SModule set;
             set.compose(0x0D, nullptr, 0);
             // Null crypt parameters give a plain frame: flag 00, payload length 00 01, the
             // command byte and its CRC.
             return Produce([&](uint8_t* o, uint64_t* l) { return ModuleFrame::wrapSModule(nullptr, &set, o, l); },
                            rc);
         }},
        {"9-byte caller frame gets the CRC of its last byte", "EF 01 FF FF 00 00 00 01 0D DB E5",
         [](uint32_t* rc) {
             // Eight header bytes and one payload byte. The CRC covers the payload alone, so it
             // equals that of the row above.
             static const uint8_t frame[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x0D};
             CmdSet_SModuleBin set;
             set.compose(frame, sizeof(frame));
             return Produce([&](uint8_t* o, uint64_t* l) { return ModuleFrame::wrapSModuleBin(&set, o, l); }, rc);
         }},
        {"CRC-16/KERMIT of 123456789", "21 89",
         [](uint32_t* rc) {
             *rc = 0;
             return CrcBytes("123456789");
         }},
    };
}

TEST(LiteralExamples, EveryExampleProducesItsBytes) {
    for (const LiteralExample& row : Examples()) {
        SCOPED_TRACE(row.name);
        // Starts as a failure so that a producer that never stores a code cannot pass.
        uint32_t rc = 0xFFFFFFFF;
        const std::vector<uint8_t> bytes = row.produce(&rc);
        EXPECT_EQ(rc, 0u);
        // The expected text is parsed and formatted again, so both sides are compared in the same
        // spelling.
        EXPECT_EQ(ToHex(bytes), ToHex(Hex(row.expected)));
    }
}

}  // namespace
