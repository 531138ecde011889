// Whatever the rig starts ends with the test process, however that ends: a
// test process killed while its bus, its daemon and a child running as
// another user run leaves none of them running a few seconds later, nor the
// rig's folders, whatever its TMPDIR.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

constexpr int kNobody = 65534;

// The real user id of a process, or -1.
int uidOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0) return std::atoi(line.c_str() + 4);
    }
    return -1;
}

}  // namespace

int holdRigUntilKilled() {
    if (!missingPrerequisite().empty()) return 2;
    serviceRig rig;
    if (!rig.ok()) {
        std::printf("the rig could not be set up: %s\n", rig.problem().c_str());
        return 1;
    }
    rig.writeConfig(kUsbConfig);
    if (!rig.startDaemon()) {
        std::printf("the daemon did not take its name on the bus\n");
        return 1;
    }
    // A child that runs as another user, as the clients and the policy
    // test's daemon do; shown once it has changed user.
    std::vector<std::string> otherUser = asNobody();
    otherUser.insert(otherUser.end(), {"sleep", "600"});
    const pid_t other = startCommand(otherUser);
    for (int waited = 0; other > 0 && waited < 10000 && uidOf(other) != kNobody; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string logFolder = std::filesystem::path(rig.log().path()).parent_path().string();
    const char* temporary = std::getenv("TMPDIR");
    std::printf("%d\t%d\t%d\t%s\t%s\t%s\t%s\t%s\n", static_cast<int>(rig.busPid()), static_cast<int>(rig.daemon()->pid()),
                static_cast<int>(other), rig.busFolder().c_str(), rig.configDir().c_str(), rig.workDir().c_str(),
                logFolder.c_str(), temporary != nullptr ? temporary : "");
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

// Whether anything is at path, a link that leads nowhere included.
bool present(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Starts a test process that holds a rig (with `tmpdir` as its TMPDIR, or
// the test's own for empty), kills it, and checks that its bus, its daemon,
// its child running as another user and its folders are gone soon after.
void killAHeldRig(const std::string& tmpdir) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    m7081test::ChildPlan plan;
    plan.argv = {programOf(getpid()), kHoldRigFlag};
    for (char** e = environ; *e != nullptr; ++e) {
        if (tmpdir.empty() || std::strncmp(*e, "TMPDIR=", 7) != 0) plan.env.emplace_back(*e);
    }
    if (!tmpdir.empty()) plan.env.push_back("TMPDIR=" + tmpdir);
    plan.descriptors = {{out[1], 1}};
    const pid_t test = m7081test::StartChild(plan);
    close(out[1]);
    ASSERT_GT(test, 0);
    const std::string line = readLine(out[0], kStartLimit);
    close(out[0]);

    // Tabs apart: a folder's path may hold a space.
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    const auto pidAt = [&fields](size_t i) { return i < fields.size() ? std::atoi(fields[i].c_str()) : 0; };
    const int bus = pidAt(0);
    const int daemon = pidAt(1);
    const int other = pidAt(2);
    const std::vector<std::string> folders(fields.begin() + std::min<size_t>(3, fields.size()), fields.end());
    const bool rigRan = bus > 0 && daemon > 0 && other > 0 && running(bus) && running(daemon) && running(other) &&
                        folders.size() == 5;
    EXPECT_TRUE(rigRan) << "the held rig said: " << line;
    // Through the namespace tools, the process started is the daemon itself.
    EXPECT_EQ(programOf(daemon), M7081_DAEMON_PATH);
    EXPECT_EQ(uidOf(other), kNobody) << "the child that should run as nobody";

    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    auto leftOver = [&] {
        std::vector<std::string> left;
        if (running(bus)) left.push_back("the bus (" + std::to_string(bus) + ")");
        if (running(daemon)) left.push_back("the daemon (" + std::to_string(daemon) + ")");
        if (running(other)) left.push_back("the child running as nobody (" + std::to_string(other) + ")");
        for (const std::string& folder : folders) {
            if (present(folder)) left.push_back(folder);
        }
        std::error_code ec;
        if (!tmpdir.empty() && !std::filesystem::is_empty(tmpdir, ec)) left.push_back("files in " + tmpdir);
        return left;
    };
    const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
    while (!leftOver().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    const std::vector<std::string> left = leftOver();
    for (const std::string& what : left) ADD_FAILURE() << what << " outlived the killed test process";

    // Nothing of a failed run stays behind either.
    if (rigRan && running(daemon) && programOf(daemon) == M7081_DAEMON_PATH) kill(daemon, SIGKILL);
    if (rigRan && running(bus) && programOf(bus).find("dbus-daemon") != std::string::npos) kill(bus, SIGKILL);
    if (rigRan && running(other) && uidOf(other) == kNobody && programOf(other).find("sleep") != std::string::npos) {
        kill(other, SIGKILL);
    }
    std::error_code ec;
    for (const std::string& folder : folders) std::filesystem::remove_all(folder, ec);
}

TEST(rigLifetime, ATestProcessKilledLeavesNeitherItsBusNorItsDaemonNorItsFolders) {
    const std::string missing = missingPrerequisite();
    if (!missing.empty()) GTEST_SKIP() << missing;
    // A developer's TMPDIR may be longer than a socket's path can hold, or
    // hold a space.
    std::string longFolder = std::filesystem::temp_directory_path().string() + "/";
    longFolder += std::string(longFolder.size() < 100 ? 100 - longFolder.size() : 1, 'l');
    ASSERT_TRUE(std::filesystem::create_directory(longFolder));
    const std::string spacedFolder = std::filesystem::temp_directory_path().string() + "/with a space";
    ASSERT_TRUE(std::filesystem::create_directory(spacedFolder));
    const struct {
        const char* name;
        std::string tmpdir;
    } rows[] = {{"the test's own TMPDIR", ""},
                {"a TMPDIR of 100 characters", longFolder},
                {"a TMPDIR with a space", spacedFolder}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        killAHeldRig(row.tmpdir);
    }
    std::error_code ec;
    std::filesystem::remove_all(longFolder, ec);
    std::filesystem::remove_all(spacedFolder, ec);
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
