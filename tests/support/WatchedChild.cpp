#include "WatchedChild.h"

#include "ProcessTree.h"
#include "hangGuard.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace m7081test {

namespace {

using Clock = std::chrono::steady_clock;

// The most values a call reports.
constexpr size_t kMaxValues = 64;

void closePtyMasters() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == own) continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strcmp(target, "/dev/ptmx") == 0 || std::strcmp(target, "/dev/pts/ptmx") == 0) close(fd);
    }
    closedir(folder);
}

bool writeAll(int fd, const void* data, size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The emulated-device preload guards its tables with these locks and has no
// fork handlers: a lock that another thread of the test held at the fork
// (a GLib thread of a testbed reading its wake-up descriptor) would stay
// held for good in the child, whose calls all pass through the preload. The
// child has only the forking thread, which held none of them.
void releasePreloadLocks() {
    for (const char* name : {"ioctl_lock", "trap_path_lock"}) {
        if (auto* lock = static_cast<pthread_mutex_t*>(dlsym(RTLD_DEFAULT, name))) pthread_mutex_init(lock, nullptr);
    }
}

// Whether a thread of this process other than the caller is running, or
// waiting in the kernel where it cannot be woken (a page being read in).
bool anotherThreadAwake() {
    const pid_t self = gettid();
    for (const auto& [thread, state] : ThreadStates(getpid())) {
        if (thread != self && (state == "R" || state == "D")) return true;
    }
    return false;
}

// AddressSanitizer's allocator has no fork handlers either: a thread inside
// it at the fork (a testbed's GLib thread at work on what the test just did)
// leaves one of its locks held in the child, and the child's first
// allocation of that size waits for good. The test's other threads only wake
// for what the test does, so the fork waits, briefly, until they all sleep.
void waitForOtherThreadsToSleep() {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (anotherThreadAwake() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

[[noreturn]] void runChild(const std::function<std::vector<uint64_t>()>& call, int report) {
    releasePreloadLocks();
    closePtyMasters();
    const std::vector<uint64_t> values = call();
    const uint64_t count = values.size() < kMaxValues ? values.size() : kMaxValues;
    const bool sent = writeAll(report, &count, sizeof count) && writeAll(report, values.data(), count * sizeof(uint64_t));
    // No exit handlers: they belong to the test process.
    _exit(sent ? 0 : 3);
}

// Reads length bytes from fd until the deadline; false when they did not all come.
bool readAll(int fd, void* data, size_t length, Clock::time_point deadline) {
    auto* bytes = static_cast<char*>(data);
    while (length > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

WatchedOutcome RunWatched(const std::function<std::vector<uint64_t>()>& call, std::chrono::milliseconds watchdog,
                          const std::function<void()>& beside) {
    WatchedOutcome outcome;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        outcome.why = std::string("no pipe: ") + std::strerror(errno);
        return outcome;
    }
    waitForOtherThreadsToSleep();
    const pid_t test = getpid();
    const pid_t child = fork();
    if (child < 0) {
        outcome.why = std::string("no child: ") + std::strerror(errno);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return outcome;
    }
    if (child == 0) {
        // The child ends with the test, however the test ends (killed alone
        // too): a call hung for good would outlive it otherwise. The test may
        // have ended before the request took. This thread waits for the
        // child, so its end is the test's.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test) _exit(4);
        close(pipeEnds[0]);
        runChild(call, pipeEnds[1]);
    }
    close(pipeEnds[1]);
    std::thread device;
    if (beside) device = std::thread(beside);
    const auto deadline = Clock::now() + watchdog;
    uint64_t count = 0;
    bool reported = readAll(pipeEnds[0], &count, sizeof count, deadline) && count <= kMaxValues;
    if (reported) {
        outcome.values.resize(count);
        reported = readAll(pipeEnds[0], outcome.values.data(), count * sizeof(uint64_t), deadline);
    }
    close(pipeEnds[0]);
    // A child that reported exits at once; one that did not is ended here,
    // once its stacks show where it stood.
    if (!reported) {
        if (kill(child, 0) == 0) hangGuard::printEveryThreadsStack(child);
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (device.joinable()) device.join();
    if (reported && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.finished = true;
    } else if (!reported && Clock::now() >= deadline) {
        outcome.why = "still inside the call after " + std::to_string(watchdog.count()) + " ms";
    } else if (WIFSIGNALED(status)) {
        outcome.why = std::string("the child died of signal ") + std::to_string(WTERMSIG(status)) + " (" +
                      strsignal(WTERMSIG(status)) + ")";
    } else {
        outcome.why = "the child exited with status " + std::to_string(WEXITSTATUS(status)) + " without reporting";
    }
    return outcome;
}

}  // namespace m7081test
