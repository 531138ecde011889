#include "support/hangGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ProcessTree.h"
#include "support/Sanitized.h"

namespace {

// The debugger reads the program's debug information before it prints; on
// a crowded machine that takes a while, but it never holds the abort back
// for longer than this.
constexpr auto kDebuggerLimit = std::chrono::seconds(120);
constexpr auto kDebuggerPoll = std::chrono::milliseconds(100);

std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string wholeFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each thread's name, state, the kernel function it sleeps in and its
// kernel stack (root only), as /proc shows them.
void printWhatTheKernelKnows(pid_t process) {
    for (const auto& [thread, state] : m7081test::ThreadStates(process)) {
        const std::string task = "/proc/" + std::to_string(process) + "/task/" + std::to_string(thread);
        std::fprintf(stderr, "thread %d (%s) state %s, waiting in %s\n%s", static_cast<int>(thread),
                     firstLineOf(task + "/comm").c_str(), state.c_str(), firstLineOf(task + "/wchan").c_str(),
                     wholeFile(task + "/stack").c_str());
    }
}

// Runs gdb on a process of this test; true when it printed the stacks.
bool printWithDebugger(pid_t process) {
    // Where the Yama module limits tracing to ancestors, let the debugger in.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // The last command fails, and so does gdb, where it could not attach.
    const std::vector<std::string> args = {"gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off",
                                           "-p", std::to_string(process), "-ex", "info threads",
                                           "-ex", "thread apply all bt", "-ex", "thread"};
    // Without the emulated-device preload: the debugger reads the real /dev.
    const std::vector<std::string> env = m7081test::PlainEnvironment();
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    // Not fork: ThreadSanitizer's fork waits for a report under way to end.
    pid_t debugger = -1;
    const int spawned = posix_spawnp(&debugger, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "hangGuard: gdb could not be started (%s)\n", std::strerror(spawned));
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kDebuggerLimit;
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(debugger, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kDebuggerPoll);
    }
    if (ended == 0) {
        std::fprintf(stderr, "hangGuard: gdb took longer than %lld s\n",
                     static_cast<long long>(kDebuggerLimit.count()));
        kill(debugger, SIGKILL);
        waitpid(debugger, &status, 0);
        return false;
    }
    return ended == debugger && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::chrono::seconds hangGuard::graceInThisBuild(std::chrono::seconds grace) {
    return m7081test::kSanitized ? grace * kSanitizerGraceFactor : grace;
}

void hangGuard::printEveryThreadsStack() { printEveryThreadsStack(getpid()); }

void hangGuard::printEveryThreadsStack(pid_t process) {
    std::fflush(stdout);
    if (printWithDebugger(process)) return;
    std::fprintf(stderr, "hangGuard: no debugger could read the stacks; what the kernel knows of each thread:\n");
    printWhatTheKernelKnows(process);
}

hangGuard::hangGuard(std::string what, std::chrono::seconds grace) : m_what(std::move(what)) {
    m_watch = std::thread([this, grace = graceInThisBuild(grace)] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_done.wait_for(lock, grace, [this] { return m_finished; })) return;
        lock.unlock();
        std::fprintf(stderr, "deadlock: %s did not end within %lld s; the stack of every thread follows\n",
                     m_what.c_str(), static_cast<long long>(grace.count()));
        printEveryThreadsStack();
        std::fprintf(stderr, "deadlock: %s did not end\n", m_what.c_str());
        std::abort();
    });
}

hangGuard::~hangGuard() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    m_watch.join();
}
