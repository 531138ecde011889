/*
 * Checks the named locks behind the CommUtil_Mutex calls, as seen through their opaque handles and
 * return codes. Init with a name that is already in use returns the same handle and adds a
 * reference, and the last Destroy removes the lock. The tests cover that counting, also when two
 * threads create the same name at once, then recursion, ownership by the locking thread, mutual
 * exclusion and refused arguments. Names are shared across the process, so tests take a fresh one
 * from uniqueName to avoid meeting each other's locks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

// One counter serves every base, so the number grows with each call: "shared_0" may be followed by
// "held_1". It is atomic, so calls from several threads would still get different names.
std::string uniqueName(const char* base) {
    static std::atomic<int> counter{0};
    return std::string(base) + "_" + std::to_string(counter++);
}

TEST(CommMutex, SameNameSharesOneLockUntilTheLastDestroy) {
    const std::string name = uniqueName("shared");
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init(name.c_str(), &first), UTIL_OK);
    ASSERT_EQ(CommUtil_Mutex_Init(name.c_str(), &second), UTIL_OK);
    EXPECT_EQ(first, second);

    ASSERT_EQ(CommUtil_Mutex_Destroy(first), UTIL_OK);
    // The other creator's reference keeps the lock usable.
    EXPECT_EQ(CommUtil_Mutex_Lock(second), UTIL_OK);
    EXPECT_EQ(CommUtil_Mutex_Unlock(second), UTIL_OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(second), UTIL_OK);
    // Freed: a further destroy of the stale handle is refused.
    EXPECT_EQ(CommUtil_Mutex_Destroy(second), UTIL_ARGUMENTBAD);
}

// A refused Destroy must keep the reference as well as the lock. The thread then holds it twice,
// needs two unlocks, and the final Destroy succeeds only because nothing was given up before.
TEST(CommMutex, DestroyOfAHeldLockFailsAndLeavesItUsable) {
    const std::string name = uniqueName("held");
    void* handle = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init(name.c_str(), &handle), UTIL_OK);
    ASSERT_EQ(CommUtil_Mutex_Lock(handle), UTIL_OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(handle), UTIL_MUTEX_DESTROY_FAIL);
    // Still registered: recursion and unlocking work as before.
    EXPECT_EQ(CommUtil_Mutex_Lock(handle), UTIL_OK);
    EXPECT_EQ(CommUtil_Mutex_Unlock(handle), UTIL_OK);
    EXPECT_EQ(CommUtil_Mutex_Unlock(handle), UTIL_OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(handle), UTIL_OK);
}

// Both threads look up a name that does not exist yet. If each made its own lock the handles would
// differ, and if one reference were lost the first Destroy would already free the lock. Many
// rounds raise the chance of hitting the overlap.
TEST(CommMutex, RacingCreatorsEndWithOneLockOfTwoReferences) {
    for (int round = 0; round < 200; ++round) {
        const std::string name = uniqueName("race");
        void* handles[2] = {nullptr, nullptr};
        uint32_t results[2] = {1, 1};
        std::atomic<bool> go{false};
        auto creator = [&](int i) {
            // Spinning on the flag holds both threads at the same point, so their Init calls start
            // close together instead of one thread finishing first.
            while (!go.load()) {
            }
            results[i] = CommUtil_Mutex_Init(name.c_str(), &handles[i]);
        };
        std::thread a(creator, 0);
        std::thread b(creator, 1);
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(results[0], UTIL_OK);
        ASSERT_EQ(results[1], UTIL_OK);
        ASSERT_EQ(handles[0], handles[1]) << "round " << round;
        // Two references: the first destroy keeps it, the second frees it.
        ASSERT_EQ(CommUtil_Mutex_Destroy(handles[0]), UTIL_OK);
        ASSERT_EQ(CommUtil_Mutex_Lock(handles[1]), UTIL_OK);
        ASSERT_EQ(CommUtil_Mutex_Unlock(handles[1]), UTIL_OK);
        ASSERT_EQ(CommUtil_Mutex_Destroy(handles[1]), UTIL_OK);
        ASSERT_EQ(CommUtil_Mutex_Destroy(handles[1]), UTIL_ARGUMENTBAD);
    }
}

TEST(CommMutex, RecursiveAndOwnedByTheLockingThread) {
    const std::string name = uniqueName("recursive");
    void* handle = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init(name.c_str(), &handle), UTIL_OK);
    ASSERT_EQ(CommUtil_Mutex_Lock(handle), UTIL_OK);
    ASSERT_EQ(CommUtil_Mutex_Lock(handle), UTIL_OK);

    uint32_t otherUnlock = 0;
    // The lock is held twice by the main thread at this point. The join makes the result readable
    // here without a further lock.
    std::thread other([&] { otherUnlock = CommUtil_Mutex_Unlock(handle); });
    other.join();
    EXPECT_EQ(otherUnlock, UTIL_MUTEX_UNLOCK_FAIL);

    EXPECT_EQ(CommUtil_Mutex_Unlock(handle), UTIL_OK);
    EXPECT_EQ(CommUtil_Mutex_Unlock(handle), UTIL_OK);
    // Two locks were matched by two unlocks, so the third finds no owner and is refused.
    EXPECT_EQ(CommUtil_Mutex_Unlock(handle), UTIL_MUTEX_UNLOCK_FAIL);

    // Once released another thread can take it.
    uint32_t otherLock = 1;
    std::thread taker([&] {
        otherLock = CommUtil_Mutex_Lock(handle);
        CommUtil_Mutex_Unlock(handle);
    });
    taker.join();
    EXPECT_EQ(otherLock, UTIL_OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(handle), UTIL_OK);
}

// A name of 4095 characters is the longest accepted and 4096 is refused. Null names, handles and
// output pointers give the same argument error.
TEST(CommMutex, NameLengthEdgeAndNullArguments) {
    std::string longest(4095, 'n');
    longest += uniqueName("");  // keeps the test's own name unique
    longest.resize(4095);
    void* handle = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init(longest.c_str(), &handle), UTIL_OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(handle), UTIL_OK);

    const std::string tooLong(4096, 'n');
    // A marker value that is compared but not dereferenced; it shows that a refused Init leaves
    // the output pointer alone.
    void* untouched = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CommUtil_Mutex_Init(tooLong.c_str(), &untouched), UTIL_ARGUMENTBAD);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1));

    EXPECT_EQ(CommUtil_Mutex_Init(nullptr, &handle), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Mutex_Init("x", nullptr), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Mutex_Lock(nullptr), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Mutex_Unlock(nullptr), UTIL_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Mutex_Destroy(nullptr), UTIL_ARGUMENTBAD);
}

TEST(CommMutex, LockedNameExcludesOtherThreads) {
    const std::string name = uniqueName("exclusive");
    void* handle = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init(name.c_str(), &handle), UTIL_OK);
    // A plain int on purpose: only the named lock orders the increments, so a lock that failed to
    // exclude could lose some and end below 2 x 10000 = 20000.
    int counter = 0;
    auto worker = [&] {
        void* mine = nullptr;
        // Each worker takes its own reference by name, while the outer handle keeps the lock alive
        // whichever worker finishes first.
        ASSERT_EQ(CommUtil_Mutex_Init(name.c_str(), &mine), UTIL_OK);
        for (int i = 0; i < 10000; ++i) {
            CommUtil_Mutex_Lock(mine);
            ++counter;
            CommUtil_Mutex_Unlock(mine);
        }
        CommUtil_Mutex_Destroy(mine);
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
    EXPECT_EQ(CommUtil_Mutex_Destroy(handle), UTIL_OK);
}

}  // namespace
