// The plain serial module through the library interface: raw bytes out,
// exactly the caller's room of answer read back (the open room of the plain
// raw command: up to a quiet line), against a device that answers from a
// table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "COSAPI/periphery/SerialRig.h"
#include "Protocols/CmdSet.h"

namespace {

using periphery::Bytes;
using periphery::Hex;
using periphery::ToHex;

// How many bytes the thread that makes it has read (the kernel's count of
// what its reads returned, of any file), looked at by a thread of its own
// every few milliseconds until stop(). The watcher's own reads of that
// count are its own, never the watched thread's.
class ReadWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Often enough to place the watched thread's last byte well inside the
    // quiet moment, seldom enough that the watcher's wake-ups hardly take a
    // processor from the thread.
    static constexpr auto kPace = std::chrono::milliseconds(5);

    struct Look {
        Clock::time_point before;  // just before the count was read
        Clock::time_point after;   // just after
        unsigned long long read = 0;
    };

    ReadWatch() {
        const std::string path = "/proc/self/task/" + std::to_string(gettid()) + "/io";
        m_counts = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_counts < 0) return;
        // The watch begins once the watcher has looked: a crowd that holds
        // up the new thread cannot leave the whole call unseen.
        std::future<void> first = m_looked.get_future();
        m_watcher = std::thread([this] {
            // Where it may (as root), the watcher takes a larger share of a
            // processor, so that a crowded machine seldom keeps it from a
            // look for long.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
            bool told = false;
            while (!m_stopping.load()) {
                const std::optional<Look> now = look();
                if (!now) {
                    m_failed = true;
                    break;
                }
                m_looks.push_back(*now);
                if (!told) {
                    told = true;
                    m_looked.set_value();
                }
                std::this_thread::sleep_for(kPace);
            }
            if (!told) m_looked.set_value();
        });
        first.wait();
    }

    ~ReadWatch() {
        m_stopping = true;
        if (m_watcher.joinable()) m_watcher.join();
        if (m_counts >= 0) close(m_counts);
    }

    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    // Ends the watch: the looks in order, the last the thread's own as
    // stop() begins (its own read of the count is not in it); none where
    // the kernel does not tell.
    std::vector<Look> stop() {
        const std::optional<Look> last = m_counts >= 0 ? look() : std::nullopt;
        m_stopping = true;
        if (m_watcher.joinable()) m_watcher.join();
        if (!last || m_failed) return {};
        while (!m_looks.empty() && m_looks.back().before >= last->before) m_looks.pop_back();
        m_looks.push_back(*last);
        return m_looks;
    }

private:
    std::optional<Look> look() const {
        Look seen;
        seen.before = Clock::now();
        char text[512];
        const ssize_t n = pread(m_counts, text, sizeof text - 1, 0);
        seen.after = Clock::now();
        if (n <= 0) return std::nullopt;
        text[n] = '\0';
        if (std::sscanf(text, "rchar: %llu", &seen.read) != 1) return std::nullopt;
        return seen;
    }

    int m_counts = -1;
    // Kept until the watcher has been joined, which may still be telling.
    std::promise<void> m_looked;
    std::thread m_watcher;
    std::atomic<bool> m_stopping{false};
    // The watcher's alone until it has been joined.
    std::vector<Look> m_looks;
    bool m_failed = false;
};

// How long before it returned the watched thread read its last byte, as the
// looks place it: no less than shortest, no more than longest (none where
// no look saw a count short of the last).
struct LastByte {
    ReadWatch::Clock::duration shortest{};
    std::optional<ReadWatch::Clock::duration> longest;
};

LastByte PlaceTheLastByte(const std::vector<ReadWatch::Look>& looks) {
    LastByte placed;
    if (looks.empty()) return placed;
    const ReadWatch::Look& end = looks.back();
    // The first look that saw the last count: the byte came before it ended,
    // and after the look before it began.
    size_t first = looks.size() - 1;
    while (first > 0 && looks[first - 1].read == end.read) --first;
    placed.shortest = std::max(end.before - looks[first].after, ReadWatch::Clock::duration::zero());
    if (first > 0) placed.longest = end.before - looks[first - 1].before;
    return placed;
}

class PlainSerialModule : public periphery::SerialRig {
protected:
    void SetUp() override {
        // Where it may (as root), the case runs at a larger share of a
        // processor, and so do the device's threads it starts: a crowded
        // machine then seldom keeps either end of the line from a processor
        // for the quiet moment that ends an open-ended answer.
        const auto self = static_cast<id_t>(gettid());
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, self);
        if (errno == 0 && setpriority(PRIO_PROCESS, self, -20) == 0) niceBefore_ = nice;
        SerialRig::SetUp();
        // Every read of the host's bytes is one request; the answer is looked
        // up by the request's first byte (none: silence).
        play([](const Bytes& pending) { return pending.size(); },
             [this](const Bytes& request) -> std::optional<Bytes> {
                 const auto found = answers_.find(request.front());
                 if (found == answers_.end()) return std::nullopt;
                 return found->second;
             });
        ASSERT_EQ(connect(periphery::kSerialPlainModule, &settings_), OK);
    }

    void TearDown() override {
        SerialRig::TearDown();
        if (niceBefore_) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), *niceBefore_);
    }

    static Bytes Counting(size_t n) {
        Bytes out(n);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0xA0 + i % 0x60);
        return out;
    }

    // The raw command whose answer fills the whole reply buffer, with the
    // caller's room in *outLength (out null: none). A crowded machine can
    // keep either end of the line from a processor for longer than the quiet
    // moment that ends an open-ended read: the device's writer, and the line
    // stands empty; or the caller's thread, whose read of the next byte then
    // runs out of its time before it looks at the line. The host takes the
    // part that came as the whole answer. Such a try does not count: the
    // rest of the device's answer stays unsent, a fresh connection drops
    // what it left on the line, and the command runs again.
    //
    // Either way the caller's thread read nothing for the quiet moment
    // before it returned: it waited on an empty line, or its read found its
    // time gone. A library that ends the answer early returns right after
    // the last byte it read, where a crowd seldom holds it that long. So an
    // answer cut short where the caller's thread read its last byte less
    // than that before it returned is the library's, and counts, however
    // the machine is crowded; a try whose last byte the looks cannot place
    // so (the watcher itself held up) is not judged.
    uint32_t SendForTheWholeBuffer(uint8_t* out, size_t* outLength) {
        // Half the quiet moment: room for the looks' own pace on a crowded
        // machine, which places the last byte later than it came.
        constexpr auto kQuiet = std::chrono::milliseconds(BaseAPIEx_SerialSimple::kQuietGapMs / 2);
        // A crowd may cut every try of a few; a cut it does not excuse
        // fails at once, so more tries hide nothing.
        constexpr int kTries = 12;
        uint32_t rc = OK;
        for (int tryNo = 1; tryNo <= kTries; ++tryNo) {
            size_t length = *outLength;
            const size_t answered = device_->answersWritten();
            std::vector<ReadWatch::Look> looks;
            {
                ReadWatch watch;
                rc = COSAPI_SendCommand(ctx_, &settings_, kWholeBuffer.data(), kWholeBuffer.size(), out, &length);
                looks = watch.stop();
            }
            device_->cutAnswerInFlight();
            if (!device_->waitForAnswers(answered + 1, 10000)) {
                ADD_FAILURE() << "the device did not answer";
                return rc;
            }
            if (rc != OK || length >= kCmdFrameBufferSize) {
                *outLength = length;
                return rc;
            }
            const LastByte last = PlaceTheLastByte(looks);
            std::ostringstream seen;
            seen << "cut at " << length << " bytes; the caller's thread read its last byte at least "
                 << Ms(last.shortest) << " ms";
            if (last.longest) seen << " and at most " << Ms(*last.longest) << " ms";
            seen << " before it returned"
                 << (looks.empty() ? " (the kernel does not count the thread's reads)" : "")
                 << "; the device's writer left the line " << Ms(device_->sent().at(answered).longestGap)
                 << " ms at most";
            // Where the kernel does not count, no cut is excused.
            if (looks.empty() || (last.longest && *last.longest < kQuiet)) {
                ADD_FAILURE() << "the library " << seen.str();
                *outLength = length;
                return rc;
            }
            if (last.shortest < kQuiet) {
                // The watcher was held up around the last byte.
                std::cout << "[ unjudged ] try " << tryNo << " " << seen.str() << std::endl;
            } else {
                std::cout << "[ retried  ] try " << tryNo << " " << seen.str() << std::endl;
            }
            const uint32_t connected = connect(periphery::kSerialPlainModule, &settings_);
            if (connected != OK) return connected;
        }
        ADD_FAILURE() << "an end of the line was kept from a processor on every one of " << kTries << " tries";
        return rc;
    }

    static long long Ms(std::chrono::nanoseconds d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    std::optional<int> niceBefore_;
    const Bytes kWholeBuffer = Hex("05 7F 00 0A");
    std::map<uint8_t, Bytes> answers_ = {
        {0x01, Counting(10)}, {0x02, Counting(16)}, {0x03, Counting(20)}, {0x04, Counting(5)},
        {0x05, Counting(kCmdFrameBufferSize)}, {0x06, Counting(4)}, {0x07, Counting(1)}};
};

// The plain raw command reads the whole reply buffer.
TEST_F(PlainSerialModule, RawCommandFollowsTheBufferRule) {
    // A whole buffer read a byte at a time: room for a busy machine, whose
    // sanitized reads of 100 KiB can take seconds.
    settings_.timeout = 30000;
    size_t outLength = 0;
    ASSERT_EQ(SendForTheWholeBuffer(nullptr, &outLength), OK);
    EXPECT_EQ(outLength, kCmdFrameBufferSize);
    ASSERT_FALSE(requests().empty());
    EXPECT_EQ(requests().back(), kWholeBuffer);
    Bytes out(kCmdFrameBufferSize);
    outLength = kCmdFrameBufferSize - 1;
    EXPECT_EQ(SendForTheWholeBuffer(out.data(), &outLength), BUFFER_TOO_SMALL);
    EXPECT_EQ(outLength, kCmdFrameBufferSize - 1);
    outLength = kCmdFrameBufferSize;
    ASSERT_EQ(SendForTheWholeBuffer(out.data(), &outLength), OK);
    EXPECT_EQ(outLength, kCmdFrameBufferSize);
    // Compared whole, but a mismatch names its first byte instead of
    // printing 100 KiB.
    const Bytes expected = Counting(kCmdFrameBufferSize);
    const auto differ = std::mismatch(out.begin(), out.end(), expected.begin());
    EXPECT_TRUE(differ.first == out.end()) << "first difference at byte " << (differ.first - out.begin());
}

// The plain raw command leaves the room open: the answer ends when the line
// has been quiet for a moment after its first byte, long before the caller's
// time-out; silence is still the time-out.
TEST_F(PlainSerialModule, RawCommandEndsItsAnswerAtAQuietLine) {
    settings_.timeout = 4000;
    const std::chrono::milliseconds callersLimit(settings_.timeout);
    struct Case {
        const char* name;
        uint8_t request;
        size_t answer;
    };
    const Case cases[] = {{"FourBytes", 0x06, 4}, {"TenBytes", 0x01, 10}, {"OneByte", 0x07, 1}};
    for (const Case& c : cases) {
        const Bytes request = {c.request};
        Bytes out(kCmdFrameBufferSize);
        size_t outLength = out.size();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(COSAPI_SendCommand(ctx_, &settings_, request.data(), request.size(), out.data(), &outLength), OK)
            << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, callersLimit / 2) << c.name;
        ASSERT_EQ(outLength, c.answer) << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(outLength)), Counting(c.answer)) << c.name;
    }
    settings_.timeout = kReadLimitMs;
    const Bytes silent = Hex("09");
    Bytes out(kCmdFrameBufferSize);
    size_t outLength = out.size();
    EXPECT_EQ(COSAPI_SendCommand(ctx_, &settings_, silent.data(), silent.size(), out.data(), &outLength),
              DEV_TIMEOUT);
}

// A caller whose room is the answer's length keeps the exact read: a pause
// inside the answer, longer than the quiet moment that ends an open-ended
// one, is waited through.
TEST_F(PlainSerialModule, TypedCommandReadsAKnownLengthThroughAPause) {
    simtty::Delivery pause;
    pause.pauseAfter = 5;
    pause.pauseMs = 400;
    device_->deliverNext(pause);
    settings_.timeout = 3000;
    const Bytes request = {0x01, 0x00};
    Bytes out(10);
    size_t outLength = out.size();
    ASSERT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 2, request.data(), request.size(), out.data(), &outLength), OK);
    EXPECT_EQ(outLength, 10u);
    EXPECT_EQ(out, Counting(10));
}

struct ReadCase {
    const char* name;
    uint8_t request;
    size_t room;
    uint32_t rc;
    size_t read;
};

// The read takes exactly the caller's room; an answer that cannot fill it
// runs into the time-out.
const ReadCase kReads[] = {
    {"ExactlyTheRoom", 0x02, 16, OK, 16},
    {"MoreThanTheRoom", 0x03, 16, OK, 16},
    {"LessThanTheRoom", 0x04, 64, DEV_TIMEOUT, 0},
    {"Silent", 0x09, 64, DEV_TIMEOUT, 0},
};

TEST_F(PlainSerialModule, TypedCommandReadsExactlyTheCallersRoom) {
    for (const ReadCase& c : kReads) {
        // A fresh connection drops what a longer answer left on the line.
        ASSERT_EQ(connect(periphery::kSerialPlainModule, &settings_), OK);
        // Rows that run into the time-out wait the short limit.
        settings_.timeout = c.rc == OK ? kReplyLimitMs : kReadLimitMs;
        const Bytes request = {c.request, 0x00};
        Bytes out(c.room);
        size_t outLength = c.room;
        EXPECT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 2, request.data(), request.size(), out.data(), &outLength),
                  c.rc)
            << c.name;
        if (c.rc != OK) continue;
        EXPECT_EQ(outLength, c.read) << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(outLength)), Counting(c.read)) << c.name;
    }
}

TEST_F(PlainSerialModule, OnlyRawBytesAndNoDeviceInformation) {
    const Bytes request = Hex("01");
    uint8_t out[16];
    size_t outLength = sizeof out;
    EXPECT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 1, request.data(), request.size(), out, &outLength),
              NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 3, request.data(), request.size(), out, &outLength),
              NOT_SUPPORTED);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, &settings_, 0, &info), NOT_SUPPORTED);
    EXPECT_TRUE(requests().empty());
}

}  // namespace
