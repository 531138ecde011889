// The 6375 key through the library interface, over the message channel to
// the simulated key: the exchange's polling, its refusals and its lock, the
// test family's index file and key usage, and the raw command.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_6375Dramek.h"
#include "APIs/DevAPI/passthrough/DevAPI_6375Dramek.h"
#include "APIs/TestAPI/TestAPI_6375Dramek.h"
#include "COSFactory.h"
#include "COSAPI/LocalDevice.h"
#include "safekey/SafeKey.h"

namespace {

using simsafekey::Bytes;
using simsafekey::Faults;
using simsafekey::SafeKey;

constexpr _COSAPI_COSTYPE kCosType = 188;

// Connects the library to a simulated key for each case, so faults, usage records and the request
// log start fresh.
class SafeKeyRig : public ::testing::Test {
protected:
    SafeKeyRig() : m_device(kCosType, m_key.path()) {}
    void SetUp() override {
        // Checked here and not in the constructor, since a fatal gtest assertion cannot be used in
        // a constructor.
        ASSERT_EQ(m_device.connectResult(), OK);
        // The usage word is the reply's last byte followed by its bytes 1 to 3: 44, then 11 22 33,
        // gives 0x44112233.
        m_key.setUsage(1, {0x00, 0x11, 0x22, 0x33, 0x00, 0x00, 0x00, 0x44});
    }
    TestAPI& test() { return *m_device.instance().testAPI(); }
    uint32_t usage(uint8_t selector, uint32_t* value) {
        return test().getQuantumKeyUsage(m_device.handle(), nullptr, selector, value);
    }

    // The order matters: the device connects to the key's path while it is being constructed, so
    // the key must exist first, and it is destroyed only after the device.
    SafeKey m_key;
    LocalDevice m_device;
};

TEST_F(SafeKeyRig, KeyUsageWordFromItsReply) {
    uint32_t value = 0;
    ASSERT_EQ(usage(1, &value), OK);
    EXPECT_EQ(value, 0x44112233u);
    const auto requests = m_key.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The simulated key reads the class word low byte first, so 70 04 on the wire shows as 0x0470.
    EXPECT_EQ(requests[0].classWord, 0x0470);
    EXPECT_EQ(requests[0].body, (Bytes{0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}));
    EXPECT_EQ(requests[0].frameBytes, 8192u);
    EXPECT_TRUE(requests[0].checksumOk);

    // Seven bytes, one short of a usage record: the reply is refused and the caller's value keeps
    // what the first call wrote.
    m_key.setUsage(2, {0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(usage(2, &value), RECEIVE_DATA_INVALID);
    EXPECT_EQ(value, 0x44112233u);
    // The key's refusal (6A 88) is mapped, not taken for a value.
    EXPECT_NE(usage(9, &value), OK);
    EXPECT_EQ(usage(1, nullptr), ARGUMENTBAD);
}

TEST_F(SafeKeyRig, BusyAnswersAndSilenceArePolledThrough) {
    Faults faults;
    // Both kinds of message come ahead of the real answer within one command, and the exchange
    // must read on past them.
    faults.busyAnswers = 5;
    faults.otherMessages = 2;
    m_key.setFaults(faults);
    uint32_t value = 0;
    EXPECT_EQ(usage(1, &value), OK);
    EXPECT_EQ(value, 0x44112233u);

    faults = Faults{};
    faults.answerDelayMs = 60;
    m_key.setFaults(faults);
    value = 0;
    EXPECT_EQ(usage(1, &value), OK);
    EXPECT_EQ(value, 0x44112233u);
    // One request for each of the two calls: waiting only reads again and never sends the command
    // a second time.
    EXPECT_EQ(m_key.requests().size(), 2u);
}

TEST_F(SafeKeyRig, StatusAndChecksumFaultsEndTheCommand) {
    // Each lambda is called on the spot and yields a fault set with a single member changed.
    const struct {
        Faults faults;
        uint32_t rc;
    } cases[] = {
        {[] { Faults f; f.status = 2; return f; }(), DEV_TIMEOUT},
        {[] { Faults f; f.status = 9; return f; }(), UNKOWN},
        {[] { Faults f; f.badChecksum = true; return f; }(), DEV_CHECKDATA_FAIL},
    };
    for (const auto& c : cases) {
        m_key.setFaults(c.faults);
        // A value no reply would give, to show that a failed command leaves the caller's variable
        // alone.
        uint32_t value = 7;
        EXPECT_EQ(usage(1, &value), c.rc);
        EXPECT_EQ(value, 7u);
    }
}

TEST_F(SafeKeyRig, AnswerWithAnotherTagIsRefusedAtOnce) {
    Faults faults;
    faults.wrongTag = true;
    m_key.setFaults(faults);
    // One whole record, which would take three frames if the first were accepted.
    std::vector<uint8_t> records(TestAPI_6375Dramek::kRecordBytes, 0x11);
    EXPECT_EQ(test().writeIndexFile(m_device.handle(), nullptr, 0, 1, records.data()), RECEIVE_DATA_INVALID);
    // The first part's refusal ends the call: nothing more is sent.
    EXPECT_EQ(m_key.requests().size(), 1u);
}

TEST_F(SafeKeyRig, AKeyThatNeverAnswersTimesOutAfterAHundredReads) {
    Faults faults;
    faults.answer = false;
    // Enough foreign messages for each of the hundred reads to find one, so no read comes back
    // empty and every printed line shows message bytes.
    faults.otherMessages = 100;
    m_key.setFaults(faults);
    testing::internal::CaptureStdout();
    uint32_t value = 0;
    // The result is kept and judged only after the captured output is fetched: a fatal assertion
    // in between would leave stdout captured.
    const uint32_t rc = usage(1, &value);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, DEV_TIMEOUT);
    size_t lines = 0;
    // Counts the printed lines, one for each read that brought no answer; searching on from at + 1
    // keeps a match from being counted twice.
    for (size_t at = printed.find("invalid response: "); at != std::string::npos;
         at = printed.find("invalid response: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 100u);
    // The first twelve bytes of the first message, in hex.
    EXPECT_NE(printed.find("invalid response: a0a0a0a0a0a0a0a0a0a0a0a0\n"), std::string::npos);
}

TEST_F(SafeKeyRig, EmptyPollsPrintTheirLineToo) {
    Faults faults;
    // Far past the first poll, however long the caller's thread is held
    // before it, and far inside the polls' five seconds.
    faults.answerDelayMs = 1000;
    m_key.setFaults(faults);
    testing::internal::CaptureStdout();
    uint32_t value = 0;
    const uint32_t rc = usage(1, &value);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Fatal only now that the capture has ended. The late answer still has to be accepted after
    // the empty reads.
    ASSERT_EQ(rc, OK);
    EXPECT_EQ(value, 0x44112233u);
    // A read that found nothing shows the empty buffer's first twelve bytes.
    EXPECT_NE(printed.find("invalid response: 000000000000000000000000\n"), std::string::npos) << printed;
}

// A raw command's answer must carry the command's tag: one with an earlier
// command's tag came after that command gave up and is passed over.
TEST_F(SafeKeyRig, AnEarlierCommandsAnswerIsPassedOverWhereTheTagIsCompared) {
    m_key.setUsage(2, {0x00, 0x55, 0x66, 0x77, 0x00, 0x00, 0x00, 0x88});
    // Sends the usage request as raw bytes and returns the answer with its status word, ten bytes
    // for a usage record. On failure the answer is left empty.
    auto raw = [&](uint8_t selector, Bytes* answer) {
        const uint8_t in[] = {0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, selector};
        uint8_t out[16];
        size_t outLength = sizeof out;
        const uint32_t rc = COSAPI_SendCommand(m_device.ctx(), nullptr, in, sizeof in, out, &outLength);
        answer->assign(out, out + (rc == OK ? outLength : 0));
        return rc;
    };
    Bytes answer;
    // Runs before the fault is set, so that there is an earlier answer to put ahead of the next
    // one.
    ASSERT_EQ(raw(1, &answer), OK);
    // From now on the answer to the frame before comes ahead of each answer,
    // as if it had come late.
    Faults faults;
    faults.earlierAnswerFirst = true;
    m_key.setFaults(faults);
    // The selectors alternate, so the earlier answer always holds different data from the expected
    // one, and taking it by mistake would show.
    const struct {
        uint8_t selector;
        Bytes answer;
    } commands[] = {
        {2, {0x00, 0x55, 0x66, 0x77, 0x00, 0x00, 0x00, 0x88, 0x90, 0x00}},
        {1, {0x00, 0x11, 0x22, 0x33, 0x00, 0x00, 0x00, 0x44, 0x90, 0x00}},
        {2, {0x00, 0x55, 0x66, 0x77, 0x00, 0x00, 0x00, 0x88, 0x90, 0x00}},
    };
    for (const auto& c : commands) {
        ASSERT_EQ(raw(c.selector, &answer), OK) << int(c.selector);
        EXPECT_EQ(answer, c.answer) << int(c.selector);
    }
}

// An APDU answer's tag is not compared: an answer whose tag bytes are those
// of an earlier command is still this command's answer.
TEST_F(SafeKeyRig, AnApduAnswerCarryingAnEarlierTagIsTaken) {
    m_key.setUsage(2, {0x00, 0x55, 0x66, 0x77, 0x00, 0x00, 0x00, 0x88});
    uint32_t value = 0;
    // Gives the key an earlier tag to put on the answers that follow.
    ASSERT_EQ(usage(1, &value), OK);
    Faults faults;
    faults.earlierTag = true;
    m_key.setFaults(faults);
    const struct {
        uint8_t selector;
        uint32_t value;
    } commands[] = {{2, 0x88556677u}, {1, 0x44112233u}, {2, 0x88556677u}};
    for (const auto& c : commands) {
        value = 0;
        ASSERT_EQ(usage(c.selector, &value), OK) << int(c.selector);
        EXPECT_EQ(value, c.value) << int(c.selector);
    }
}

TEST_F(SafeKeyRig, IndexFileRecordsInThreePartsEach) {
    std::vector<uint8_t> records(3 * TestAPI_6375Dramek::kRecordBytes);
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i * 31 + 5);
    ASSERT_EQ(test().writeIndexFile(m_device.handle(), nullptr, 2, 3, records.data()), OK);
    const auto requests = m_key.requests();
    // Three records of three parts each, one frame per part.
    ASSERT_EQ(requests.size(), 9u);
    const size_t lengths[] = {3072, 3072, 2050};
    // The high byte of a two-byte size whose low byte is zero: 0x0C00 is 3,072. The last part
    // announces 0x0800, which is 2,048, while 2,050 bytes follow, hence a table separate from the
    // lengths.
    const uint8_t announced[] = {0x0C, 0x0C, 0x08};
    const size_t offsets[] = {0, 3072, 6144};
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        // Frames come record by record: frame 5, for example, is part 2 of record 1, so its data
        // starts 6,144 bytes into the second record.
        const size_t record = i / 3;
        const size_t part = i % 3;
        EXPECT_EQ(r.classWord, 0x0570) << i;
        // The tag is drawn once per call and shared by all nine frames, not drawn anew for each
        // part.
        EXPECT_EQ(r.tag, requests[0].tag) << i;
        EXPECT_TRUE(r.checksumOk) << i;
        ASSERT_EQ(r.body.size(), 5 + lengths[part]) << i;
        EXPECT_EQ(r.body[0], 0) << i;
        // Byte 1 rises by one with each record, here 6, 7 and 8, while byte 2 numbers the part
        // within the record.
        EXPECT_EQ(r.body[1], 6 + record) << i;
        EXPECT_EQ(r.body[2], part) << i;
        EXPECT_EQ(r.body[3], announced[part]) << i;
        EXPECT_EQ(r.body[4], 0) << i;
        const uint8_t* source = records.data() + record * TestAPI_6375Dramek::kRecordBytes + offsets[part];
        EXPECT_TRUE(std::equal(r.body.begin() + 5, r.body.end(), source)) << i;
    }
}

TEST_F(SafeKeyRig, IndexFileRefusalsSendNothing) {
    std::vector<uint8_t> records(TestAPI_6375Dramek::kRecordBytes);
    // A count of zero is a success with nothing to do, unlike the bad index and the null records
    // below.
    EXPECT_EQ(test().writeIndexFile(m_device.handle(), nullptr, 1, 0, records.data()), OK);
    EXPECT_EQ(test().writeIndexFile(m_device.handle(), nullptr, 0x80, 1, records.data()), ARGUMENTBAD);
    EXPECT_EQ(test().writeIndexFile(m_device.handle(), nullptr, 0, 1, nullptr), ARGUMENTBAD);
    EXPECT_TRUE(m_key.requests().empty());
    // The other test operations are not the key's.
    EXPECT_EQ(test().checkDeviceValid(m_device.handle(), nullptr), NOT_SUPPORTED);
    EXPECT_EQ(test().testSM4(m_device.handle(), nullptr, 1), NOT_SUPPORTED);
}

TEST_F(SafeKeyRig, EveryCommandDrawsAFreshTag) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(usage(1, &value), OK);
    // A set drops repeats, so its size is the number of different tags. Asking for eight would be
    // too strict, since random draws may coincide.
    std::set<uint16_t> tags;
    for (const auto& r : m_key.requests()) tags.insert(r.tag);
    // Eight draws of a 16-bit tag within one second: never all the same.
    EXPECT_GT(tags.size(), 1u);
}

// An APDU answer's tag is not compared, so a swapped answer would be accepted and give the other
// selector's value. Only keeping each request and its answer together as one exchange prevents
// that.
TEST_F(SafeKeyRig, TwoThreadsNeverTakeEachOthersAnswers) {
    m_key.setUsage(2, {0x00, 0x55, 0x66, 0x77, 0x00, 0x00, 0x00, 0x88});
    // Both threads count into it, and it is judged once after they have joined, so a failure does
    // not stop either loop.
    std::atomic<int> wrong{0};
    auto run = [&](uint8_t selector, uint32_t expected) {
        for (int i = 0; i < 25; ++i) {
            uint32_t value = 0;
            if (usage(selector, &value) != OK || value != expected) ++wrong;
        }
    };
    std::thread a(run, 1, 0x44112233u);
    std::thread b(run, 2, 0x88556677u);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SafeKeyRig, RawCommandInASafeFrame) {
    const uint8_t in[] = {0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
    size_t outLength = 0;
    ASSERT_EQ(COSAPI_SendCommand(m_device.ctx(), nullptr, in, sizeof in, nullptr, &outLength), OK);
    // Eight record bytes and the two status bytes: the raw command returns the status word instead
    // of judging it.
    EXPECT_EQ(outLength, 10u);
    uint8_t out[10];
    // One byte too few: the call is refused and the caller's capacity is left as it was.
    outLength = 9;
    EXPECT_EQ(COSAPI_SendCommand(m_device.ctx(), nullptr, in, sizeof in, out, &outLength), BUFFER_TOO_SMALL);
    EXPECT_EQ(outLength, 9u);
    outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommand(m_device.ctx(), nullptr, in, sizeof in, out, &outLength), OK);
    EXPECT_EQ(Bytes(out, out + 10), (Bytes{0x00, 0x11, 0x22, 0x33, 0x00, 0x00, 0x00, 0x44, 0x90, 0x00}));
    EXPECT_EQ(m_key.requests().back().classWord, 0x0470);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(m_device.ctx(), nullptr, 0, &info), NOT_SUPPORTED);
}

TEST_F(SafeKeyRig, AFrameBeyondTheWriteBufferIsNeverSent) {
    // With the 12-byte head this is 8,193 bytes, one more than the 8,192-byte write buffer holds.
    const std::vector<uint8_t> in(8181, 0x42);
    size_t outLength = 0;
    EXPECT_EQ(COSAPI_SendCommand(m_device.ctx(), nullptr, in.data(), in.size(), nullptr, &outLength),
              BUFFER_TOO_SMALL);
    const std::vector<uint8_t> whole(8180, 0x42);
    EXPECT_EQ(COSAPI_SendCommand(m_device.ctx(), nullptr, whole.data(), whole.size(), nullptr, &outLength), OK);
    const auto requests = m_key.requests();
    // Only the second command arrived. It had no output buffer either, so asking for the length
    // does send the command.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].frameBytes, 8192u);
}

TEST(SafeKeyCore, YieldsItsFamilies) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, kCosType, &instance), OK);
    EXPECT_NE(dynamic_cast<BaseAPIEx_6375Dramek*>(instance->baseAPI()), nullptr);
    EXPECT_NE(dynamic_cast<DevAPI_6375Dramek*>(instance->devAPI()), nullptr);
    EXPECT_NE(dynamic_cast<TestAPI_6375Dramek*>(instance->testAPI()), nullptr);
    EXPECT_EQ(instance->fpAPI(), nullptr);
    EXPECT_EQ(instance->authAPI(), nullptr);
    // Any value but zero, to prove that the call writes the mask itself.
    uint32_t mask = 99;
    EXPECT_EQ(instance->devAPI()->getSupportedDevInfo(&mask), OK);
    EXPECT_EQ(mask, 0u);
    // The instance came straight from the factory, with no connection to own it, so the case has
    // to give it back.
    EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
}

TEST(SafeKeyCore, NoBridgeNoConnection) {
    LocalDevice device(kCosType, "/tmp/m7081-no-such-bridge/device");
    EXPECT_NE(device.connectResult(), OK);
    // A failed connection must leave no context behind.
    EXPECT_EQ(device.ctx(), nullptr);
}

}  // namespace
