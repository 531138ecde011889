// What the processes a test starts keep of it, and how long they live: a
// watched child stuck in a call ends with its test however the test ends,
// and no process the test starts holds the master of an emulated serial
// port, so that a hang-up the test makes reaches that process's line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/tty/TtyTestbed.h"
#include "support/ChildProcess.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A child the test starts, its standard output read through a pipe.
struct Started {
    pid_t pid = -1;
    int output = -1;
};

Started StartWithOutput(const std::vector<std::string>& argv) {
    Started started;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return started;
    m7081test::ChildPlan plan;
    plan.argv = argv;
    plan.env = m7081test::PlainEnvironment();
    plan.descriptors = {{ends[1], STDOUT_FILENO}};
    started.pid = m7081test::StartChild(plan);
    close(ends[1]);
    if (started.pid <= 0) {
        close(ends[0]);
        return started;
    }
    started.output = ends[0];
    return started;
}

// What comes on fd until `enough` holds for it, the end of file, or the limit.
std::string ReadUntil(int fd, Clock::duration limit, bool (*enough)(const std::string&)) {
    std::string text;
    const auto deadline = Clock::now() + limit;
    while (!enough(text)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Gone, or a zombie that nothing runs in any more.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// The kernel kills the child as the test process goes; a crowded machine
// only makes that slower, never undoes it.
constexpr auto kChildEndLimit = 5s;
constexpr auto kStartLimit = 30s;

TEST(WatchedChildLife, AChildStuckInACallDiesWithItsTestKilledAlone) {
    const Started test = StartWithOutput({HUNG_WATCHED_CHILD});
    ASSERT_GT(test.pid, 0);
    const std::string line =
        ReadUntil(test.output, kStartLimit, [](const std::string& text) { return text.find('\n') != std::string::npos; });
    close(test.output);
    const pid_t child = static_cast<pid_t>(std::atoi(line.c_str()));
    if (child <= 0) {
        kill(test.pid, SIGKILL);
        waitpid(test.pid, nullptr, 0);
        FAIL() << "the watched child told no process id: \"" << line << "\"";
    }
    ASSERT_FALSE(Ended(child));
    // Killed alone: no process group, no tree.
    ASSERT_EQ(kill(test.pid, SIGKILL), 0);
    ASSERT_EQ(waitpid(test.pid, nullptr, 0), test.pid);
    const auto deadline = Clock::now() + kChildEndLimit;
    while (!Ended(child) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const bool ended = Ended(child);
    if (!ended) kill(child, SIGKILL);
    EXPECT_TRUE(ended) << "the watched child " << child << " outlived its test by "
                       << std::chrono::duration_cast<std::chrono::seconds>(kChildEndLimit).count() << " s";
}

TEST(TtyKitMaster, AProcessTheTestStartsDoesNotHoldThePortsMaster) {
    simtty::TtyTestbed testbed;
    ASSERT_NE(testbed.addUsbSerialPort("ttyUSB0"), nullptr);
    simtty::TtyPort* hungUp = testbed.addUsbSerialPort("ttyUSB1");
    ASSERT_NE(hungUp, nullptr);
    ASSERT_TRUE(hungUp->hangUp());
    const Started lister = StartWithOutput({"ls", "-l", "/proc/self/fd"});
    ASSERT_GT(lister.pid, 0);
    const std::string listing = ReadUntil(lister.output, kStartLimit, [](const std::string&) { return false; });
    close(lister.output);
    int status = 0;
    ASSERT_EQ(waitpid(lister.pid, &status, 0), lister.pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listing;
    // The listing itself came: its standard output is the pipe.
    ASSERT_NE(listing.find("1 -> pipe:"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("ptmx"), std::string::npos) << listing;
    // Nor the number a hung-up port's master had, which stays taken.
    EXPECT_EQ(listing.find(" " + std::to_string(hungUp->master()) + " -> "), std::string::npos) << listing;
}

}  // namespace
