// The lock and request-flag protocol of the fingerprint device between the
// bus thread (this test's thread) and a polling worker (the stand-in): every
// request is served while the worker polls, a stop or a claim ends the
// capture with DEV_OP_CANCEL, and nothing blocks for good.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "COSCommon.h"
#include "devices/fingerDevice.h"
#include "standInWorker.h"
#include "support/hangGuard.h"

namespace {

_COSAPI_ENUM_ELEMENT element(const std::string& name) {
    _COSAPI_ENUM_ELEMENT e = {};
    e.cosType = 202;
    std::strncpy(e.devName, name.c_str(), sizeof(e.devName) - 1);
    return e;
}

class fingerDeviceLocks : public ::testing::Test {
protected:
    _COSAPI_ENUM_ELEMENT m_element = element(std::string("locks-") +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fingerDevice m_device{&m_element};
    hangGuard m_guard{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(fingerDeviceLocks, StopWithoutCaptureSucceedsAndLeavesTheCaptureFlagDown) {
    EXPECT_EQ(m_device.stopEnroll(":1.5"), 0u);
    EXPECT_EQ(m_device.stopVerify(":1.5"), 0u);
    EXPECT_EQ(m_device.stopEnroll(nullptr), 0u);
    EXPECT_FALSE(m_device.isCapturing());
}

TEST_F(fingerDeviceLocks, StopDuringPollingEndsTheCaptureOnceAndReturnsAfterTheReport) {
    standInWorker worker(m_device, 1);
    worker.start();
    worker.waitCycles(2);
    EXPECT_EQ(m_device.stopEnroll(":1.5"), 0u);
    EXPECT_TRUE(worker.reported()) << "the stop returned before the worker's final report";
    EXPECT_EQ(worker.result(), DEV_OP_CANCEL);
    EXPECT_FALSE(m_device.isCapturing());
    worker.join();
    EXPECT_TRUE(worker.closed());
}

TEST_F(fingerDeviceLocks, VerificationStopEndsTheCaptureToo) {
    standInWorker worker(m_device, 1);
    worker.start();
    EXPECT_EQ(m_device.stopVerify(":1.5"), 0u);
    EXPECT_TRUE(worker.reported());
    EXPECT_EQ(worker.result(), DEV_OP_CANCEL);
}

// The claim takes the operation mutex, which the worker holds once while it
// polls and twice in the check before an enrolment.
class fingerDeviceClaimDepth : public fingerDeviceLocks, public ::testing::WithParamInterface<size_t> {};

TEST_P(fingerDeviceClaimDepth, ClaimDuringPollingCompletesAndCancelsTheCapture) {
    standInWorker worker(m_device, GetParam());
    worker.start();
    worker.waitCycles(2);
    EXPECT_EQ(m_device.claim(":1.5"), 0u);
    ASSERT_NE(m_device.claimer(), nullptr);
    EXPECT_STREQ(m_device.claimer(), ":1.5");
    worker.join();
    EXPECT_EQ(worker.result(), DEV_OP_CANCEL);
    EXPECT_TRUE(worker.closed());
    // The operation mutex is free again: a claim takes it at once.
    EXPECT_EQ(m_device.claim(":1.5"), 0u);
}

INSTANTIATE_TEST_SUITE_P(HoldCounts, fingerDeviceClaimDepth, ::testing::Values(1u, 2u));

TEST_F(fingerDeviceLocks, ClientLeavingDuringPollingCancelsTheCapture) {
    ASSERT_EQ(m_device.claim(":1.5"), 0u);
    standInWorker worker(m_device, 1);
    worker.start();
    EXPECT_EQ(m_device.dropClaimer(":1.5"), 0u);
    EXPECT_EQ(m_device.claimer(), nullptr);
    worker.join();
    EXPECT_EQ(worker.result(), DEV_OP_CANCEL);
}

TEST_F(fingerDeviceLocks, ConnectionDuringPollingLetsTheCaptureGoOn) {
    standInWorker worker(m_device, 1);
    worker.start();
    worker.waitCycles(1);
    // No such module is attached: the attempt fails, but it had the abort mutex.
    EXPECT_NE(m_device.connect(0), 0u);
    EXPECT_FALSE(worker.reported());
    worker.waitCycles(3);
    EXPECT_FALSE(worker.reported()) << "a connection must not end the capture";
    worker.finish();
    worker.join();
    EXPECT_EQ(worker.result(), 0u);
}

// No module is connected, so the listing fails once it reads the module's
// list; what matters is that it got the list mutex from the polling worker.
TEST_F(fingerDeviceLocks, ListingDuringPollingIsServedAndTheCaptureGoesOn) {
    standInWorker worker(m_device, 1);
    worker.start();
    worker.waitCycles(1);
    char* names = nullptr;
    EXPECT_NE(m_device.listFingers(":1.5", "nobody-locks", &names), 0u);
    EXPECT_EQ(names, nullptr);
    EXPECT_FALSE(worker.reported()) << "a listing must not end the capture";
    worker.waitCycles(3);
    EXPECT_FALSE(worker.reported());
    worker.finish();
    worker.join();
    EXPECT_EQ(worker.result(), 0u);
}

TEST_F(fingerDeviceLocks, RefusedListingLeavesTheCaptureGoingOn) {
    ASSERT_EQ(m_device.claim(":1.5"), 0u);
    standInWorker worker(m_device, 2);
    worker.start();
    char* names = nullptr;
    EXPECT_EQ(m_device.listFingers(":1.6", "nobody-locks", &names), DEV_BUSY);
    EXPECT_EQ(m_device.listFingers(":1.5", nullptr, &names), ARGUMENTBAD);
    EXPECT_EQ(m_device.listFingers(":1.5", "nobody-locks", nullptr), ARGUMENTBAD);
    worker.waitCycles(5);
    EXPECT_FALSE(worker.reported());
    worker.finish();
    worker.join();
    EXPECT_EQ(worker.result(), 0u);
}

// A bus request first connects (the worker gives up the abort mutex and
// sleeps until the connection is done), and a stop that follows at once can
// take the abort mutex and finish before the worker wakes up.
TEST_F(fingerDeviceLocks, StopRightAfterAConnectionStillEndsTheCapture) {
    for (int round = 0; round < 5; ++round) {
        standInWorker worker(m_device, 1);
        worker.start();
        worker.waitCycles(1);
        EXPECT_NE(m_device.connect(0), 0u);
        EXPECT_EQ(m_device.stopEnroll(":1.5"), 0u);
        EXPECT_TRUE(worker.reported()) << "round " << round;
        EXPECT_EQ(worker.result(), DEV_OP_CANCEL) << "round " << round;
    }
}

TEST_F(fingerDeviceLocks, ClaimRightAfterAConnectionStillEndsTheCapture) {
    for (int round = 0; round < 5; ++round) {
        standInWorker worker(m_device, 1);
        worker.start();
        worker.waitCycles(1);
        EXPECT_NE(m_device.connect(0), 0u);
        EXPECT_EQ(m_device.claim(":1.5"), 0u);
        worker.join();
        EXPECT_EQ(worker.result(), DEV_OP_CANCEL) << "round " << round;
    }
}

// Stops and claims served before a capture began do not concern it.
TEST_F(fingerDeviceLocks, EarlierStopsAndClaimsDoNotEndALaterCapture) {
    EXPECT_EQ(m_device.stopEnroll(":1.5"), 0u);
    EXPECT_EQ(m_device.claim(":1.5"), 0u);
    standInWorker worker(m_device, 1);
    worker.start();
    worker.waitCycles(5);
    EXPECT_FALSE(worker.reported());
    worker.finish();
    worker.join();
    EXPECT_EQ(worker.result(), 0u);
}

// One step of a refused request and what it leaves.
struct refusedRequest {
    const char* name;
    uint32_t (fingerDevice::*op)(const char*);
};

class fingerDeviceRefused : public fingerDeviceLocks, public ::testing::WithParamInterface<refusedRequest> {};

TEST_P(fingerDeviceRefused, RefusedRequestLeavesNoFlagThatParksALaterWorker) {
    ASSERT_EQ(m_device.claim(":1.5"), 0u);
    EXPECT_EQ((m_device.*GetParam().op)(":1.6"), DEV_BUSY);
    standInWorker worker(m_device, 2);
    worker.start();
    worker.waitCycles(5);
    EXPECT_FALSE(worker.reported()) << "the refused request left its flag raised";
    worker.finish();
    worker.join();
    EXPECT_EQ(worker.result(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, fingerDeviceRefused,
                         ::testing::Values(refusedRequest{"claim", &fingerDevice::claim},
                                           refusedRequest{"stopEnroll", &fingerDevice::stopEnroll},
                                           refusedRequest{"stopVerify", &fingerDevice::stopVerify},
                                           refusedRequest{"unclaim", &fingerDevice::unclaim}),
                         [](const ::testing::TestParamInfo<refusedRequest>& param) { return param.param.name; });

TEST_F(fingerDeviceLocks, ClosingStopDoesNotWaitForTheOperationMutexANewStartHolds) {
    std::atomic<bool> startHolds{false};
    standInWorker worker(m_device, 1);
    // The client's stop has ended the capture; a new start takes the
    // operation mutex and joins the old worker before its closing stop ran.
    worker.beforeClosingStop([&] {
        while (!startHolds) std::this_thread::yield();
    });
    worker.start();
    ASSERT_EQ(m_device.stopEnroll(":1.5"), 0u);
    m_device.lockOperation();
    startHolds = true;
    worker.join();
    EXPECT_TRUE(worker.closed());
    m_device.unlockOperation();
    EXPECT_FALSE(m_device.isCapturing());
}

TEST_F(fingerDeviceLocks, WholeGroupLoweringLeavesTheCaptureAndConnectionAlone) {
    m_device.lowerRequestFlags();
    EXPECT_FALSE(m_device.isConnected());
    standInWorker worker(m_device, 1);
    worker.start();
    worker.waitCycles(3);
    EXPECT_FALSE(worker.reported());
    worker.finish();
}

TEST_F(fingerDeviceLocks, RequestsOneAfterAnotherAgainstSuccessiveWorkers) {
    for (int round = 0; round < 10; ++round) {
        standInWorker worker(m_device, 1 + round % 2);
        worker.start();
        EXPECT_NE(m_device.connect(0), 0u);
        EXPECT_EQ(m_device.checkClaimer(":1.5"), 0u);
        char* names = nullptr;
        EXPECT_NE(m_device.listFingers(":1.5", "nobody-locks", &names), 0u);
        EXPECT_NE(m_device.connect(0), 0u);
        if (round % 2 == 0) {
            EXPECT_EQ(m_device.stopVerify(":1.5"), 0u);
        } else {
            EXPECT_EQ(m_device.claim(":1.5"), 0u);
            EXPECT_EQ(m_device.unclaim(":1.5"), 0u);
        }
        worker.join();
        EXPECT_EQ(worker.result(), DEV_OP_CANCEL) << "round " << round;
        EXPECT_TRUE(worker.closed()) << "round " << round;
    }
}

}  // namespace
