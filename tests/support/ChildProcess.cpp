#include "support/ChildProcess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace m7081test {

namespace {

// A socket's path holds at most 107 bytes, and dbus-daemon takes 99. The
// deepest sockets made in the folder are an emulated USB device's
// (/umockdev.XXXXXX/ioctl/dev/bus/usb/BBB/DDD, 42 bytes) and a private bus's
// (/m7081-bus-XXXXXX/system_bus_socket, 35 bytes): the folder's own path
// takes at most 64. A longer one is made in /tmp instead.
constexpr size_t kFolderPathMaxBytes = 64;
constexpr const char* kShortBase = "/tmp";
// Held for as long as a folder's owner (or its watcher) lives.
constexpr const char* kOwnerLock = "owner.lock";

// A child's death signal comes when the thread that forked it ends, not
// when the process does. The main thread forks its own children: it lives
// as long as the process, and a child of its starts in the mount namespace
// it may have entered. Any other thread's children are forked by one thread
// that lives as long as the process too.
class ForkingThread {
public:
    static pid_t Run(const std::function<pid_t()>& forkChild) {
        // Never destroyed: its thread waits on it until the process ends.
        static ForkingThread* const instance = new ForkingThread;
        return instance->Post(forkChild);
    }

private:
    struct Job {
        const std::function<pid_t()>* forkChild;
        pid_t pid = -1;
        bool done = false;
    };

    ForkingThread() { std::thread([this] { Serve(); }).detach(); }

    pid_t Post(const std::function<pid_t()>& forkChild) {
        Job job{&forkChild};
        std::unique_lock<std::mutex> lock(m_mutex);
        m_jobs.push_back(&job);
        m_changed.notify_all();
        m_changed.wait(lock, [&job] { return job.done; });
        return job.pid;
    }

    void Serve() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_jobs.empty(); });
            Job* job = m_jobs.front();
            m_jobs.pop_front();
            lock.unlock();
            const pid_t pid = (*job->forkChild)();
            lock.lock();
            job->pid = pid;
            job->done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job*> m_jobs;
};

// The program as the test's PATH finds it.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec only async-signal-safe calls: another thread of the
// test may have held any lock at the fork. An exec that fails reports its
// errno through the pipe, which the exec closes otherwise.
[[noreturn]] void BecomeChild(const ChildPlan& plan, const std::vector<std::pair<int, int>>& descriptors, pid_t test,
                              const char* program, char* const* argv, char* const* envp, int reportFd) {
    if (plan.ownSession) setsid();
    if (plan.deathSignal != 0) {
        // The test may have ended before the request took.
        if (prctl(PR_SET_PDEATHSIG, plan.deathSignal) != 0 || getppid() != test) _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    bool placed = true;
    for (size_t i = 0; placed && i < descriptors.size(); ++i) {
        const int from = descriptors[i].first;
        const int to = descriptors[i].second;
        placed = dup2(from, to) == to;  // the copy is never `to` itself
    }
    if (placed) execve(program, argv, envp);
    const int error = errno;
    (void)!write(reportFd, &error, sizeof error);
    _exit(127);
}

// A lock in `folder` that this process holds, put in place already held: a
// sweep never finds it free while the folder's owner lives. Its descriptor,
// or -1.
int HoldFolderLock(const std::string& folder) {
    const std::string fresh = folder + "/" + kOwnerLock + ".new";
    const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(fresh.c_str(), (folder + "/" + kOwnerLock).c_str()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool IsOwnFolderName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 7 || name.compare(0, prefix.size() + 1, prefix + "-") != 0) return false;
    return std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Removes what a whole-tree kill left in `base`: folders named as this
// prefix's, this user's, whose lock no process holds any more. A folder
// without a lock (its owner killed before it took one) is kept, and links
// are never followed, neither the folder's own nor those inside.
void SweepLeftFolders(const std::string& prefix, const std::filesystem::path& base) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsOwnFolderName(name, prefix)) continue;
        const std::string folder = it->path().string();
        struct stat seen {};
        if (lstat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != geteuid()) continue;
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        const int lock = openat(dir, kOwnerLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat lockSeen {};
        if (lock >= 0 && fstat(lock, &lockSeen) == 0 && S_ISREG(lockSeen.st_mode) && lockSeen.st_uid == geteuid() &&
            flock(lock, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removeError;
            std::filesystem::remove_all(folder, removeError);
        }
        if (lock >= 0) close(lock);
        close(dir);
    }
}

}  // namespace

pid_t StartChild(const ChildPlan& plan) {
    if (plan.argv.empty()) return -1;
    const std::string program = FindProgram(plan.argv[0]);
    std::vector<std::string> argvStorage = plan.argv;
    std::vector<std::string> envStorage = plan.env;
    const std::vector<char*> argv = Pointers(argvStorage);
    const std::vector<char*> envp = Pointers(envStorage);
    // Placed one after the other, a descriptor given under a number another
    // one goes to would be overwritten first: each is placed from a copy
    // above every number asked for.
    int highest = 2;
    for (const auto& [from, to] : plan.descriptors) highest = std::max(highest, to);
    std::vector<std::pair<int, int>> descriptors;
    bool copied = true;
    for (const auto& [from, to] : plan.descriptors) {
        const int copy = fcntl(from, F_DUPFD_CLOEXEC, highest + 1);
        copied = copied && copy >= 0;
        if (copy >= 0) descriptors.emplace_back(copy, to);
    }
    struct closeCopies {
        const std::vector<std::pair<int, int>>& copies;
        ~closeCopies() {
            for (const auto& copy : copies) close(copy.first);
        }
    } closing{descriptors};
    if (!copied) return -1;
    const pid_t test = getpid();
    const std::function<pid_t()> forkChild = [&]() -> pid_t {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) return -1;
        // The report's end too stays clear of the numbers asked for.
        const int reportEnd = fcntl(report[1], F_DUPFD_CLOEXEC, highest + 1);
        close(report[1]);
        report[1] = reportEnd;
        if (reportEnd < 0) {
            close(report[0]);
            return -1;
        }
        const pid_t pid = fork();
        if (pid == 0) BecomeChild(plan, descriptors, test, program.c_str(), argv.data(), envp.data(), report[1]);
        close(report[1]);
        int error = 0;
        ssize_t got = -1;
        do {
            got = pid > 0 ? read(report[0], &error, sizeof error) : 0;
        } while (got < 0 && errno == EINTR);
        close(report[0]);
        if (pid > 0 && got > 0) {
            waitpid(pid, nullptr, 0);
            return -1;
        }
        return pid;
    };
    return gettid() == test ? forkChild() : ForkingThread::Run(forkChild);
}

std::vector<std::string> PlainEnvironment(const std::vector<std::string>& extra) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = nameOf(entry);
        bool replaced = name == "LD_PRELOAD" || name == "UMOCKDEV_DIR";
        for (const std::string& added : extra) replaced = replaced || nameOf(added) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string MakeHeldFolder(const char* prefix, size_t maxPathBytes, int* lock, std::string* why) {
    auto fail = [why](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return std::string();
    };
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        const char* named = std::getenv("TMPDIR");
        return fail("TMPDIR " + std::string(named != nullptr ? named : base.string()) + ": " + ec.message());
    }
    // umockdev needs its folder's real path: no links on the way.
    base = std::filesystem::canonical(base, ec);
    const std::string name = std::string(prefix) + "-XXXXXX";
    // What earlier runs killed with their whole tree left goes first.
    if (!ec) SweepLeftFolders(prefix, base);
    std::error_code shortError;
    const std::filesystem::path shortBase = std::filesystem::canonical(kShortBase, shortError);
    if (!shortError && shortBase != base) SweepLeftFolders(prefix, shortBase);
    if (ec || (base / name).string().size() > maxPathBytes) {
        base = shortBase;
        ec = shortError;
    }
    if (ec) return fail(std::string(kShortBase) + ": " + ec.message());
    const std::string pattern = (base / name).string();
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    if (mkdtemp(made.data()) == nullptr) return fail("cannot make " + pattern + ": " + std::strerror(errno));
    const std::string folder = made.data();
    // Other users reach the sockets made inside (clients run as nobody).
    chmod(folder.c_str(), 0755);
    *lock = HoldFolderLock(folder);
    if (*lock < 0) {
        const int error = errno;
        std::filesystem::remove_all(folder, ec);
        return fail("cannot lock " + folder + ": " + std::strerror(error));
    }
    return folder;
}

bool KeepTemporaryFilesUntilExit(const char* prefix, std::string* why) {
    // Held by this process and its watcher: a later run removes the folder
    // once both are gone (a whole-tree kill), and keeps it while either lives.
    int lock = -1;
    const std::string folder = MakeHeldFolder(prefix, kFolderPathMaxBytes, &lock, why);
    if (folder.empty()) return false;
    std::error_code ec;
    int ends[2] = {-1, -1};
    const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t watcher = -1;
    if (quiet >= 0 && pipe2(ends, O_CLOEXEC) == 0) {
        // The watcher reads until the pipe's other end closes, which the
        // kernel does once this process has ended, whichever way it ended.
        ChildPlan plan;
        plan.argv = {"sh", "-c", "cat > /dev/null; exec rm -rf -- \"$1\"", "sh", folder};
        plan.env = PlainEnvironment();
        plan.descriptors = {{ends[0], 0}, {quiet, 1}, {quiet, 2}, {lock, 3}};
        plan.deathSignal = 0;
        plan.ownSession = true;
        watcher = StartChild(plan);
        close(ends[0]);
    }
    if (quiet >= 0) close(quiet);
    if (watcher <= 0) {
        if (ends[1] >= 0) close(ends[1]);
        close(lock);
        std::filesystem::remove_all(folder, ec);
        if (why != nullptr) *why = "no watcher to remove " + folder + " could be started";
        return false;
    }
    // ends[1] and the lock stay open, ends[1] unread by anyone, until the
    // process ends.
    setenv("TMPDIR", folder.c_str(), 1);
    return true;
}

}  // namespace m7081test
