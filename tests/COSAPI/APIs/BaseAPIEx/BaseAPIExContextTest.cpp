// The settings copies of the exchange base.
#include <gtest/gtest.h>

#include <cstring>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "COSCommon.h"

namespace {

// The literal values are all non-zero and mostly distinct, so a field that a copy skips or fails
// to clear shows up in the comparisons.
_cosDeviceContext SampleSettings() {
    // Static because the returned record keeps a pointer to it, which must outlive this function.
    static uint64_t idleMs = 2500;
    _cosDeviceContext ctx{};
    ctx.mode = 2;
    ctx.operation = kDevCtxOpSelectiveSuspend;
    ctx.operationParam = &idleMs;
    ctx.reservedByte1 = 0x11;
    ctx.serialSettings = {57600, 1, 3, 2, 1};
    ctx.timeoutValid = 1;
    ctx.timeout = 30000;
    ctx.reservedByte2 = 0x22;
    ctx.lunValid = 1;
    ctx.lun = 3;
    return ctx;
}

// Compares member by member, since padding bytes in the structure have no defined value to check.
void ExpectAllZero(const _cosDeviceContext& ctx) {
    EXPECT_EQ(ctx.mode, 0u);
    EXPECT_EQ(ctx.operation, 0u);
    EXPECT_EQ(ctx.operationParam, nullptr);
    EXPECT_EQ(ctx.reservedByte1, 0);
    EXPECT_EQ(ctx.serialSettings.baudRate, 0u);
    EXPECT_EQ(ctx.serialSettings.flowControl, 0);
    EXPECT_EQ(ctx.serialSettings.dataBits, 0);
    EXPECT_EQ(ctx.serialSettings.parity, 0);
    EXPECT_EQ(ctx.serialSettings.stopBits, 0);
    EXPECT_EQ(ctx.timeoutValid, 0);
    EXPECT_EQ(ctx.timeout, 0u);
    EXPECT_EQ(ctx.reservedByte2, 0);
    EXPECT_EQ(ctx.lunValid, 0);
    EXPECT_EQ(ctx.lun, 0u);
}

// operationParam is compared as an address: a copy is expected to share the caller's parameter,
// not to duplicate what it points to.
void ExpectSameFields(const _cosDeviceContext& a, const _cosDeviceContext& b) {
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.operation, b.operation);
    EXPECT_EQ(a.operationParam, b.operationParam);
    EXPECT_EQ(a.reservedByte1, b.reservedByte1);
    EXPECT_EQ(a.serialSettings.baudRate, b.serialSettings.baudRate);
    EXPECT_EQ(a.serialSettings.flowControl, b.serialSettings.flowControl);
    EXPECT_EQ(a.serialSettings.dataBits, b.serialSettings.dataBits);
    EXPECT_EQ(a.serialSettings.parity, b.serialSettings.parity);
    EXPECT_EQ(a.serialSettings.stopBits, b.serialSettings.stopBits);
    EXPECT_EQ(a.timeoutValid, b.timeoutValid);
    EXPECT_EQ(a.timeout, b.timeout);
    EXPECT_EQ(a.reservedByte2, b.reservedByte2);
    EXPECT_EQ(a.lunValid, b.lunValid);
    EXPECT_EQ(a.lun, b.lun);
}

using CopyFn = uint32_t (*)(const _cosDeviceContext*, _cosDeviceContext*);
// Both functions must meet the same contract, so each test below loops over this table.
const CopyFn kCopies[] = {&BaseAPIEx::init_devctx, &BaseAPIEx::init_cosctx};

TEST(BaseAPIExContext, NullSourceGivesAllZero) {
    for (CopyFn copy : kCopies) {
        // Starts filled, so the zeros found afterwards can only come from the call.
        _cosDeviceContext out = SampleSettings();
        EXPECT_EQ(copy(nullptr, &out), 0u);
        ExpectAllZero(out);
    }
}

// A null destination is refused whether or not there is a source; the source must come through
// unchanged.
TEST(BaseAPIExContext, NullDestinationIsRefused) {
    for (CopyFn copy : kCopies) {
        const _cosDeviceContext src = SampleSettings();
        _cosDeviceContext before = src;
        EXPECT_EQ(copy(&src, nullptr), ARGUMENTBAD);
        EXPECT_EQ(copy(nullptr, nullptr), ARGUMENTBAD);
        ExpectSameFields(src, before);
    }
}

TEST(BaseAPIExContext, CopyIsCompleteAndIndependent) {
    for (CopyFn copy : kCopies) {
        const _cosDeviceContext original = SampleSettings();
        _cosDeviceContext caller = original;
        _cosDeviceContext out{};
        EXPECT_EQ(copy(&caller, &out), 0u);
        ExpectSameFields(out, original);
        // Changing the copy must leave the caller's record alone. `original` is a third record
        // that the function never sees, so it serves as the reference for both comparisons.
        out.mode = 1;
        out.timeout = 5;
        out.serialSettings.baudRate = 9600;
        out.lun = 0;
        ExpectSameFields(caller, original);
    }
}

}  // namespace
