/*
 * Checks the thread, sleep, clock and id helpers. The thread tests start runBody on a Body that
 * both sides share, wait for started, set release, and then require that Join or Terminate comes
 * back only after returned is set.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

// Flags through which test and thread talk. They are atomic because both sides use them without a
// lock. The object lives on the test's stack, so the thread has to end before the test does.
struct Body {
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    std::atomic<pid_t> tid{0};
};

// Stores tid before started, so a test that has seen started can rely on the id.
int runBody(void* argument) {
    auto* body = static_cast<Body*>(argument);
    body->tid = CommUtil_GetTID();
    body->started = true;
    while (!body->release.load()) CommUtil_Sleep(1);
    CommUtil_Sleep(20);  // the caller must wait out this tail too
    body->returned = true;
    return 0;
}

TEST(CommThread, JoinWaitsForTheBody) {
    Body body;
    void* handle = nullptr;
    ASSERT_EQ(CommUtil_Thread_Create(runBody, &body, &handle), UTIL_OK);
    ASSERT_NE(handle, nullptr);
    while (!body.started.load()) CommUtil_Sleep(1);
    EXPECT_NE(body.tid.load(), CommUtil_GetTID());
    body.release = true;
    EXPECT_EQ(CommUtil_Thread_Join(handle), UTIL_OK);
    EXPECT_TRUE(body.returned.load());
}

TEST(CommThread, TerminateReturnsOnlyAfterTheBodyReturned) {
    Body body;
    void* handle = nullptr;
    ASSERT_EQ(CommUtil_Thread_Create(runBody, &body, &handle), UTIL_OK);
    while (!body.started.load()) CommUtil_Sleep(1);
    // Release comes before Terminate, since runBody loops until it is set and Terminate waits for
    // it.
    body.release = true;
    EXPECT_EQ(CommUtil_Thread_Terminate(handle), UTIL_OK);
    EXPECT_TRUE(body.returned.load());
}

TEST(CommThread, BadArguments) {
    void* handle = nullptr;
    Body body;
    EXPECT_EQ(CommUtil_Thread_Create(nullptr, &body, &handle), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Thread_Create(runBody, &body, nullptr), UTIL_ARGUMENTBAD);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(CommUtil_Thread_Join(nullptr), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Thread_Terminate(nullptr), UTIL_ARGUMENTBAD);
}

TEST(CommTime, SleepAndTickCount) {
    const uint64_t before = CommUtil_GetTickCount();
    EXPECT_EQ(CommUtil_Sleep(30), UTIL_OK);
    const uint64_t after = CommUtil_GetTickCount();
    // Allows one millisecond less than the 30 requested.
    EXPECT_GE(after - before, 29u);
    // Milliseconds since the epoch: later than 2020-01-01.
    EXPECT_GT(before, 1577836800000ull);
    EXPECT_EQ(CommUtil_GetPID(), getpid());
    EXPECT_EQ(CommUtil_GetTID(), getpid());  // the main thread's id is the process id
}

}  // namespace
