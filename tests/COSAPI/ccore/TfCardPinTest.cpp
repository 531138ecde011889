// The CCore TF card's PIN family through the library interface, over the
// message channel to the simulated card: initialise, verify, change, clear,
// the retry counter and the refusals that send nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "COSAPI/LocalDevice.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceIoRet.h"
#include "tfcard/TfCard.h"

namespace {

using simtfcard::Bytes;
using simtfcard::TfCard;

// Runs the PIN calls of the library interface against a simulated card and checks the codes
// returned, the values stored and the exact bytes the card received. Each test has its own card
// and connection, and a test that verifies a PIN first sets one, since a new card is blank. The
// card's log of APDUs shows what was sent, or that nothing was; the card can also be told to
// replace, hold back or cut off an answer. The later tests use this to check that late or missing
// answers are never mistaken for good ones.
constexpr _COSAPI_COSTYPE kCosType = 43;

class TfCardRig : public ::testing::Test {
protected:
    TfCardRig() : m_device(kCosType, m_card.path()) {}
    void SetUp() override { ASSERT_EQ(m_device.connectResult(), OK); }
    _COSAPIContext* ctx() { return m_device.ctx(); }
    Bytes lastApdu() const {
        // An empty log gives empty Bytes, so a test that expected an APDU fails on the comparison
        // instead of calling back() on nothing.
        const auto apdus = m_card.apdus();
        return apdus.empty() ? Bytes{} : apdus.back();
    }

    // Declared before m_device: the device is built from the card's path, and is destroyed while
    // the card still exists.
    TfCard m_card;
    LocalDevice m_device;
};

const Bytes kPin6 = {'1', '2', '3', '4', '5', '6'};
const Bytes kPin8 = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(TfCardRig, InitialiseVerifyChangeAndClear) {
    uint8_t state = 0xEE;
    ASSERT_EQ(COSAPI_GetPINInitState(ctx(), nullptr, 1, &state), OK);
    EXPECT_EQ(state, TfCard::kStateBlank);
    EXPECT_EQ(lastApdu(), (Bytes{0x80, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00}));

    ASSERT_EQ(COSAPI_InitPIN(ctx(), nullptr, 1, kPin6.data(), kPin6.size()), OK);
    // The data is 0A, the PIN's length and the PIN: 1 + 1 + 6 = 8, the last byte of the three-byte
    // length.
    EXPECT_EQ(lastApdu(), concat({{0x80, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x08, 0x0A, 0x06}, kPin6}));
    ASSERT_EQ(COSAPI_GetPINInitState(ctx(), nullptr, 1, &state), OK);
    EXPECT_EQ(state, TfCard::kStateSet);

    ASSERT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 1, kPin6.data(), kPin6.size()), OK);
    // Verify carries the bare PIN, with no tag or length of its own.
    EXPECT_EQ(lastApdu(), concat({{0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x06}, kPin6}));
    EXPECT_TRUE(m_card.verified());

    ASSERT_EQ(COSAPI_ChangePIN(ctx(), nullptr, 1, kPin6.data(), kPin6.size(), kPin8.data(), kPin8.size()), OK);
    // The old PIN goes first behind its length, then 0A, the new length and the new PIN: 1 + 6 + 1
    // + 1 + 8 = 17, or 0x11. The third byte is 01 here and 00 when a PIN is first set.
    EXPECT_EQ(lastApdu(), concat({{0x80, 0x8A, 0x01, 0x00, 0x00, 0x00, 0x11, 0x06}, kPin6, {0x0A, 0x08}, kPin8}));
    EXPECT_EQ(m_card.pin(), kPin8);

    ASSERT_EQ(COSAPI_ClearPINState(ctx(), nullptr, 1), OK);
    EXPECT_EQ(lastApdu(), (Bytes{0x80, 0x8E, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(m_card.verified());
}

TEST_F(TfCardRig, RetryCounterCountsDownAndLocks) {
    ASSERT_EQ(COSAPI_InitPIN(ctx(), nullptr, 0, kPin6.data(), kPin6.size()), OK);
    size_t count = 99;
    ASSERT_EQ(COSAPI_GetRetryCount(ctx(), nullptr, 0, &count), OK);
    EXPECT_EQ(count, TfCard::kMaxTries);
    // The counter is asked for with the verify command carrying no data. Asking must not cost a
    // try: one wrong PIN after this query leaves 2 of 3.
    EXPECT_EQ(lastApdu(), (Bytes{0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}));

    const Bytes wrong = {'0', '0', '0', '0', '0', '0'};
    EXPECT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 0, wrong.data(), wrong.size()), DEV_PIN_VERIFY_FAIL);
    ASSERT_EQ(COSAPI_GetRetryCount(ctx(), nullptr, 0, &count), OK);
    EXPECT_EQ(count, 2u);
    // A right PIN gives every try back.
    ASSERT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 0, kPin6.data(), kPin6.size()), OK);
    ASSERT_EQ(COSAPI_GetRetryCount(ctx(), nullptr, 0, &count), OK);
    EXPECT_EQ(count, 3u);

    EXPECT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 0, wrong.data(), wrong.size()), DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 0, wrong.data(), wrong.size()), DEV_PIN_VERIFY_FAIL);
    // The third wrong PIN in a row uses the last try and already reports the lock, not a plain
    // mismatch. From then on the right PIN is refused too.
    EXPECT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 0, wrong.data(), wrong.size()), DEV_PIN_LOCKED);
    EXPECT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 0, kPin6.data(), kPin6.size()), DEV_PIN_LOCKED);
    ASSERT_EQ(COSAPI_GetRetryCount(ctx(), nullptr, 0, &count), OK);
    EXPECT_EQ(count, 0u);
    // A change with a wrong old PIN is refused by the card.
    EXPECT_NE(COSAPI_ChangePIN(ctx(), nullptr, 0, wrong.data(), wrong.size(), kPin8.data(), kPin8.size()), OK);
    EXPECT_EQ(m_card.pin(), kPin6);
}

TEST_F(TfCardRig, PinLengthsOutsideOneToThirtyTwoSendNothing) {
    const Bytes longest(32, '7');
    const Bytes tooLong(33, '7');
    // 32 bytes is the longest PIN accepted. Using it first shows that the refusals below are not
    // due to the card.
    ASSERT_EQ(COSAPI_InitPIN(ctx(), nullptr, 0, longest.data(), longest.size()), OK);
    ASSERT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 0, longest.data(), longest.size()), OK);
    // Taken after the accepted calls, so an equal count at the end proves that no refused call
    // reached the card.
    const size_t sent = m_card.apdus().size();
    // Each row has one fault: a null pointer with a good length, or a good pointer with a length
    // just outside 1 to 32.
    const struct {
        const uint8_t* pin;
        size_t length;
    } bad[] = {{nullptr, 6}, {tooLong.data(), 0}, {tooLong.data(), 33}};
    for (const auto& b : bad) {
        EXPECT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 0, b.pin, b.length), API_PRIVATE_INVALID);
        EXPECT_EQ(COSAPI_InitPIN(ctx(), nullptr, 0, b.pin, b.length), API_PRIVATE_INVALID);
        // The bad PIN is passed once as the new one and once as the old one, since both must be
        // checked before sending.
        EXPECT_EQ(COSAPI_ChangePIN(ctx(), nullptr, 0, longest.data(), 32, b.pin, b.length), API_PRIVATE_INVALID);
        EXPECT_EQ(COSAPI_ChangePIN(ctx(), nullptr, 0, b.pin, b.length, longest.data(), 32), API_PRIVATE_INVALID);
    }
    EXPECT_EQ(m_card.apdus().size(), sent);
    // A one-byte PIN is carried.
    const uint8_t one = '9';
    EXPECT_EQ(COSAPI_ChangePIN(ctx(), nullptr, 0, longest.data(), 32, &one, 1), OK);
    EXPECT_EQ(m_card.pin(), Bytes{'9'});
}

TEST_F(TfCardRig, EveryPinTypeSendsTheSameApdu) {
    ASSERT_EQ(COSAPI_InitPIN(ctx(), nullptr, 0, kPin6.data(), kPin6.size()), OK);
    for (uint8_t type : {0, 1, 2, 0x7F, 0xFF}) ASSERT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, type, kPin6.data(), 6), OK);
    const auto apdus = m_card.apdus();
    // Entry 0 is the InitPIN and entry 1 the first verify; the other four are compared with that
    // one. The PIN type is therefore not sent to the card.
    for (size_t i = 2; i < apdus.size(); ++i) EXPECT_EQ(apdus[i], apdus[1]);
}

TEST_F(TfCardRig, OneByteRepliesOrNothingIsStored) {
    // Both answers report success with 90 00 but carry no data byte or two, where these queries
    // take exactly one.
    const Bytes answers[] = {{0x90, 0x00}, {0x03, 0x04, 0x90, 0x00}};
    for (const Bytes& answer : answers) {
        size_t count = 42;
        // Covers a single answer, so it is set again before each call.
        m_card.answerOnce(answer);
        EXPECT_EQ(COSAPI_GetRetryCount(ctx(), nullptr, 0, &count), IN_DATA_INVALID);
        EXPECT_EQ(count, 42u);
        uint8_t state = 0x42;
        m_card.answerOnce(answer);
        EXPECT_EQ(COSAPI_GetPINInitState(ctx(), nullptr, 0, &state), IN_DATA_INVALID);
        EXPECT_EQ(state, 0x42);
    }
    // An answer shorter than a status word.
    size_t count = 42;
    m_card.answerOnce({0x90});
    // This fails earlier than the cases above, when the status word is split off, and so has a
    // different code.
    EXPECT_EQ(COSAPI_GetRetryCount(ctx(), nullptr, 0, &count), RECEIVE_DATA_INVALID);
    // Data beside 90 00 is ignored where none is read.
    m_card.answerOnce({0x01, 0x02, 0x90, 0x00});
    EXPECT_EQ(COSAPI_ClearPINState(ctx(), nullptr, 0), OK);
    EXPECT_EQ(COSAPI_GetRetryCount(ctx(), nullptr, 0, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetPINInitState(ctx(), nullptr, 0, nullptr), ARGUMENTBAD);
    uint8_t verified = 0;
    EXPECT_EQ(COSAPI_GetPINVerifyState(ctx(), nullptr, 0, &verified), NOT_SUPPORTED);
}

TEST_F(TfCardRig, ALateAnswerGoesToNoOne) {
    ASSERT_EQ(COSAPI_InitPIN(ctx(), nullptr, 0, kPin6.data(), kPin6.size()), OK);
    _cosDeviceContext quick{};
    quick.timeoutValid = 1;
    // This limit goes only with the one call that is meant to run out; the later calls pass no
    // settings.
    quick.timeout = 150;
    // The answer is held until the call has given up, so that it comes after
    // the call's limit however long the caller's thread was held up before
    // it looked at the channel.
    m_card.holdAnswers();
    size_t count = 42;
    // The transport's code reaches the caller converted, so the expected value is put through the
    // same conversion.
    EXPECT_EQ(COSAPI_GetRetryCount(ctx(), &quick, 0, &count), COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));
    EXPECT_EQ(count, 42u);
    ASSERT_FALSE(m_card.apdus().empty());
    // The last logged APDU is the query that timed out, and picks the held answer to let go.
    m_card.releaseHeld(m_card.apdus().back(), std::chrono::steady_clock::now());
    // The retry count's answer has come by now (past the window it was
    // waited for in, and sent by the card's own record); each next call
    // gets its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // sent stays at the default time point until the answer has gone. After 20 seconds the loop
    // gives up and the assertion below reports it.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         m_card.heldAnswers().at(0).sent == std::chrono::steady_clock::time_point{} &&
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(m_card.heldAnswers().at(0).sent, std::chrono::steady_clock::time_point{}) << "the late answer never went";
    uint8_t state = 0x42;
    // Both queries take a one-byte reply, so a stale retry count would pass the length check; only
    // the value can show the mix-up.
    ASSERT_EQ(COSAPI_GetPINInitState(ctx(), nullptr, 0, &state), OK);
    EXPECT_EQ(state, TfCard::kStateSet);
    ASSERT_EQ(COSAPI_GetRetryCount(ctx(), nullptr, 0, &count), OK);
    EXPECT_EQ(count, TfCard::kMaxTries);
    EXPECT_EQ(COSAPI_VerifyPIN(ctx(), nullptr, 0, kPin6.data(), kPin6.size()), OK);
}

TEST_F(TfCardRig, TwoThreadsOnOneConnectionKeepTheirAnswers) {
    ASSERT_EQ(COSAPI_InitPIN(ctx(), nullptr, 0, kPin6.data(), kPin6.size()), OK);
    std::atomic<int> crossed{0};
    std::thread counts([&] {
        for (int i = 0; i < 400; ++i) {
            // Cleared each round, so a call that returned OK without storing a count would be
            // noticed too.
            size_t count = 0;
            if (COSAPI_GetRetryCount(ctx(), nullptr, 0, &count) != OK || count != TfCard::kMaxTries) ++crossed;
        }
    });
    std::thread states([&] {
        for (int i = 0; i < 400; ++i) {
            uint8_t state = 0;
            if (COSAPI_GetPINInitState(ctx(), nullptr, 0, &state) != OK || state != TfCard::kStateSet) ++crossed;
        }
    });
    counts.join();
    states.join();
    EXPECT_EQ(crossed.load(), 0);
}

TEST_F(TfCardRig, AHangUpIsAnErrorNotAnEmptyAnswer) {
    m_card.hangUpOnNext();
    size_t count = 42;
    const uint32_t rc = COSAPI_GetRetryCount(ctx(), nullptr, 0, &count);
    EXPECT_EQ(rc, COSCommon_DeviceIoRetConvert(DeviceIoRet::COMMUNICATE_FAIL));
    EXPECT_EQ(count, 42u);
    // The connection stays dead after the hang-up: the next call fails with the same code and does
    // not reconnect.
    EXPECT_EQ(COSAPI_ClearPINState(ctx(), nullptr, 0), rc);
}

TEST_F(TfCardRig, RawCommandAndDeviceInformation) {
    const uint8_t in[] = {0x80, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint8_t out[8];
    size_t outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommand(ctx(), nullptr, in, sizeof in, out, &outLength), OK);
    // A raw command returns the card's whole reply, status word included: the state byte 00 of a
    // blank card, then 90 00. The PIN calls strip those two bytes.
    EXPECT_EQ(Bytes(out, out + outLength), (Bytes{0x00, 0x90, 0x00}));
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx(), nullptr, 0, &info), OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx(), nullptr, 0x8, &info), NOT_SUPPORTED);
    // Only the raw command is in the log, so the device information was answered without asking
    // the card.
    EXPECT_EQ(m_card.apdus().size(), 1u);
}

}  // namespace
