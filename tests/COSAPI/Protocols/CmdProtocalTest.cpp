// The protocol root: dispatch on the set's type name and the base slots.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "COSCommon.h"
#include "Protocols/CmdProtocal.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKeyEx.h"

namespace {

// A protocol that accepts two kinds and records which routine ran.
class TwoKindProtocal : public CmdProtocal {
public:
    // Kind indices in the order of the calls, so the tests can check both the routine chosen and
    // the sequence.
    std::vector<size_t> wrapped;
    std::vector<size_t> unwrapped;

protected:
    // The span refers to a static array and so stays valid after the return.
    std::span<const char* const> acceptedKinds() const override { return kKinds; }
    uint32_t wrapKind(size_t kind, const CmdCryptParam*, ProtocalParam*, const CmdSet&, uint8_t*,
                      uint64_t*) override {
        // Only the index is recorded and the output is left alone, so a changed buffer or length
        // would come from the base class.
        wrapped.push_back(kind);
        return OK;
    }
    uint32_t unwrapKind(size_t kind, const CmdCryptParam*, ProtocalParam*, const uint8_t*, uint64_t,
                        CmdSet&) override {
        unwrapped.push_back(kind);
        return OK;
    }

private:
    // The position of a name is the kind number the routines receive: 0 for CMDSET_SMODULE, 1 for
    // CMDSET_BINSTREAM. Reordering the array changes the numbers the tests expect.
    static constexpr std::array<const char*, 2> kKinds{"CMDSET_SMODULE", "CMDSET_BINSTREAM"};
};

TEST(CmdProtocal, DispatchesOnTheExactTypeName) {
    TwoKindProtocal protocal;
    CmdSet_SModule smodule;
    CmdSet_BinStream bin;
    uint8_t out[4];
    uint64_t len = sizeof(out);
    const uint8_t in[4] = {};
    EXPECT_EQ(protocal.wrapCmd(nullptr, nullptr, &bin, out, &len), 0u);
    EXPECT_EQ(protocal.wrapCmd(nullptr, nullptr, &smodule, out, &len), 0u);
    EXPECT_EQ(protocal.unwrapCmd(nullptr, nullptr, in, 4, &bin), 0u);
    // The byte stream was wrapped first and has index 1, then the module set with index 0.
    EXPECT_EQ(protocal.wrapped, (std::vector<size_t>{1, 0}));
    EXPECT_EQ(protocal.unwrapped, (std::vector<size_t>{1}));
}

TEST(CmdProtocal, ForeignKindsAreUnsupportedAndUntouched) {
    TwoKindProtocal protocal;
    // "CMDSET_SMODULEBIN" starts with an accepted name: only exact equality counts.
    CmdSet_SModuleBin smbin;
    CmdSet_UKeyEx apdu;
    // A fill pattern that makes a stray write visible; a refused set must leave the buffer and the
    // length as they were.
    uint8_t out[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    uint64_t len = sizeof(out);
    const uint8_t in[4] = {};
    EXPECT_EQ(protocal.wrapCmd(nullptr, nullptr, &smbin, out, &len), CMDSET_UNSUPPORTED);
    EXPECT_EQ(protocal.wrapCmd(nullptr, nullptr, &apdu, out, &len), CMDSET_UNSUPPORTED);
    EXPECT_EQ(protocal.unwrapCmd(nullptr, nullptr, in, 4, &smbin), CMDSET_UNSUPPORTED);
    EXPECT_EQ(protocal.unwrapCmd(nullptr, nullptr, in, 4, &apdu), CMDSET_UNSUPPORTED);
    EXPECT_EQ(len, sizeof(out));
    for (uint8_t b : out) EXPECT_EQ(b, 0xA5);
    EXPECT_TRUE(protocal.wrapped.empty());
    EXPECT_TRUE(protocal.unwrapped.empty());
}

TEST(CmdProtocal, NullSetsAndBaseSlots) {
    TwoKindProtocal protocal;
    uint64_t len = 0;
    // A null set has no type name to dispatch on and is refused as an argument, not as an
    // unsupported kind.
    EXPECT_EQ(protocal.wrapCmd(nullptr, nullptr, nullptr, nullptr, &len), ARGUMENTBAD);
    EXPECT_EQ(protocal.unwrapCmd(nullptr, nullptr, nullptr, 0, nullptr), ARGUMENTBAD);
    // The derived class overrides none of these slots, so the base answers. A protocol with sync
    // bytes has to supply its own.
    EXPECT_EQ(protocal.getSyncByteLen(&len), NOT_SUPPORTED);
    const uint8_t sync[2] = {0xEF, 0x01};
    EXPECT_EQ(protocal.checkSyncBytes(sync, 2), NOT_SUPPORTED);
    EXPECT_EQ(protocal.checkSyncByte(0xEF, 0), NOT_SUPPORTED);
    EXPECT_TRUE(protocal.getName().empty());
}

}  // namespace
