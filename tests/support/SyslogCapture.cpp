/*
 * Catches what a test's body sends to /dev/log by mounting the node of its own datagram socket
 * there. CaptureSyslog drives one Capture: start takes the lock and sets up the mounts and the
 * socket, a reader thread collects datagrams while body runs, and stopReading joins it and fetches
 * the rest for parsing. What start has done is noted in members as it goes, so the destructor can
 * undo a set-up that stopped halfway.
 */
#include "support/SyslogCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <thread>

namespace m7081test {
namespace {

constexpr const char* kDevLog = "/dev/log";
constexpr const char* kConsole = "/dev/console";
// Every test that binds over /dev/log takes this lock, so one test's clean-up
// never removes the node another test has mounted over.
constexpr const char* kLockFile = "/tmp/m7081_dev_log.lock";

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Set-up and clean-up of one capture; the destructor undoes whatever was done.
class Capture {
public:
    // The order matters: the reader uses the socket, so it is joined before the close; a mount
    // must be off /dev/log before the node under it can be unlinked; and the lock goes last, so
    // the next test finds the clean-up done. The reader is still running here only when body
    // threw.
    ~Capture() {
        if (m_reader.joinable()) {
            m_stop = true;
            m_reader.join();
        }
        if (m_socket >= 0) close(m_socket);
        if (m_consoleMounted) umount2(kConsole, MNT_DETACH);
        if (m_devLogMounted) umount2(kDevLog, MNT_DETACH);
        if (m_createdDevLog) unlink(kDevLog);
        if (!m_dir.empty()) {
            unlink(socketPath().c_str());
            rmdir(m_dir.c_str());
        }
        if (m_lockFd >= 0) close(m_lockFd);  // releases the lock
    }

    // Empty on success, else why the capture could not be set up.
    std::string start() {
        m_lockFd = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0) return Failed("open lock file");
        // Blocking: the others hold it only while they log; the test runner's
        // time-out catches a real hang.
        while (flock(m_lockFd, LOCK_EX) != 0) {
            if (errno != EINTR) return Failed("lock");
        }
        struct stat info {};
        // A bind mount needs an existing target, so an empty file is made when there is no node,
        // and noted for removal.
        if (lstat(kDevLog, &info) != 0) {
            const int fd = open(kDevLog, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return Failed("create /dev/log");
            close(fd);
            m_createdDevLog = true;
        } else if (S_ISLNK(info.st_mode)) {
            return "/dev/log is a symbolic link";
        }
        char dir[] = "/tmp/m7081_logXXXXXX";
        if (mkdtemp(dir) == nullptr) return Failed("temporary folder");
        m_dir = dir;
        if (unshare(CLONE_NEWNS) != 0) return Failed("unshare (does the process have threads?)");
        // A new namespace may still share mount events with the one it was copied from; without
        // this the mounts below could show up in the rest of the system.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Failed("private mounts");
        // Non-blocking, because drain reads until recv fails, which must happen as soon as the
        // queue is empty.
        m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_socket < 0) return Failed("socket");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath().c_str());
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return Failed("bind");
        if (mount(address.sun_path, kDevLog, nullptr, MS_BIND, nullptr) != 0) return Failed("bind mount");
        m_devLogMounted = true;
        if (access(kConsole, F_OK) == 0) {
            // A failure here does not fail the capture; it only leaves the console as it was, with
            // nothing to unmount.
            m_consoleMounted = mount("/dev/null", kConsole, nullptr, MS_BIND, nullptr) == 0;
        }
        return {};
    }

    // This machine lets only 10 datagrams queue on a socket
    // (/proc/sys/net/unix/max_dgram_qlen): a reader drains it while body logs.
    void startReading() {
        m_reader = std::thread([this] {
            while (!m_stop) {
                pollfd entry{m_socket, POLLIN, 0};
                // The 20 ms limit lets the loop look at m_stop again when nothing arrives, so a
                // join does not wait for another record.
                if (poll(&entry, 1, 20) > 0) drain();
            }
        });
    }

    // Every send to the socket has returned once body has: what is queued now
    // is the rest.
    std::vector<std::string> stopReading() {
        // The join comes before the last drain because both threads would otherwise use m_buffer
        // and m_raw, which have no lock.
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        drain();
        return std::move(m_raw);
    }

private:
    std::string socketPath() const { return m_dir + "/log.sock"; }

    void drain() {
        for (;;) {
            const ssize_t n = recv(m_socket, m_buffer.data(), m_buffer.size(), 0);
            // An empty datagram gives 0, not an error, and is kept as an empty record.
            if (n < 0) return;
            std::string text(m_buffer.data(), static_cast<size_t>(n));
            while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
            m_raw.push_back(std::move(text));
        }
    }

    int m_lockFd = -1;
    bool m_createdDevLog = false;
    bool m_devLogMounted = false;
    bool m_consoleMounted = false;
    std::string m_dir;
    int m_socket = -1;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    // recv cuts a datagram longer than this and drops the remainder.
    std::vector<char> m_buffer = std::vector<char>(65536);
    std::vector<std::string> m_raw;
};

}  // namespace

bool ParseSyslogRecord(const std::string& raw, SyslogRecord* out) {
    // For example "<38>Jan  5 10:20:30 app[123]: hi" gives priority 38, ident "app", pid 123 and
    // message "hi". The last group also takes newlines, so a message of several lines still
    // matches.
    static const std::regex layout(R"(^<(\d+)>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d (\S+)\[(\d+)\]: ([\s\S]*)$)");
    // Stored before the match, so a record of another form still shows its text.
    out->raw = raw;
    std::smatch match;
    if (!std::regex_match(raw, match, layout)) return false;
    out->parsed = true;
    out->priority = std::stoi(match[1]);
    out->ident = match[2];
    out->pid = std::stol(match[3]);
    out->message = match[4];
    return true;
}

std::string SyslogCaptureUnavailable() {
    if (geteuid() != 0) return "needs root: binds a socket over /dev/log in a mount namespace";
    struct stat info {};
    // start refuses a link as well; asking first lets a test skip instead of fail. A missing
    // /dev/log is no obstacle, since start makes one.
    if (lstat(kDevLog, &info) == 0 && S_ISLNK(info.st_mode)) return "/dev/log is a symbolic link here";
    return {};
}

::testing::AssertionResult CaptureSyslog(const std::function<void()>& body, std::vector<SyslogRecord>* records) {
    records->clear();
    Capture capture;
    const std::string failed = capture.start();
    // body has not run in this case, and records stays empty.
    if (!failed.empty()) return ::testing::AssertionFailure() << "system-log capture: " << failed;
    capture.startReading();
    body();
    for (const std::string& raw : capture.stopReading()) {
        SyslogRecord record;
        // The result is not needed: a record that does not parse is still returned, with parsed
        // false.
        ParseSyslogRecord(raw, &record);
        records->push_back(std::move(record));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace m7081test
