// The record of what a failed command left a device to send, driven through
// scripted discarding reads: how long the next command's wait asks each
// read to wait, and when the record ends. The links themselves are played
// in tests/COSAPI/lateanswers/.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo/OwedAnswers.h"

namespace {

using Owed = OwedAnswers::Owed;
using Read = OwedAnswers::Read;
using Settled = OwedAnswers::Settled;

// Answers each read with the next scripted result (Quiet once they run out)
// and keeps the wait it was asked for.
class ScriptedReads {
public:
    explicit ScriptedReads(std::deque<Read> results = {}) : m_results(std::move(results)) {}

    OwedAnswers::DiscardRead reader() {
        return [this](unsigned int waitMs) {
            m_waits.push_back(waitMs);
            if (m_results.empty()) return Read::Quiet;
            const Read next = m_results.front();
            m_results.pop_front();
            return next;
        };
    }
    const std::vector<unsigned int>& waits() const { return m_waits; }

private:
    std::deque<Read> m_results;
    std::vector<unsigned int> m_waits;
};

// Whether the next command on key still has something to drop.
bool Owes(const std::string& key) {
    ScriptedReads reads;
    OwedAnswers::settle(key, reads.reader());
    return !reads.waits().empty();
}

constexpr uint64_t kWaitedMs = 1000;
// How long an answer already waiting takes to reach the host.
constexpr unsigned int kReadyMs = 1;
constexpr unsigned int kWindowMs = OwedAnswers::kWindowTimeouts * kWaitedMs;

// A connection to a device path, as the transport layer attaches one, whose
// commands the test starts as an exchange does.
class Connection {
public:
    // A link that hands over what waits within readyMs.
    explicit Connection(std::string path, unsigned int readyMs = kReadyMs)
        : m_path(std::move(path)), m_readyMs(readyMs) {
        OwedAnswers::attach(handle(), &m_transport, m_path.c_str());
    }
    ~Connection() { OwedAnswers::detach(handle()); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const DeviceIoHandle* handle() const { return reinterpret_cast<const DeviceIoHandle*>(&m_transport); }
    // A write of the transport's.
    bool write(ScriptedReads& reads) {
        return OwedAnswers::beforeWrite(m_path, &m_transport, m_readyMs, reads.reader());
    }
    // The first write of a command the exchange started.
    bool startAndWrite(ScriptedReads& reads) {
        OwedAnswers::startCommand(handle());
        return write(reads);
    }
    // What a write of the transport's sent, and whether it failed.
    void wrote(uint64_t sentBytes, bool failed) {
        OwedAnswers::afterWrite(m_path, &m_transport, sentBytes, failed, kWaitedMs);
    }

private:
    const std::string m_path;
    const unsigned int m_readyMs;
    const int m_transport = 0;
};

TEST(OwedAnswerRecord, AWholeAnswerIsWaitedForUntilItCameAndTheLineIsQuiet) {
    const std::string key = "record-whole";
    OwedAnswers::markOwed(key, Owed::Whole, kWaitedMs);
    ScriptedReads reads({Read::Data, Read::Data, Read::Quiet});
    OwedAnswers::settle(key, reads.reader());
    ASSERT_EQ(reads.waits().size(), 3u);
    // Up to the window for the answer, then the short gap that ends it.
    EXPECT_GT(reads.waits()[0], kWindowMs - 100);
    EXPECT_LE(reads.waits()[0], kWindowMs);
    EXPECT_EQ(reads.waits()[1], OwedAnswers::kQuietGapMs);
    EXPECT_EQ(reads.waits()[2], OwedAnswers::kQuietGapMs);
    EXPECT_FALSE(Owes(key));
}

// The quiet that ends the rest of an answer is the limit the failed read
// had, within 200 ms and 1 s.
TEST(OwedAnswerRecord, TheRestOfAnAnswerUnderWayIsDroppedUntilTheLineIsQuietForTheReadsLimit) {
    const struct {
        uint64_t waitedMs;
        unsigned int quietMs;
    } cases[] = {{50, 200}, {300, 300}, {1000, 1000}, {10000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waitedMs);
        const std::string key = "record-rest-" + std::to_string(c.waitedMs);
        OwedAnswers::markOwed(key, Owed::Rest, c.waitedMs);
        ScriptedReads reads({Read::Data, Read::Quiet});
        EXPECT_EQ(OwedAnswers::settle(key, reads.reader()), Settled::Dropped);
        EXPECT_EQ(reads.waits(), (std::vector<unsigned int>{c.quietMs, c.quietMs}));
        EXPECT_FALSE(Owes(key));
    }
}

TEST(OwedAnswerRecord, AReadThatFailsDuringTheWaitKeepsTheRecordAndLetsNothingBeWritten) {
    Connection connection("record-failed-read");
    OwedAnswers::markOwed("record-failed-read", Owed::Whole, kWaitedMs);
    ScriptedReads failing({Read::Failed});
    EXPECT_FALSE(connection.startAndWrite(failing));
    ASSERT_EQ(failing.waits().size(), 1u);
    // The answer is still due: the next command waits for it again, and
    // drops it.
    ScriptedReads again({Read::Data, Read::Quiet});
    OwedAnswers::settle("record-failed-read", again.reader());
    ASSERT_EQ(again.waits().size(), 2u);
    EXPECT_GT(again.waits()[0], OwedAnswers::kMaxRestQuietMs);
    EXPECT_FALSE(Owes("record-failed-read"));
}

// A read that keeps failing holds commands back until the record's window
// and its trail have passed since the failure, no longer: then the record
// ends and the command is written, once what already waits is dropped
// (nothing has read the link since the failed read).
TEST(OwedAnswerRecord, AWaitThatFailsEndsWithTheWindowAndItsTrail) {
    constexpr uint64_t kShortMs = 50;
    constexpr auto kWindow = std::chrono::milliseconds(OwedAnswers::kWindowTimeouts * kShortMs);
    constexpr auto kTrail = std::chrono::milliseconds(OwedAnswers::kMaxTrailMs);
    // A try whose thread was held up past the trail before its first
    // command ended cannot tell: it is not judged, and a few such tries in
    // a row fail the row.
    constexpr int kTries = 3;
    int untold = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::string key = "record-failed-read-ends-" + std::to_string(attempt);
        Connection connection(key);
        // The record's own time lies between these two.
        const auto beforeMark = std::chrono::steady_clock::now();
        OwedAnswers::markOwed(key, Owed::Whole, kShortMs);
        const auto afterMark = std::chrono::steady_clock::now();
        // Past the window, within the trail: still nothing is written.
        std::this_thread::sleep_until(afterMark + kWindow + std::chrono::milliseconds(20));
        ScriptedReads failing({Read::Failed});
        const bool wrote = connection.startAndWrite(failing);
        if (std::chrono::steady_clock::now() >= beforeMark + kWindow + kTrail) {
            ++untold;
            continue;
        }
        EXPECT_FALSE(wrote);

        std::this_thread::sleep_until(afterMark + kWindow + kTrail + std::chrono::milliseconds(20));
        ScriptedReads failingLate({Read::Failed, Read::Data, Read::Quiet});
        EXPECT_TRUE(connection.startAndWrite(failingLate));
        ASSERT_EQ(failingLate.waits().size(), 3u);
        EXPECT_EQ(failingLate.waits()[1], OwedAnswers::kOwedWaitingReadMs);
        EXPECT_EQ(failingLate.waits()[2], OwedAnswers::kOwedWaitingReadMs);
        EXPECT_FALSE(Owes(key));
        return;
    }
    FAIL() << "every one of " << untold << " tries was held up past the trail: the machine was too slow to tell";
}

TEST(OwedAnswerRecord, ALaterAccountOfTheSameFailureDecidesButAnEarlierAnswerStillDueStays) {
    // The transport saw a silent report read; the exchange knew the answer
    // had begun: the rest is owed, not the whole.
    const std::string key = "record-replaced";
    OwedAnswers::markOwed(key, Owed::Whole, kWaitedMs);
    OwedAnswers::markOwed(key, Owed::Rest, kWaitedMs);
    ScriptedReads reads;
    OwedAnswers::settle(key, reads.reader());
    EXPECT_EQ(reads.waits(), (std::vector<unsigned int>{static_cast<unsigned int>(kWaitedMs)}));

    // A whole answer a failed wait left due is not forgotten by the next
    // command's refused reply.
    const std::string kept = "record-kept";
    OwedAnswers::markOwed(kept, Owed::Whole, kWaitedMs);
    ScriptedReads failing({Read::Failed});
    OwedAnswers::settle(kept, failing.reader());
    OwedAnswers::markOwed(kept, Owed::Rest, kWaitedMs);
    ScriptedReads after({Read::Data, Read::Quiet});
    OwedAnswers::settle(kept, after.reader());
    ASSERT_FALSE(after.waits().empty());
    EXPECT_GT(after.waits()[0], OwedAnswers::kMaxRestQuietMs);
}

TEST(OwedAnswerRecord, AConnectionsOwnRecordIsNotTheDevicesAndEndsWithIt) {
    const char* path = "/run/record-channel";
    const int transport = 0;
    const int otherTransport = 0;
    const std::string own = OwedAnswers::connectionKey(path);
    const std::string otherOwn = OwedAnswers::connectionKey(path);
    ASSERT_NE(own, otherOwn);
    ASSERT_TRUE(OwedAnswers::bindConnection(&transport, own));
    ASSERT_TRUE(OwedAnswers::bindConnection(&otherTransport, otherOwn));
    const auto* handle = reinterpret_cast<const DeviceIoHandle*>(&transport);
    OwedAnswers::attach(handle, &transport, path);

    OwedAnswers::markOwed(handle, Owed::Whole, kWaitedMs);
    EXPECT_FALSE(Owes(path)) << "the device path";
    EXPECT_FALSE(Owes(otherOwn)) << "another connection";
    EXPECT_TRUE(Owes(own)) << "the connection itself";
    OwedAnswers::markOwed(handle, Owed::Whole, kWaitedMs);
    OwedAnswers::detach(handle);
    OwedAnswers::forgetConnection(&transport);
    OwedAnswers::forgetConnection(&otherTransport);
    EXPECT_FALSE(Owes(own)) << "a connection that ended";
}

// A link that never failed waits for nothing: before each command it only
// takes what already waits, with one read as short as the link allows (the
// first command's a little longer), and none between the writes of one
// command.
TEST(OwedAnswerRecord, ALinkThatNeverFailedOnlyTakesWhatAlreadyWaits) {
    EXPECT_FALSE(Owes("record-never-failed"));
    Connection connection("record-never-failed");
    ScriptedReads reads;
    EXPECT_TRUE(connection.startAndWrite(reads));
    EXPECT_EQ(reads.waits(), (std::vector<unsigned int>{OwedAnswers::kWaitingReadMs}));
    for (int command = 0; command < 3; ++command) {
        EXPECT_TRUE(connection.startAndWrite(reads));
        EXPECT_TRUE(connection.write(reads));
    }
    EXPECT_EQ(reads.waits(), (std::vector<unsigned int>{OwedAnswers::kWaitingReadMs, kReadyMs, kReadyMs, kReadyMs}));
    // A link slower to hand over what waits gets its own time, whatever the
    // floors.
    Connection slow("record-never-failed-slow", 32);
    ScriptedReads slowReads;
    EXPECT_TRUE(slow.startAndWrite(slowReads));
    EXPECT_TRUE(slow.startAndWrite(slowReads));
    EXPECT_EQ(slowReads.waits(), (std::vector<unsigned int>{32, 32}));
}

// A drop read that met a stall cleared it: what stood behind it still
// waits, so the drop reads on, until a few reads in a row met a stall. Any
// other failure (a device gone) ends it at once.
TEST(OwedAnswerRecord, ADropReadThatMetAStallReadsOn) {
    const struct {
        const char* name;
        std::deque<Read> results;
        size_t reads;
    } cases[] = {
        {"a stall, then what stood behind it", {Read::Stalled, Read::Data, Read::Quiet}, 3},
        {"two stalls, then what stood behind them", {Read::Stalled, Read::Stalled, Read::Data, Read::Quiet}, 4},
        {"stalls at every read", {Read::Stalled, Read::Stalled, Read::Stalled, Read::Data}, 3},
        {"data between the stalls starts the count again",
         {Read::Stalled, Read::Stalled, Read::Data, Read::Stalled, Read::Stalled, Read::Quiet},
         6},
        {"a device gone", {Read::Failed, Read::Data}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReads reads(c.results);
        OwedAnswers::discardWaiting(reads.reader(), OwedAnswers::kOwedWaitingReadMs);
        EXPECT_EQ(reads.waits().size(), c.reads);
    }
}

// Once its device owed an answer, a connection takes what already waits
// before each command the exchange starts (an answer later than every
// wait), but not between the writes of one command, and a command the
// device does not answer is a whole command.
TEST(OwedAnswerRecord, OnceOwedEachCommandFirstTakesWhatAlreadyWaits) {
    const std::string key = "record-owed-before";
    Connection connection(key);
    ScriptedReads first;
    EXPECT_TRUE(connection.startAndWrite(first));
    OwedAnswers::markOwed(key, Owed::Rest, kWaitedMs);
    ScriptedReads settling;
    EXPECT_TRUE(connection.startAndWrite(settling));
    EXPECT_EQ(settling.waits().size(), 1u);

    for (int command = 0; command < 3; ++command) {
        ScriptedReads reads({Read::Data, Read::Quiet});
        EXPECT_TRUE(connection.startAndWrite(reads));
        EXPECT_EQ(reads.waits(),
                  (std::vector<unsigned int>{OwedAnswers::kOwedWaitingReadMs, OwedAnswers::kOwedWaitingReadMs}));
        ScriptedReads continuing;
        EXPECT_TRUE(connection.write(continuing));
        EXPECT_TRUE(connection.write(continuing));
        EXPECT_TRUE(continuing.waits().empty()) << "a write that continues the command";
    }
}

// The tries of one command are one command: a record the first try left
// (its answer timed out) is not waited for before the next try, whose
// write goes at once; the next command the exchange starts waits for it.
TEST(OwedAnswerRecord, TheTriesOfOneCommandWaitForNothingBetweenThem) {
    const std::string key = "record-tries-of-one-command";
    Connection connection(key);
    ScriptedReads first;
    EXPECT_TRUE(connection.startAndWrite(first));
    OwedAnswers::markOwed(key, Owed::Whole, kWaitedMs);
    ScriptedReads retry({Read::Data});
    EXPECT_TRUE(connection.write(retry));
    EXPECT_TRUE(retry.waits().empty()) << "the try after a silent one waited";
    ScriptedReads next({Read::Data, Read::Quiet});
    EXPECT_TRUE(connection.startAndWrite(next));
    ASSERT_FALSE(next.waits().empty());
    EXPECT_GT(next.waits()[0], kWindowMs - 100);
}

// A failed write leaves the rest of an answer owed only when some byte of
// its command reached the device: this write's, or an earlier write's of
// the same command. A device that took nothing has nothing to answer.
TEST(OwedAnswerRecord, AFailedWriteOwesOnlyWhenSomeByteOfItsCommandWent) {
    struct Write {
        uint64_t sent;
        bool failed;
    };
    const struct {
        const char* name;
        std::vector<Write> writes;  // of one command
        bool owed;
    } cases[] = {
        {"nothing sent", {{0, true}}, false},
        {"part sent", {{3, true}}, true},
        {"an earlier report went", {{64, false}, {0, true}}, true},
        {"the retry sent nothing either", {{0, true}, {0, true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("record-write-") + c.name;
        Connection connection(key);
        // The command before went whole: what it sent is not this one's.
        ScriptedReads reads;
        EXPECT_TRUE(connection.startAndWrite(reads));
        connection.wrote(64, false);
        EXPECT_TRUE(connection.startAndWrite(reads));
        for (const Write& write : c.writes) connection.wrote(write.sent, write.failed);
        EXPECT_EQ(Owes(key), c.owed);
    }
}

// A connection the registry could not keep (no memory at connect) cannot
// tell what its command sent before: any failed write owes the rest.
TEST(OwedAnswerRecord, AFailedWriteOnAConnectionNotKeptOwesTheRest) {
    const std::string key = "record-write-not-kept";
    const int unknownTransport = 0;
    OwedAnswers::afterWrite(key, &unknownTransport, 0, true, kWaitedMs);
    EXPECT_TRUE(Owes(key));
}

// An answer a read without a write of its own took is owed no longer,
// whatever left it owed; the record of another device stays.
TEST(OwedAnswerRecord, AnAnswerAReadOnlyCallTookIsNoLongerOwed) {
    for (const Owed owed : {Owed::Rest, Owed::Whole}) {
        const std::string key = std::string("record-taken-") + (owed == Owed::Rest ? "rest" : "whole");
        const std::string other = key + "-other";
        OwedAnswers::markOwed(key, owed, kWaitedMs);
        OwedAnswers::markOwed(other, owed, kWaitedMs);
        OwedAnswers::answerTaken(key);
        EXPECT_FALSE(Owes(key));
        EXPECT_TRUE(Owes(other));
    }
}

// A try of a repeated command whose answer never came leaves the whole
// answer owed, with the limit the transport noted, whatever a later try's
// read found.
TEST(OwedAnswerRecord, AnEarlierTrysSilenceOwesTheWholeAnswer) {
    const char* path = "/dev/record-tries";
    const int transport = 0;
    const auto* handle = reinterpret_cast<const DeviceIoHandle*>(&transport);
    OwedAnswers::attach(handle, &transport, path);
    OwedAnswers::noteTimedOutRead(path, Owed::Rest, kWaitedMs);
    OwedAnswers::markAsLastRead(handle, true, 1);
    ScriptedReads reads({Read::Data, Read::Quiet});
    OwedAnswers::settle(path, reads.reader());
    ASSERT_EQ(reads.waits().size(), 2u);
    EXPECT_GT(reads.waits()[0], kWindowMs - 100);
    EXPECT_EQ(reads.waits()[1], OwedAnswers::kQuietGapMs);
    OwedAnswers::detach(handle);
}

}  // namespace
