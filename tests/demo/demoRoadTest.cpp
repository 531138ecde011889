// The newcomer's road as scripts/run-demo.sh runs it: private bus, simulated
// module, the built daemon and the demo client, from the first call to the
// daemon's exit, with every signal the session should bring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

extern char** environ;

namespace {

// Starts the demo script with its output (standard output and error) into
// `out`, and gives its process. The script ends with the test process,
// however that ends: it is told to stop, and stops its rig as it goes.
// `before` goes ahead of the script's command.
pid_t startDemo(int out, const std::vector<std::string>& before = {}) {
    m7081test::ChildPlan plan;
    plan.argv = before;
    plan.argv.insert(plan.argv.end(), {M7081_SOURCE_DIR "/scripts/run-demo.sh", M7081_BUILD_DIR});
    for (char** e = environ; *e != nullptr; ++e) plan.env.emplace_back(*e);
    plan.env.emplace_back("M7081_DEMO_SIMULATED=1");
    plan.descriptors = {{out, 1}, {out, 2}};
    plan.deathSignal = SIGTERM;
    return m7081test::StartChild(plan);
}

// Reads the script's output until every writer has closed it.
void readAll(int fd, std::string* output) {
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) output->append(buffer.data(), static_cast<size_t>(got));
}

// Runs the demo script and gives its output and exit code.
int runDemo(std::string* output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    const pid_t pid = startDemo(out[1]);
    close(out[1]);
    if (pid > 0) readAll(out[0], output);
    close(out[0]);
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(demoRoad, WholeSessionOnTheSimulatedModule) {
    if (geteuid() != 0) GTEST_SKIP() << "the demo runs the daemon in a mount namespace and needs root";
    std::string output;
    const int rc = runDemo(&output);
    EXPECT_EQ(rc, 0) << output;
    // Progress of six accepted presses and the one bad image between them.
    for (const char* line : {"enrollStatusChanged(\"demo-user\", 2, '{\"progress\": 28}')",
                             "enrollStatusChanged(\"demo-user\", 3, '{\"subcode\": 2}')  press rejected: bad image",
                             "enrollStatusChanged(\"demo-user\", 2, '{\"progress\": 100}')",
                             "enrollStatusChanged(\"demo-user\", 0, '')  enrolment done",
                             "verifyStatusChanged(\"demo-user\", 0, '')  finger matched",
                             "listfingers -> ['left-index']", "listfingers -> ['right-thumb']",
                             "listfingers -> []", "the whole road worked", "== m7081d exited with 0",
                             "== simulated module unplugged", "== private bus stopped"}) {
        EXPECT_TRUE(has(output, line)) << "missing: " << line << "\n" << output;
    }
}

// Kills this process's children and names them.
std::string endChildren() {
    std::string names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (command) state ppid ...
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != getpid() || state == "Z") continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::replace(args.begin(), args.end(), '\0', ' ');
        names += " [" + args + "]";
        kill(std::stoi(pid), SIGKILL);
    }
    return names;
}

// How a test that runs the demo dies: alone (SIGKILL, as a killed test), or
// with its whole process group (SIGTERM, as `timeout` ends what it runs),
// after the given time.
struct DemoDeath {
    int delayMs;
    bool wholeGroup;
};

// Names what is in a folder.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

struct AfterDeath {
    bool foldersAtDeath = false;  // the script had made its folders when it was killed
    std::vector<std::string> left;
};

// Where the script put its temporary folders, once the script has ended.
// The script runs in a mount namespace whose /tmp, and so its TMPDIR, is a
// fresh folder of this test's: what is left there is the script's alone.
// A stand-in for the dying test runs the script exactly as runDemo does (the
// output pipe its only reader, the script's death signal its own) in a
// process group of its own; this test is the reaper the orphaned script and
// its processes fall to, so it can wait for their end.
AfterDeath leftAfterDeath(const DemoDeath& death, std::string* why) {
    AfterDeath after;
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "demo-death-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        *why = "no folder for the script's /tmp";
        return after;
    }
    const fs::path folder = pattern;
    int pidPipe[2];
    if (pipe2(pidPipe, O_CLOEXEC) != 0) {
        *why = "no pipe";
        return after;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t standIn = fork();
    if (standIn == 0) {
        setpgid(0, 0);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) _exit(1);
        const pid_t script = startDemo(
            out[1], {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                     "mount --bind \"$0\" /tmp && export TMPDIR=/tmp && exec \"$@\"", folder.string()});
        close(out[1]);
        (void)!write(pidPipe[1], &script, sizeof script);
        std::string output;
        readAll(out[0], &output);
        _exit(0);
    }
    close(pidPipe[1]);
    pid_t script = -1;
    if (standIn < 0 || read(pidPipe[0], &script, sizeof script) != sizeof script || script <= 0) *why = "no script";
    close(pidPipe[0]);
    if (standIn > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(death.delayMs));
        after.foldersAtDeath = !entriesOf(folder).empty();
        if (death.wholeGroup) kill(-standIn, SIGTERM);
        kill(standIn, SIGKILL);
        waitpid(standIn, nullptr, 0);
    }
    // Every process the script left falls to this test: the script's rig
    // is gone within seconds of its death.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool late = false;
    for (;;) {
        const pid_t ended = waitpid(-1, nullptr, WNOHANG);
        if (ended < 0) break;
        if (ended > 0) continue;
        if (!late && std::chrono::steady_clock::now() > deadline) {
            *why = "processes still there:" + endChildren();
            late = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    after.left = entriesOf(folder);
    std::error_code error;
    fs::remove_all(folder, error);
    return after;
}

// However the test running the demo dies, whatever stage the rig is at, the
// script removes its temporary folders: its output pipe has no reader by
// then, and the signals that end the test may reach it twice.
TEST(demoRoad, KilledTestLeavesNoTemporaryFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "the demo runs the daemon in a mount namespace and needs root";
    const DemoDeath deaths[] = {{100, true},  {250, true},  {400, true},  {600, true},   {800, true},
                                {1000, true}, {1300, true}, {2000, true}, {3000, true},  {300, false},
                                {700, false}, {1200, false}, {2500, false}};
    int withFolders = 0;
    for (const DemoDeath& death : deaths) {
        std::string why;
        const AfterDeath after = leftAfterDeath(death, &why);
        withFolders += after.foldersAtDeath ? 1 : 0;
        std::string names;
        for (const std::string& name : after.left) names += " " + name;
        EXPECT_TRUE(why.empty() && after.left.empty())
            << "killed after " << death.delayMs << " ms" << (death.wholeGroup ? " with its group" : " alone") << ": "
            << why << " left" << names;
    }
    // The deaths reached the rig, not only a script that had not begun.
    EXPECT_GT(withFolders, 0);
}

}  // namespace
