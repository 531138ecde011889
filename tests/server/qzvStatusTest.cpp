// The codes and messages of the three status signals for every library code
// the workers report.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qzv_status.h"

namespace {

// Checks how library codes turn into the status signals of enrolment, verification and reset. Each
// table row pairs one code with the expected signal, and one shared helper compares the two. The
// three mappings differ, so a code's row holds for its own table only: 0x80000003 gives signal
// code 4 for enrolment and verification but 3 for reset. Enrolment progress has its own test, as
// its message is built from a second argument.
struct statusCase {
    uint32_t code;
    bool emit;
    int32_t signalCode;
    const char* msg;
};

void expectStatus(const qzvStatusSignal& got, const statusCase& want) {
    // The tables run through the same expectations in a loop, so the trace is what tells which row
    // failed.
    SCOPED_TRACE(testing::Message() << "library code 0x" << std::hex << want.code);
    EXPECT_EQ(got.emit, want.emit);
    // A row with emit false, such as 0x8000001F in enrolment, has only filler in its last two
    // columns.
    if (!want.emit) return;
    EXPECT_EQ(got.code, want.signalCode);
    EXPECT_EQ(got.msg, want.msg);
}

TEST(qzvStatusTest, EnrolmentCodes) {
    const statusCase cases[] = {
        {0x00000000, true, 0, ""},
        {0x80000003, true, 4, ""},
        {0x8000001F, false, 0, ""},
        {0x80000020, true, 3, "{\"subcode\": 5}"},
        {0x80000022, true, 3, "{\"subcode\": 2}"},
        {0x80000023, true, 3, "{\"subcode\": 3}"},
        {0x8000005E, true, 3, "{\"subcode\": 5}"},
        {0x8000005F, true, 3, "{\"subcode\": 3}"},
        {0x80000025, true, 1, "{\"subcode\": 4}"},
        {0x80000029, true, 1, "{\"subcode\": 3}"},
        {0x80000044, true, 1, "{\"subcode\": 2}"},
        // Everything else is a failure of its own kind.
        {0x80000001, true, 1, "{\"subcode\": 1}"},
        {0x8000001E, true, 1, "{\"subcode\": 1}"},
        {0x80000021, true, 1, "{\"subcode\": 1}"},
        {0x8000002C, true, 1, "{\"subcode\": 1}"},
        {0x12345678, true, 1, "{\"subcode\": 1}"},
    };
    // No expected message contains 55, so a row fails if the extra argument leaks into a code
    // other than progress.
    for (const statusCase& c : cases) expectStatus(qzvEnrollStatus(c.code, 55), c);
}

TEST(qzvStatusTest, EnrolmentProgressIsTheExtraArgument) {
    // Zero is included because it must still be sent, as {"progress": 0}, and not be taken for a
    // missing value.
    for (uintptr_t percent : {uintptr_t{0}, uintptr_t{14}, uintptr_t{28}, uintptr_t{100}}) {
        qzvStatusSignal got = qzvEnrollStatus(0x80000024, percent);
        EXPECT_TRUE(got.emit);
        EXPECT_EQ(got.code, 2);
        EXPECT_EQ(got.msg, "{\"progress\": " + std::to_string(percent) + "}");
    }
}

TEST(qzvStatusTest, VerificationCodes) {
    const statusCase cases[] = {
        {0x00000000, true, 0, ""},
        {0x8000001E, true, 1, ""},
        {0x8000001F, true, 3, "{\"subcode\": 1}"},
        {0x80000022, true, 3, "{\"subcode\": 1}"},
        {0x80000020, true, 3, "{\"subcode\": 2}"},
        {0x80000023, true, 3, "{\"subcode\": 2}"},
        {0x8000005E, true, 3, "{\"subcode\": 2}"},
        {0x80000003, true, 4, ""},
        // Not in the table, although the verification goes on after it.
        {0x80000021, true, 2, "{\"subcode\": 1}"},
        {0x8000001A, true, 2, "{\"subcode\": 1}"},
        {0x80000029, true, 2, "{\"subcode\": 1}"},
        {0x80000034, true, 2, "{\"subcode\": 1}"},
        {0x80000024, true, 2, "{\"subcode\": 1}"},
    };
    for (const statusCase& c : cases) expectStatus(qzvVerifyStatus(c.code), c);
}

TEST(qzvStatusTest, ResetCodes) {
    const statusCase cases[] = {
        {0x00000000, true, 0, ""},
        {0x80000003, true, 3, ""},
        {0x80000001, true, 1, "{\"subcode\": 1}"},
        {0x8000004E, true, 1, "{\"subcode\": 1}"},
    };
    for (const statusCase& c : cases) expectStatus(qzvResetStatus(c.code), c);
}

TEST(qzvStatusTest, CallbacksWithoutAnExportedObjectReturnOne) {
    EXPECT_EQ(finger_enroll_callback(0, "alice", nullptr), 1);
    // Enrolment emits nothing for this code, yet the return value is still 1. The cast is there
    // because the literal exceeds the int32_t maximum, 0x7FFFFFFF.
    EXPECT_EQ(finger_enroll_callback(static_cast<int32_t>(0x8000001F), "alice", nullptr), 1);
    EXPECT_EQ(finger_verify_callback(0, "alice", nullptr), 1);
    EXPECT_EQ(finger_reset_callback(0, "", nullptr), 1);
}

}  // namespace
