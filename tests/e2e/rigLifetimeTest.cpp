// Whatever the rig starts ends with the test process, however that ends: a
// test process killed while its bus and its daemon run leaves neither
// running a few seconds later, nor the rig's folders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rigLifetime.h"
#include "rigTest.h"
#include "serviceRig.h"
#include "support/ChildProcess.h"

extern char** environ;

namespace e2e {

int holdRigUntilKilled() {
    if (!missingPrerequisite().empty()) return 2;
    serviceRig rig;
    if (!rig.ok()) return 1;
    rig.writeConfig(kUsbConfig);
    if (!rig.startDaemon()) return 1;
    const std::string logFolder = std::filesystem::path(rig.log().path()).parent_path().string();
    std::printf("%d %d %s %s %s %s\n", static_cast<int>(rig.busPid()), static_cast<int>(rig.daemon()->pid()),
                rig.busFolder().c_str(), rig.configDir().c_str(), rig.workDir().c_str(), logFolder.c_str());
    std::fflush(stdout);
    for (;;) pause();
}

namespace {

using namespace std::chrono_literals;

// How long the held rig may take to start, and its processes and folders
// to go once the test process is killed.
constexpr auto kStartLimit = 60s;
constexpr auto kEndLimit = 10s;

// Whether pid runs: a process that ended but was not reaped yet has ended.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the program's name in parentheses.
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z' && line[name + 2] != 'X';
}

std::string programOf(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The line the held rig writes, or empty after the limit.
std::string readLine(int fd, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    char c = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
        if (read(fd, &c, 1) != 1) return "";
        if (c == '\n') return line;
        line += c;
    }
}

TEST(rigLifetime, ATestProcessKilledLeavesNeitherItsBusNorItsDaemonNorItsFolders) {
    const std::string missing = missingPrerequisite();
    if (!missing.empty()) GTEST_SKIP() << missing;
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    m7081test::ChildPlan plan;
    plan.argv = {programOf(getpid()), kHoldRigFlag};
    for (char** e = environ; *e != nullptr; ++e) plan.env.emplace_back(*e);
    plan.descriptors = {{out[1], 1}};
    const pid_t test = m7081test::StartChild(plan);
    close(out[1]);
    ASSERT_GT(test, 0);
    const std::string line = readLine(out[0], kStartLimit);
    close(out[0]);

    std::istringstream fields(line);
    int bus = 0;
    int daemon = 0;
    fields >> bus >> daemon;
    std::vector<std::string> folders;
    for (std::string folder; fields >> folder;) folders.push_back(folder);
    const bool rigRan = bus > 0 && daemon > 0 && running(bus) && running(daemon) && folders.size() == 4;
    EXPECT_TRUE(rigRan) << "the held rig said: " << line;
    // Through the namespace tools, the process started is the daemon itself.
    EXPECT_EQ(programOf(daemon), M7081_DAEMON_PATH);

    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    auto leftOver = [&] {
        std::vector<std::string> left;
        if (running(bus)) left.push_back("the bus (" + std::to_string(bus) + ")");
        if (running(daemon)) left.push_back("the daemon (" + std::to_string(daemon) + ")");
        for (const std::string& folder : folders) {
            if (std::filesystem::exists(folder)) left.push_back(folder);
        }
        return left;
    };
    const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
    while (!leftOver().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    const std::vector<std::string> left = leftOver();
    for (const std::string& what : left) ADD_FAILURE() << what << " outlived the killed test process";

    // Nothing of a failed run stays behind either.
    if (rigRan && running(daemon) && programOf(daemon) == M7081_DAEMON_PATH) kill(daemon, SIGKILL);
    if (rigRan && running(bus) && programOf(bus).find("dbus-daemon") != std::string::npos) kill(bus, SIGKILL);
    std::error_code ec;
    for (const std::string& folder : folders) std::filesystem::remove_all(folder, ec);
}

// The kernel sends a child's death signal when the thread that started it
// ends: a child started from a thread that ends keeps running.
TEST(rigLifetime, AChildStartedFromAThreadThatEndsRunsOn) {
    m7081test::ChildPlan plan;
    plan.argv = {"sleep", "30"};
    plan.env = m7081test::PlainEnvironment();
    pid_t child = -1;
    std::thread([&] { child = m7081test::StartChild(plan); }).join();
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(running(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

}  // namespace e2e
