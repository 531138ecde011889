/*
 * Composes commands in the command set classes, serialises them and compares the bytes or return
 * codes, with no module frame around them. Commands go in through compose and come out through
 * serialize, serializeBody or serializePayload; a null output asks for the length alone. Replies
 * use the pair m_inData and m_inDataLen, where the length means capacity before a delivery and
 * byte count after it. Several tests therefore set m_inDataLen by hand between resetInData and
 * deliverInData.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdSet_LockModuleBin.h"
#include "Protocols/CmdSet_MEV.h"
#include "Protocols/CmdSet_Morvek.h"
#include "Protocols/CmdSet_PureBinStream.h"
#include "Protocols/CmdSet_RAQBinCmd.h"
#include "Protocols/CmdSet_RAQTextCmd.h"
#include "Protocols/CmdSet_Reader.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_Simplest.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyBin.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdSet_UKeyEx2.h"
#include "Protocols/CmdSet_UKeyEx_LittleEndian.h"
#include "Protocols/CmdSet_UartUKeyEx.h"
#include "TestBytes.h"

namespace {

TEST(CmdSet, EveryKindCarriesItsTypeString) {
    // unique_ptr cannot be copied, so an initializer list would not compile here; filling the
    // vector inside a lambda that is called at once still lets the result be const.
    const std::vector<std::pair<std::unique_ptr<CmdSet>, std::string>> kinds = [] {
        std::vector<std::pair<std::unique_ptr<CmdSet>, std::string>> v;
        v.emplace_back(std::make_unique<CmdSet_UKey>(), "CMDSET_UKEY");
        v.emplace_back(std::make_unique<CmdSet_UKeyEx>(), "CMDSET_UKEYEX");
        v.emplace_back(std::make_unique<CmdSet_UKeyEx2>(), "CMDSET_UKEYEX2");
        v.emplace_back(std::make_unique<CmdSet_UKeyEx_LittleEndian>(), "CMDSET_UKEYEX_LITTLEENDIAN");
        v.emplace_back(std::make_unique<CmdSet_UartUKeyEx>(), "CMDSET_UARTUKEYEX");
        v.emplace_back(std::make_unique<CmdSet_UKeyBin>(), "CMDSET_UKEYBIN");
        v.emplace_back(std::make_unique<CmdSet_BinStream>(), "CMDSET_BINSTREAM");
        v.emplace_back(std::make_unique<CmdSet_PureBinStream>(), "CMDSET_PUREBINSTREAM");
        v.emplace_back(std::make_unique<CmdSet_SModuleBin>(), "CMDSET_SMODULEBIN");
        v.emplace_back(std::make_unique<CmdSet_LockModuleBin>(), "CMDSET_LOCKMODULEBIN");
        v.emplace_back(std::make_unique<CmdSet_RAQTextCmd>(), "CMDSET_RAQTEXTCMD");
        v.emplace_back(std::make_unique<CmdSet_RAQBinCmd>(), "CMDSET_RAQBINCMD");
        v.emplace_back(std::make_unique<CmdSet_SModule>(), "CMDSET_SMODULE");
        v.emplace_back(std::make_unique<CmdSet_Morvek>(), "CMDSET_MORVEK");
        v.emplace_back(std::make_unique<CmdSet_Simplest>(), "CMDSET_SIMPLEST");
        v.emplace_back(std::make_unique<CmdSet_MEV>(), "CMDSET_MEV");
        v.emplace_back(std::make_unique<CmdSet_Reader>(), "CMDSET_READER");
        v.emplace_back(std::make_unique<CmdSet_LockModule>(), "CMDSET_LOCKMODULE");
        return v;
    }();
    // Guards the table itself: adding or dropping a row means changing this count as well.
    ASSERT_EQ(kinds.size(), 18u);
    for (const auto& [set, name] : kinds) {
        EXPECT_EQ(set->getName(), name);
        // A new set has no reply buffer until resetInData runs. Null with length 0 is also the
        // state in which a delivery reports a length and copies nothing.
        EXPECT_EQ(set->m_inData, nullptr) << name;
        EXPECT_EQ(set->m_inDataLen, 0u) << name;
    }
}

TEST(CmdSet, ResetInDataAllocatesOnceAndRestoresCapacity) {
    CmdSet_SModule reply;
    // The buffer is allocated by this first call, not by the constructor, and the length then
    // states its capacity of 102400 bytes.
    EXPECT_EQ(reply.resetInData(), 0u);
    uint8_t* first = reply.m_inData;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reply.m_inDataLen, 102400u);
    first[102399] = 0x5A;  // the whole capacity is usable
    // Stands in for a finished delivery that left a reply of 3 bytes. The next reset has to raise
    // the length to full capacity again, or later replies would be held to 3 bytes, and it has to
    // keep the same buffer so that the pointer taken above stays valid.
    reply.m_inDataLen = 3;
    EXPECT_EQ(reply.resetInData(), 0u);
    EXPECT_EQ(reply.m_inData, first);
    EXPECT_EQ(reply.m_inDataLen, 102400u);
}

TEST(CmdSet, DeliverFollowsTheReplyConvention) {
    const uint8_t data[] = {1, 2, 3, 4};
    // Without resetInData there is no buffer, so the delivery succeeds, copies nothing and only
    // reports that 4 bytes were available.
    CmdSet_BinStream noBuffer;
    EXPECT_EQ(noBuffer.deliverInData(data, 4), 0u);
    EXPECT_EQ(noBuffer.m_inDataLen, 4u);

    CmdSet_BinStream small;
    small.resetInData();
    // The capacity is lowered after the reset because resetInData would set it back to the full
    // size.
    small.m_inDataLen = 3;
    EXPECT_EQ(small.deliverInData(data, 4), BUFFER_TOO_SMALL);
    // A refused delivery leaves the capacity at 3; it does not report the 4 bytes that were
    // needed.
    EXPECT_EQ(small.m_inDataLen, 3u);
    // The exact fit is the boundary: 4 bytes into a capacity of 4 are accepted, 4 into 3 are not.
    small.m_inDataLen = 4;
    EXPECT_EQ(small.deliverInData(data, 4), 0u);
    EXPECT_EQ(std::vector<uint8_t>(small.m_inData, small.m_inData + 4), std::vector<uint8_t>(data, data + 4));
}

// The APDU serialiser's buffer convention and refusals, for every APDU kind.
template <class Set>
void CheckApduConvention() {
    Set set;
    // The starting value plays no part in the first call, since a set that was never composed is
    // refused before the length matters.
    uint64_t len = 99;
    uint8_t out[16] = {};
    EXPECT_EQ(set.serialize(out, &len), APDU_CASE_INVALID);  // freshly constructed
    EXPECT_EQ(set.serialize(out, nullptr), ARGUMENTBAD);

    // No data and no Le leaves just the four header bytes. That form is the same in all the
    // layouts tested, which is why one template can serve them all.
    set.compose(0x00, 0x84, 0x00, 0x00);
    // A null output is a length query: the old 99 is ignored and replaced by the 4 bytes needed.
    EXPECT_EQ(set.serialize(nullptr, &len), 0u);
    EXPECT_EQ(len, 4u);
    // One byte short of the four needed. The caller's 3 must survive the refusal, so a caller who
    // wants the needed size has to ask with a null output.
    len = 3;
    EXPECT_EQ(set.serialize(out, &len), BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    // The length goes in as the capacity, 16, and comes back as the number of bytes written, 4.
    len = sizeof(out);
    EXPECT_EQ(set.serialize(out, &len), 0u);
    EXPECT_EQ(len, 4u);

    // Setting the case by hand to a number the serialiser does not handle shows that the case is
    // checked on a length query too, not just when bytes are written.
    set.m_case = 5;
    EXPECT_EQ(set.serialize(nullptr, &len), APDU_CASE_INVALID);
}

TEST(CmdSet, ApduConventionEveryKind) {
    CheckApduConvention<CmdSet_UKey>();
    CheckApduConvention<CmdSet_UKeyEx>();
    CheckApduConvention<CmdSet_UKeyEx2>();
    CheckApduConvention<CmdSet_UKeyEx_LittleEndian>();
    CheckApduConvention<CmdSet_UartUKeyEx>();
}

TEST(CmdSet, ApduCasesOneAndTwoLayouts) {
    struct Row {
        // Has the shape Produce calls: output buffer and length in, return code out. This lets
        // sets of different classes share one table.
        std::function<uint32_t(uint8_t*, uint64_t*)> fn;
        const char* expected;
    };
    // The lambdas in the table capture these sets by reference, so the sets must be declared
    // before the table and composed before the loop runs it.
    CmdSet_UKey shortSet;
    CmdSet_UKeyEx ex;
    CmdSet_UKeyEx2 ex2;
    CmdSet_UKeyEx_LittleEndian le;
    shortSet.compose(0x00, 0xB0, 0x01, 0x02, 0x10);
    ex.compose(0x00, 0xB0, 0x01, 0x02, 0x1234);
    ex2.compose(0x00, 0xB0, 0x01, 0x02, 0x1234);
    le.compose(0x00, 0xB0, 0x01, 0x02, 0x1234);
    // One Le of 0x1234 shows how the layouts differ: UKeyEx writes a 00 and then 12 34, UKeyEx2
    // leaves that 00 out, and the little-endian set keeps the 00 but writes 34 12. The short set
    // has a single byte for Le, hence its smaller value 0x10.
    const Row rows[] = {
        {[&](uint8_t* o, uint64_t* l) { return shortSet.serialize(o, l); }, "00 B0 01 02 10"},
        {[&](uint8_t* o, uint64_t* l) { return ex.serialize(o, l); }, "00 B0 01 02 00 12 34"},
        {[&](uint8_t* o, uint64_t* l) { return ex2.serialize(o, l); }, "00 B0 01 02 12 34"},
        {[&](uint8_t* o, uint64_t* l) { return le.serialize(o, l); }, "00 B0 01 02 00 34 12"},
    };
    for (const Row& row : rows) {
        // Starts at a nonzero value so that the check for 0 proves the code was really stored.
        uint32_t rc = 1;
        EXPECT_EQ(ToHex(Produce(row.fn, &rc)), row.expected);
        EXPECT_EQ(rc, 0u);
    }
}

TEST(CmdSet, ApduKeepsUnusedMembersButIgnoresThem) {
    const uint8_t data[] = {9, 9};
    CmdSet_UKeyEx set;
    // Leaves a data pointer and a length of 2 behind for the next compose to find.
    set.compose(0x80, 0x10, 0x00, 0x00, data, 2);
    // The fifth argument alone is an Le, so this is a command without data. It sets a new case but
    // does not clear the data members.
    set.compose(0x80, 0xCA, 0x00, 0x00, static_cast<uint64_t>(0x20));
    // The same address comes back, so the set keeps the caller's pointer and not a copy. The array
    // has to stay alive until the command is serialised.
    EXPECT_EQ(set.m_data, data);
    EXPECT_EQ(set.m_lc, 2u);
    uint32_t rc = 1;
    // The case decides what is written: after the header come only 00 and the Le 00 20, with no
    // trace of the old two bytes.
    EXPECT_EQ(ToHex(Produce([&](uint8_t* o, uint64_t* l) { return set.serialize(o, l); }, &rc)),
              "80 CA 00 00 00 00 20");
}

// Lengths the field cannot carry are refused instead of being cut.
TEST(CmdSet, ApduLengthsBeyondTheirFieldAreRefused) {
    // Larger than any length composed below, so the pointer and length pairs stay inside real
    // memory.
    std::vector<uint8_t> big(70000, 0x11);
    uint64_t len = 0;

    CmdSet_UKey shortSet;
    // 255 is the most that a one-byte data length can state. The total is 4 header bytes, 1 length
    // byte and 255 data bytes, 260 in all.
    shortSet.compose(0, 0xD6, 0, 0, big.data(), 255);
    EXPECT_EQ(shortSet.serialize(nullptr, &len), 0u);
    EXPECT_EQ(len, 4u + 1 + 255);
    shortSet.compose(0, 0xD6, 0, 0, big.data(), 256);
    EXPECT_EQ(shortSet.serialize(nullptr, &len), DATA_LEN_ERROR);
    // Le reaches one further than the data length, because 256 is written as 00. So 257 is the
    // first Le refused, while 256 data bytes are already too many.
    shortSet.compose(0, 0xB0, 0, 0, static_cast<uint64_t>(257));
    EXPECT_EQ(shortSet.serialize(nullptr, &len), DATA_LEN_ERROR);

    CmdSet_UKeyEx ex;
    // The two-byte data length ends at 65535, and one byte more is refused.
    ex.compose(0, 0xD6, 0, 0, big.data(), 65535);
    EXPECT_EQ(ex.serialize(nullptr, &len), 0u);
    ex.compose(0, 0xD6, 0, 0, big.data(), 65536);
    EXPECT_EQ(ex.serialize(nullptr, &len), DATA_LEN_ERROR);
    // As in the short form, the largest Le is written as zeros: 65536 becomes 00 00, which with
    // the leading 00 gives the three zero bytes after the header.
    ex.compose(0, 0xB0, 0, 0, static_cast<uint64_t>(65536));
    EXPECT_EQ(ex.serialize(nullptr, &len), 0u);
    uint8_t out[8];
    // The 8 bytes of capacity become the 7 that were written, and the comparison below uses that
    // returned length.
    len = sizeof(out);
    EXPECT_EQ(ex.serialize(out, &len), 0u);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(out, out + len)), "00 B0 00 00 00 00 00");
    ex.compose(0, 0xB0, 0, 0, static_cast<uint64_t>(65537));
    EXPECT_EQ(ex.serialize(nullptr, &len), DATA_LEN_ERROR);
}

TEST(CmdSet, UKeyBinHoldsACopy) {
    uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    CmdSet_UKeyBin set;
    // A null pointer is refused only together with a nonzero length; null with length 0 is
    // accepted at the end of this test.
    EXPECT_EQ(set.compose(nullptr, 1), ARGUMENTBAD);
    EXPECT_EQ(set.compose(apdu, sizeof(apdu)), 0u);
    apdu[4] = 0x10;  // the set keeps its own copy
    uint64_t len = 0;
    // The length pointer is required even when no output is given, since the result of a query has
    // nowhere else to go.
    EXPECT_EQ(set.serialize(nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(set.serialize(nullptr, &len), 0u);
    EXPECT_EQ(len, 5u);
    uint8_t out[5];
    len = 4;
    EXPECT_EQ(set.serialize(out, &len), BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    len = 5;
    EXPECT_EQ(set.serialize(out, &len), 0u);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(out, out + 5)), "00 84 00 00 08");
    // Composing nothing succeeds and empties the set, so the five earlier bytes cannot be sent
    // again by mistake.
    EXPECT_EQ(set.compose(nullptr, 0), 0u);
    EXPECT_TRUE(set.m_bytes.empty());
}

// Wraps a compose call so that classes with different signatures fit one table. The text is
// printed on failure to name the row.
struct ComposeRow {
    const char* what;
    std::function<uint32_t()> compose;
    uint32_t expected;
};

TEST(CmdSet, ComposeRefusals) {
    static const uint8_t data[] = {1, 2, 3, 4, 5};
    CmdSet_SModule smodule;
    CmdSet_Morvek morvek;
    CmdSet_Simplest simplest;
    CmdSet_Reader reader;
    CmdSet_BinStream bin;
    CmdSet_PureBinStream pure;
    CmdSet_SModuleBin smbin;
    CmdSet_LockModuleBin lmbin;
    CmdSet_RAQTextCmd text;
    CmdSet_RAQBinCmd raqbin;
    CmdSet_MEV mev;
    CmdSet_LockModule lock;
    // SModule, Morvek, Simplest and Reader refuse a pointer and a length that disagree, in either
    // direction. BinStream is looser and takes a pointer with length 0 as empty input. MEV refuses
    // a payload length without a payload, yet accepts a data part length of 3 with a null part.
    const ComposeRow rows[] = {
        {"SModule data without length", [&] { return smodule.compose(1, data, 0); }, ARGUMENTBAD},
        {"SModule length without data", [&] { return smodule.compose(1, nullptr, 5); }, ARGUMENTBAD},
        {"SModule neither", [&] { return smodule.compose(1, nullptr, 0); }, 0},
        {"SModule both", [&] { return smodule.compose(1, data, 5); }, 0},
        {"Morvek data without length", [&] { return morvek.compose(1, data, 0); }, ARGUMENTBAD},
        {"Morvek length without data", [&] { return morvek.compose(1, nullptr, 2); }, ARGUMENTBAD},
        {"Simplest data without length", [&] { return simplest.compose(1, data, 0); }, ARGUMENTBAD},
        {"Simplest length without data", [&] { return simplest.compose(1, nullptr, 2); }, ARGUMENTBAD},
        {"Reader data without length", [&] { return reader.compose(1, 2, 3, data, 0); }, ARGUMENTBAD},
        {"Reader length without data", [&] { return reader.compose(1, 2, 3, nullptr, 1); }, ARGUMENTBAD},
        {"BinStream pointer, length 0", [&] { return bin.compose(data, 0); }, 0},
        {"BinStream null, length 1", [&] { return bin.compose(nullptr, 1); }, ARGUMENTBAD},
        {"PureBinStream null, length 1", [&] { return pure.compose(nullptr, 1); }, ARGUMENTBAD},
        {"SModuleBin null, length 1", [&] { return smbin.compose(nullptr, 1); }, ARGUMENTBAD},
        {"LockModuleBin null, length 1", [&] { return lmbin.compose(nullptr, 1); }, ARGUMENTBAD},
        {"RAQTextCmd null, length 1", [&] { return text.compose(nullptr, 1); }, ARGUMENTBAD},
        {"RAQBinCmd null, length 1", [&] { return raqbin.compose(nullptr, 1); }, ARGUMENTBAD},
        {"MEV payload length without payload", [&] { return mev.compose(0x20, nullptr, 0, nullptr, 4); },
         ARGUMENTBAD},
        {"MEV block data part left to the protocol", [&] { return mev.compose(0x20, nullptr, 3, nullptr, 0); }, 0},
        {"LockModule null address", [&] { return lock.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, nullptr, 1,
                                                                        nullptr, 0); },
         ARGUMENTBAD},
    };
    // The compose calls run here, in table order, on sets shared between rows, so a row must not
    // count on a fresh set.
    for (const ComposeRow& row : rows) EXPECT_EQ(row.compose(), row.expected) << row.what;
}

TEST(CmdSet, RefusedComposeLeavesTheSetUnchanged) {
    static const uint8_t data[] = {7, 8};
    CmdSet_SModule set;
    ASSERT_EQ(set.compose(0x0D, data, 2), 0u);
    // Command and length both differ from the first compose, so a refusal that had already stored
    // one of them would show below.
    EXPECT_EQ(set.compose(0x22, nullptr, 9), ARGUMENTBAD);
    EXPECT_EQ(set.m_cmd, 0x0D);
    EXPECT_EQ(set.m_data, data);
    EXPECT_EQ(set.m_dataLen, 2u);

    CmdSet_LockModule lock;
    const uint8_t address[] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(lock.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, address, 0x33, data, 2), 0u);
    // Package type, code and data all differ from the accepted package, and the null address alone
    // causes the refusal.
    EXPECT_EQ(lock.compose_package(CmdSet_LockModule::PACKAGE_DATA, nullptr, 0x01, nullptr, 0), ARGUMENTBAD);
    EXPECT_EQ(lock.m_packageType, CmdSet_LockModule::PACKAGE_COMMAND);
    EXPECT_EQ(lock.m_code, 0x33);
    EXPECT_EQ(lock.m_bytes.size(), 2u);
}

TEST(CmdSet, SimplestModesAndLimits) {
    CmdSet_Simplest set;
    EXPECT_EQ(set.m_cmd, 0);
    EXPECT_EQ(set.m_status, 0);
    // The uint16_t argument picks the value form. The value is kept in m_dataLen, so that member
    // is a byte count only when the mode is not kModeValue.
    set.compose(0x91, static_cast<uint16_t>(0x1234));
    EXPECT_EQ(set.m_mode, CmdSet_Simplest::kModeValue);
    EXPECT_EQ(set.m_dataLen, 0x1234u);
    // One byte more than the two-byte length field can state. The limit shows up in serializeBody,
    // so a compose call alone does not reveal it.
    std::vector<uint8_t> big(0x10000, 0);
    set.compose(0xA1, big.data(), big.size());
    uint64_t len = 0;
    EXPECT_EQ(set.serializeBody(nullptr, &len), DATA_LEN_ERROR);
    set.compose(0xA1, big.data(), 0xFFFF);
    EXPECT_EQ(set.serializeBody(nullptr, &len), 0u);
    // One opcode byte and two length bytes precede the 65535 data bytes.
    EXPECT_EQ(len, 3u + 0xFFFF);
    len = 10;
    uint8_t out[10];
    EXPECT_EQ(set.serializeBody(out, &len), BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10u);
}

TEST(CmdSet, ReaderBodyWithDataAndItsLimit) {
    static const uint8_t data[] = {0xDE, 0xAD};
    CmdSet_Reader set;
    EXPECT_EQ(set.m_sw, 0);
    set.compose(0x30, 0x02, 0x07, data, 2);
    uint32_t rc = 1;
    // The body is a fixed 80, the three composed bytes, a one-byte data length and then the data.
    EXPECT_EQ(ToHex(Produce([&](uint8_t* o, uint64_t* l) { return set.serializeBody(o, l); }, &rc)),
              "80 30 02 07 02 DE AD");
    // 256 is the first size that the single length byte cannot hold.
    std::vector<uint8_t> big(256, 1);
    set.compose(0x30, 0x02, 0x07, big.data(), big.size());
    uint64_t len = 0;
    EXPECT_EQ(set.serializeBody(nullptr, &len), DATA_LEN_ERROR);
}

TEST(CmdSet, MevCommandBlock) {
    static const uint8_t part[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
    struct Row {
        uint64_t partLen;
        const uint8_t* payload;
        uint64_t payloadLen;
        uint32_t rc;
        const char* body;
    };
    // A data part is either absent or filled with zeros to 14 bytes, so 2 bytes become 01 02 and
    // twelve zeros. The payload follows unpadded, directly after FC 20 when there is no part. A
    // part of 15 bytes does not fit and yields no body.
    const Row rows[] = {
        {0, nullptr, 0, 0, "FC 20"},
        {2, nullptr, 0, 0, "FC 20 01 02 00 00 00 00 00 00 00 00 00 00 00 00"},
        {14, nullptr, 0, 0, "FC 20 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"},
        {15, nullptr, 0, DATA_LEN_ERROR, ""},
        {0, payload, 3, 0, "FC 20 AA BB CC"},
        {1, payload, 3, 0, "FC 20 01 00 00 00 00 00 00 00 00 00 00 00 00 00 AA BB CC"},
    };
    for (const Row& row : rows) {
        CmdSet_MEV set;
        // compose accepts the 15-byte part too; the limit is enforced by serializeBody, where the
        // row's code is checked.
        ASSERT_EQ(set.compose(0x20, row.partLen ? part : nullptr, row.partLen, row.payload, row.payloadLen), 0u);
        uint32_t rc = 1;
        const std::vector<uint8_t> body =
            Produce([&](uint8_t* o, uint64_t* l) { return set.serializeBody(o, l); }, &rc);
        EXPECT_EQ(rc, row.rc) << row.partLen;
        EXPECT_EQ(ToHex(body), row.body) << row.partLen;
    }
}

TEST(CmdSet, LockModulePackages) {
    struct Row {
        CmdSet_LockModule::_PackageType type;
        uint8_t id;
        const char* payload;
    };
    static const uint8_t data[] = {0x10, 0x20};
    const uint8_t address[] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The code 33 leads the payload only in command and acknowledge packages. The two data
    // packages carry the bare bytes, so the code given to compose_package is dropped there.
    const Row rows[] = {
        {CmdSet_LockModule::PACKAGE_COMMAND, 0x01, "33 10 20"},
        {CmdSet_LockModule::PACKAGE_DATA, 0x02, "10 20"},
        {CmdSet_LockModule::PACKAGE_END_OF_DATA, 0x08, "10 20"},
        {CmdSet_LockModule::PACKAGE_ACKNOWLEDGE, 0x07, "33 10 20"},
    };
    for (const Row& row : rows) {
        CmdSet_LockModule set;
        ASSERT_EQ(set.compose_package(row.type, address, 0x33, data, 2), 0u);
        uint8_t id = 0;
        // Both lookups are checked against the same row, so type to id and id to type must stay
        // inverse to one another.
        EXPECT_EQ(CmdSet_LockModule::packageIdOf(row.type, &id), 0u);
        EXPECT_EQ(id, row.id);
        CmdSet_LockModule::_PackageType back{};
        EXPECT_EQ(CmdSet_LockModule::packageTypeOf(row.id, &back), 0u);
        EXPECT_EQ(back, row.type);
        uint32_t rc = 1;
        EXPECT_EQ(ToHex(Produce([&](uint8_t* o, uint64_t* l) { return set.serializePayload(o, l); }, &rc)),
                  row.payload);
    }
    CmdSet_LockModule other;
    // 5 maps to no package, and this shows when the payload is serialised.
    other.compose_package(static_cast<CmdSet_LockModule::_PackageType>(5), address, 0, nullptr, 0);
    uint64_t len = 0;
    EXPECT_EQ(other.serializePayload(nullptr, &len), NOT_SUPPORTED);
    // An unknown id is reported as such even though the output pointer is null.
    EXPECT_EQ(CmdSet_LockModule::packageTypeOf(0x03, nullptr), NOT_SUPPORTED);
}

}  // namespace
