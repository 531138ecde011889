// The newcomer's road as scripts/run-demo.sh runs it: private bus, simulated
// module, the built daemon and the demo client, from the first call to the
// daemon's exit, with every signal the session should bring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ProcessTree.h"

extern char** environ;

namespace {

// Starts the demo script with its output (standard output and error) into
// `out`, and gives its process. The script ends with the test process,
// however that ends: it is told to stop, and stops its rig as it goes.
// `extra` entries (NAME=VALUE) take the place of the test's own.
pid_t startDemo(int out, const std::vector<std::string>& extra = {}) {
    m7081test::ChildPlan plan;
    plan.argv = {M7081_SOURCE_DIR "/scripts/run-demo.sh", M7081_BUILD_DIR};
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& added : extra) replaced = replaced || nameOf(added) == nameOf(*e);
        if (!replaced) plan.env.emplace_back(*e);
    }
    plan.env.insert(plan.env.end(), extra.begin(), extra.end());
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
int runDemo(std::string* output, const std::vector<std::string>& extra = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    const pid_t pid = startDemo(out[1], extra);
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

// Kills this process's children and names them, each with its state and
// where it waited (a process that could run was held up by the machine, one
// asleep waited for something).
std::string endChildren() {
    std::string names;
    for (const auto& [pid, process] : m7081test::ProcessTable()) {
        if (process.parent != getpid() || process.state == "Z") continue;
        const std::string proc = "/proc/" + std::to_string(pid);
        std::ifstream cmdline(proc + "/cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::replace(args.begin(), args.end(), '\0', ' ');
        std::ifstream wchan(proc + "/wchan");
        std::string waitingIn;
        std::getline(wchan, waitingIn);
        names += " [" + args + "] (state " + process.state + ", in " + waitingIn + ")";
        kill(pid, SIGKILL);
    }
    return names;
}

// The lock that a held folder (m7081test::MakeHeldFolder) keeps inside.
constexpr const char* kFolderLock = "owner.lock";

// Names what is in a folder, its lock aside.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename() != kFolderLock) names.push_back(entry.path().filename().string());
    }
    return names;
}

// A fresh folder for the script's TMPDIR, which this test holds a lock in
// for as long as it lives: a test killed with its whole tree leaves it, and
// the next one removes it, as a kit program's. The rig puts all its folders
// in TMPDIR where its path takes at most 29 bytes (its sockets need a short
// path), so the folder is made in /tmp where this test's TMPDIR is longer.
struct ScriptTmpdir {
    std::filesystem::path path;
    int lock = -1;
    ScriptTmpdir() {
        constexpr size_t kRigShortFolderBytes = 29;
        path = m7081test::MakeHeldFolder("m7081-test", kRigShortFolderBytes, &lock);
    }
    ~ScriptTmpdir() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (lock >= 0) close(lock);
    }
    ScriptTmpdir(const ScriptTmpdir&) = delete;
    ScriptTmpdir& operator=(const ScriptTmpdir&) = delete;
};

// Waits until every process left below this one (its subreaper) has ended.
// At rest they are gone within a second or two; a crowded machine has taken
// more than 30 s, so only a wait four times that long is taken for a rig that
// will not end: then they are killed and named in `why`.
void awaitOrphans(std::string* why) {
    constexpr auto kOrphansLimit = std::chrono::seconds(120);
    const auto deadline = std::chrono::steady_clock::now() + kOrphansLimit;
    bool late = false;
    for (;;) {
        const pid_t ended = waitpid(-1, nullptr, WNOHANG);
        if (ended < 0) break;
        if (ended > 0) continue;
        if (!late && std::chrono::steady_clock::now() > deadline) {
            *why += "processes still there after " + std::to_string(kOrphansLimit.count()) + " s:" + endChildren();
            late = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// When a test that runs the demo dies, counted from what the script has done
// by then: started, made its rig's folders, or has its daemon on the bus.
enum class Stage { Started, FoldersMade, DaemonOnTheBus };
// How it dies: alone (SIGKILL, as a killed test), with its whole process
// group (SIGTERM, as `timeout` ends what it runs; or SIGKILL), or with every
// process below it (as ctest's time-out ends a test).
enum class Death { Alone, GroupTerminated, GroupKilled, TreeKilled };

struct DemoDeath {
    Stage stage;
    int delayMs;
    Death how;
};

std::string describe(const DemoDeath& death) {
    static const char* const stages[] = {"started", "its rig's folders were made", "its daemon was on the bus"};
    static const char* const hows[] = {"alone", "with its group (SIGTERM)", "with its group (SIGKILL)",
                                       "with its whole tree"};
    return "killed " + std::string(hows[static_cast<int>(death.how)]) + " " + std::to_string(death.delayMs) +
           " ms after the script " + stages[static_cast<int>(death.stage)];
}

struct AfterDeath {
    bool foldersAtDeath = false;  // the script had made its folders when it was killed
    std::string output;           // what the script said until then
};

// Kills a stand-in for a test that runs the demo with `tmpdir` as the
// script's TMPDIR, where the rig makes its folders. The stand-in runs the
// script exactly as runDemo does (the output pipe its only reader, the
// script's death signal its own) in a process group of its own, and passes
// the output on to this test, which watches for the moment to kill. This
// test is the reaper the orphaned script and its processes fall to, so it
// can wait for their end.
AfterDeath killDemo(const DemoDeath& death, const std::filesystem::path& tmpdir, std::string* why) {
    AfterDeath after;
    int pidPipe[2];
    int passed[2];
    if (pipe2(pidPipe, O_CLOEXEC) != 0 || pipe2(passed, O_CLOEXEC) != 0) {
        *why = "no pipe";
        return after;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t standIn = fork();
    if (standIn == 0) {
        setpgid(0, 0);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) _exit(1);
        const pid_t script = startDemo(out[1], {"TMPDIR=" + tmpdir.string()});
        close(out[1]);
        (void)!write(pidPipe[1], &script, sizeof script);
        std::array<char, 4096> buffer{};
        ssize_t got = 0;
        while ((got = read(out[0], buffer.data(), buffer.size())) > 0) (void)!write(passed[1], buffer.data(), got);
        _exit(0);
    }
    close(pidPipe[1]);
    close(passed[1]);
    pid_t script = -1;
    if (standIn < 0 || read(pidPipe[0], &script, sizeof script) != sizeof script || script <= 0) *why = "no script";
    close(pidPipe[0]);
    if (standIn > 0) {
        // A crowded machine may take long to start the rig; a script that
        // stopped early has closed its output.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        bool open = true;
        auto reached = [&] {
            switch (death.stage) {
                case Stage::Started: return true;
                case Stage::FoldersMade: return !entriesOf(tmpdir).empty();
                case Stage::DaemonOnTheBus: return has(after.output, "owns com.kvz.m7081");
            }
            return false;
        };
        while (!reached()) {
            if (!open || std::chrono::steady_clock::now() > deadline) {
                *why = "the script never got there; it said:\n" + after.output;
                break;
            }
            pollfd ready{passed[0], POLLIN, 0};
            if (poll(&ready, 1, 2) > 0) {
                std::array<char, 4096> buffer{};
                const ssize_t got = read(passed[0], buffer.data(), buffer.size());
                open = got > 0;
                if (open) after.output.append(buffer.data(), static_cast<size_t>(got));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(death.delayMs));
        after.foldersAtDeath = !entriesOf(tmpdir).empty();
        switch (death.how) {
            case Death::Alone: kill(standIn, SIGKILL); break;
            case Death::GroupTerminated:
                kill(-standIn, SIGTERM);
                kill(standIn, SIGKILL);
                break;
            case Death::GroupKilled: kill(-standIn, SIGKILL); break;
            case Death::TreeKilled: m7081test::KillTree(getpid(), false); break;
        }
        waitpid(standIn, nullptr, 0);
    }
    close(passed[0]);
    // Every process the script left falls to this test: the script's rig
    // is gone within seconds of its death.
    awaitOrphans(why);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    return after;
}

// However the test running the demo dies, whatever stage the rig is at, the
// rig's folders go: the script removes them in its exit trap (its output pipe
// has no reader by then, and the signals that end the test may reach it
// twice), and a remover of its own, out of the test's process group, where
// the trap cannot run. Each kill is counted from what the script has done.
TEST(demoRoad, KilledTestLeavesNoTemporaryFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "the demo runs the daemon in a mount namespace and needs root";
    const DemoDeath deaths[] = {
        {Stage::Started, 0, Death::GroupTerminated},       {Stage::Started, 0, Death::GroupKilled},
        {Stage::FoldersMade, 0, Death::GroupTerminated},   {Stage::FoldersMade, 0, Death::GroupKilled},
        {Stage::FoldersMade, 0, Death::Alone},             {Stage::FoldersMade, 100, Death::GroupTerminated},
        {Stage::FoldersMade, 300, Death::GroupKilled},     {Stage::FoldersMade, 500, Death::Alone},
        {Stage::DaemonOnTheBus, 0, Death::GroupTerminated}, {Stage::DaemonOnTheBus, 0, Death::GroupKilled},
        {Stage::DaemonOnTheBus, 0, Death::Alone},          {Stage::DaemonOnTheBus, 400, Death::GroupTerminated},
        {Stage::DaemonOnTheBus, 800, Death::GroupKilled},
    };
    int withFolders = 0;
    for (const DemoDeath& death : deaths) {
        const ScriptTmpdir tmpdir;
        ASSERT_FALSE(tmpdir.path.empty()) << "no folder for the script's TMPDIR";
        std::string why;
        const AfterDeath after = killDemo(death, tmpdir.path, &why);
        withFolders += after.foldersAtDeath ? 1 : 0;
        std::string names;
        for (const std::string& name : entriesOf(tmpdir.path)) names += " " + name;
        EXPECT_TRUE(why.empty() && names.empty()) << describe(death) << ": " << why << " left" << names;
    }
    // The deaths reached the rig, not only a script that had not begun.
    EXPECT_GT(withFolders, 0);
}

// A lock in `folder` that nobody holds, as a rig killed with all its
// processes leaves it.
void leaveFreeLock(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / kFolderLock).put('\n');
}

// A test that runs the demo and is killed with its whole tree (ctest's
// time-out, or a kill of its process group) leaves the script's TMPDIR and
// whatever its rig had in it; the next test that makes one removes them.
TEST(demoRoad, NextTestRemovesTheFolderOfATestKilledWithItsWholeTree) {
    namespace fs = std::filesystem;
    // Other tests' kits sweep /tmp as they start, and one that is trying the
    // left folder's lock just then makes it look held to this row's sweep:
    // the row's folders go in a short TMPDIR of its own.
    struct OwnTmpdir {
        char path[12] = "/tmp/XXXXXX";
        std::string before;
        bool hadOne = false;
        OwnTmpdir() {
            if (const char* named = std::getenv("TMPDIR")) before = named, hadOne = true;
            if (mkdtemp(path) != nullptr) setenv("TMPDIR", path, 1);
        }
        ~OwnTmpdir() {
            if (hadOne) setenv("TMPDIR", before.c_str(), 1);
            else unsetenv("TMPDIR");
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    } own;
    ASSERT_STRNE(own.path, "/tmp/XXXXXX") << "no folder for the row's TMPDIR";
    int told[2];
    ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
    const pid_t killed = fork();
    if (killed == 0) {
        close(told[0]);
        const ScriptTmpdir tmpdir;
        const std::string path = tmpdir.path.string();
        (void)!write(told[1], path.data(), path.size());
        close(told[1]);
        for (;;) pause();
    }
    close(told[1]);
    std::string left;
    std::array<char, 512> buffer{};
    ssize_t got = 0;
    while (killed > 0 && (got = read(told[0], buffer.data(), buffer.size())) > 0) left.append(buffer.data(), got);
    close(told[0]);
    ASSERT_GT(killed, 0);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    ASSERT_FALSE(left.empty()) << "the killed test made no folder";
    leaveFreeLock(fs::path(left) / "m7081-rig-Left01");

    const ScriptTmpdir next;
    ASSERT_FALSE(next.path.empty());
    EXPECT_FALSE(fs::exists(left)) << left << " left by a killed test is still there";
}

// What a rig killed with every process it started leaves (its remover too:
// ctest's time-out ends a test's whole tree) goes with the next rig's start;
// what another user's rig, a live rig, or something else holds stays, and no
// link is followed.
TEST(demoRoad, NextRigRemovesTheFoldersOfARigKilledWithItsWholeTree) {
    if (geteuid() != 0) GTEST_SKIP() << "the demo runs the daemon in a mount namespace and needs root";
    namespace fs = std::filesystem;
    const ScriptTmpdir held;
    const fs::path& tmpdir = held.path;
    ASSERT_FALSE(tmpdir.empty()) << "no folder for the script's TMPDIR";
    std::string why;
    const AfterDeath after = killDemo({Stage::DaemonOnTheBus, 0, Death::TreeKilled}, tmpdir, &why);
    EXPECT_TRUE(why.empty()) << why;
    const std::vector<std::string> killedRig = entriesOf(tmpdir);
    EXPECT_EQ(killedRig.size(), 2u) << "the killed rig's folders";
    for (const std::string& name : killedRig) {
        EXPECT_EQ(name.rfind("m7081-rig-", 0), 0u) << name;
        // A link out of the folder is not followed.
        fs::create_directory_symlink(tmpdir / "kept-outside", tmpdir / name / "outside");
    }
    leaveFreeLock(tmpdir / "kept-outside");
    leaveFreeLock(tmpdir / "m7081-rig-NoLck1");
    fs::remove(tmpdir / "m7081-rig-NoLck1" / "owner.lock");
    leaveFreeLock(tmpdir / "m7081-rig-Other1");
    ASSERT_EQ(chown((tmpdir / "m7081-rig-Other1" / "owner.lock").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((tmpdir / "m7081-rig-Other1").c_str(), 65534, 65534), 0);
    leaveFreeLock(tmpdir / "linked-rig");
    fs::create_directory_symlink(tmpdir / "linked-rig", tmpdir / "m7081-rig-Link01");
    leaveFreeLock(tmpdir / "m7081-rig-Live01");
    const int live = open((tmpdir / "m7081-rig-Live01" / "owner.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    std::string output;
    EXPECT_EQ(runDemo(&output, {"TMPDIR=" + tmpdir.string()}), 0) << output;
    std::vector<std::string> left = entriesOf(tmpdir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kept-outside", "linked-rig", "m7081-rig-Link01", "m7081-rig-Live01",
                                              "m7081-rig-NoLck1", "m7081-rig-Other1"}));
    EXPECT_TRUE(fs::exists(tmpdir / "kept-outside" / "owner.lock"));
    EXPECT_TRUE(fs::exists(tmpdir / "linked-rig" / "owner.lock"));
    close(live);
}

}  // namespace
