// Log records read back from the system-log socket: inside a private mount
// namespace a datagram socket of the test is bound over /dev/log.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

constexpr const char* kDevLog = "/dev/log";
// Tests that bind over /dev/log take this lock, so one test's clean-up never
// removes the node another test has mounted over.
constexpr const char* kDevLogLockFile = "/tmp/m7081_dev_log.lock";
constexpr int kConcurrentRecordsPerThread = 1000;

struct Record {
    int priority = -1;
    std::string ident;
    long pid = -1;
    std::string message;
};

bool parseRecord(const std::string& raw, Record* out) {
    static const std::regex layout(R"(^<(\d+)>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d (\S+)\[(\d+)\]: ([\s\S]*)$)");
    std::smatch match;
    if (!std::regex_match(raw, match, layout)) return false;
    out->priority = std::stoi(match[1]);
    out->ident = match[2];
    out->pid = std::stol(match[3]);
    out->message = match[4];
    return true;
}

void writeAll(int fd, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written <= 0) _exit(3);
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void sendText(int fd, const std::string& text) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    writeAll(fd, &length, sizeof(length));
    writeAll(fd, text.data(), text.size());
}

std::string receiveRecord(int sock) {
    std::vector<char> buffer(65536);
    ssize_t n = recv(sock, buffer.data(), buffer.size(), 0);
    if (n < 0) return "<no record>";
    std::string text(buffer.data(), static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
    return text;
}

// The scenario of the child: every log call is followed by one read, and the
// raw records go to the parent through the pipe.
const int kLine = __LINE__ + 3;
void logScenario(int sock, int pipeFd) {
    const std::vector<std::function<uint32_t()>> calls = {
        [] { return COSAPI_LOG(4, "value %d of %s", 7, "x"); },
        [] { return CommUtil_RecLog(COMMUTIL_IDENT_SERVICE, 0, "svc.cpp", "enroll", 12, "enter function %s", "enroll"); },
        [] { return CommUtil_RecLog(nullptr, 3, "a.cpp", "f", 1, "%s", "no ident"); },
        [] { return CommUtil_RecLog("COSAPI", 9, "a.cpp", "f", 2, "%s", "level nine"); },
        [] { return CommUtil_RecLog("COSAPI", 1, "a.cpp", "f", 3, "%s", "%s%n%d"); },
        [] {
            const unsigned char data[] = {0x0a, 0xff};
            return CommUtil_RecData("COSAPI", 4, "b.cpp", "dump", 40, "x", data, sizeof(data));
        },
        [] { return CommUtil_RecData("zqbio", 2, "b.cpp", "dump", 41, "empty", nullptr, 0); },
    };
    for (const auto& call : calls) {
        sendText(pipeFd, std::to_string(call()));
        sendText(pipeFd, receiveRecord(sock));
    }

    // Two threads with different idents log at once; a reader drains the
    // socket meanwhile, since its queue is short.
    auto logger = [](const char* ident) {
        for (int i = 0; i < kConcurrentRecordsPerThread; ++i) CommUtil_RecLog(ident, 4, "c.cpp", "t", 1, "%s", ident);
    };
    std::thread first(logger, "COSAPI");
    std::thread second(logger, "zqbio");
    for (int i = 0; i < 2 * kConcurrentRecordsPerThread; ++i) sendText(pipeFd, receiveRecord(sock));
    first.join();
    second.join();

    // A message and a dump past the 1 MiB buffer are cut, never overrun; the
    // record is too big for the socket and goes to the console (here /dev/null).
    const std::string huge(2 * 1024 * 1024, 'h');
    sendText(pipeFd, std::to_string(CommUtil_RecLog("COSAPI", 4, "d.cpp", "big", 1, "%s", huge.c_str())));
    const std::vector<unsigned char> bigData(600 * 1024, 0x5a);
    sendText(pipeFd, std::to_string(CommUtil_RecData("COSAPI", 4, "d.cpp", "big", 2, "big", bigData.data(),
                                                     bigData.size())));
}

[[noreturn]] void runChild(const std::string& socketPath, int pipeFd) {
    if (unshare(CLONE_NEWNS) != 0) _exit(10);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(11);
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (sock < 0) _exit(12);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(13);
    timeval timeout{5, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (mount(socketPath.c_str(), kDevLog, nullptr, MS_BIND, nullptr) != 0) _exit(14);
    if (access("/dev/console", F_OK) == 0) mount("/dev/null", "/dev/console", nullptr, MS_BIND, nullptr);
    logScenario(sock, pipeFd);
    close(pipeFd);
    _exit(0);
}

std::vector<std::string> readTexts(int fd) {
    std::vector<std::string> texts;
    std::string all;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) all.append(chunk, static_cast<size_t>(n));
    size_t offset = 0;
    while (offset + 4 <= all.size()) {
        uint32_t length;
        std::memcpy(&length, all.data() + offset, 4);
        offset += 4;
        if (offset + length > all.size()) break;
        texts.emplace_back(all.substr(offset, length));
        offset += length;
    }
    return texts;
}

class CommLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: binds a socket over /dev/log in a mount namespace";
        m_lockFd = open(kDevLogLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(m_lockFd, 0);
        ASSERT_EQ(flock(m_lockFd, LOCK_EX), 0);
        struct stat info {};
        if (lstat(kDevLog, &info) != 0) {
            int fd = open(kDevLog, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
            m_createdDevLog = true;
        } else if (S_ISLNK(info.st_mode)) {
            GTEST_SKIP() << "/dev/log is a symbolic link here";
        }
        char dirTemplate[] = "/tmp/m7081_logXXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        m_dir = dirTemplate;
    }

    void TearDown() override {
        if (!m_dir.empty()) {
            unlink((m_dir + "/log.sock").c_str());
            rmdir(m_dir.c_str());
        }
        if (m_createdDevLog) unlink(kDevLog);
        if (m_lockFd >= 0) close(m_lockFd);
    }

    int m_lockFd = -1;
    bool m_createdDevLog = false;
    std::string m_dir;
};

TEST_F(CommLogTest, RecordsReachTheSystemLogInTheStatedForm) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const std::string socketPath = m_dir + "/log.sock";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        runChild(socketPath, pipeFds[1]);
    }
    close(pipeFds[1]);
    const std::vector<std::string> texts = readTexts(pipeFds[0]);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "child set-up failed";

    struct Expected {
        int priority;
        std::string ident;
        std::string message;
    };
    const std::string thisFile = __FILE__;
    const std::vector<Expected> expected = {
        {LOG_SYSLOG | LOG_DEBUG, "COSAPI", thisFile + ":" + std::to_string(kLine) + ":operator(): value 7 of x"},
        {LOG_SYSLOG | LOG_CRIT, "zqbio", "svc.cpp:12:enroll: enter function enroll"},
        {LOG_SYSLOG | LOG_INFO, "trelvonix", "a.cpp:1:f: no ident"},
        {LOG_SYSLOG | LOG_DEBUG, "COSAPI", "a.cpp:2:f: level nine"},
        {LOG_SYSLOG | LOG_ERR, "COSAPI", "a.cpp:3:f: %s%n%d"},
        {LOG_SYSLOG | LOG_DEBUG, "COSAPI", "b.cpp:40:dump: DATA[ x ] length [ 2 ]: 0aff"},
        {LOG_SYSLOG | LOG_WARNING, "zqbio", "b.cpp:41:dump: DATA[ empty ] length [ 0 ]: "},
    };
    const size_t total = 2 * expected.size() + 2 * kConcurrentRecordsPerThread + 2;
    ASSERT_EQ(texts.size(), total);

    size_t at = 0;
    for (const Expected& want : expected) {
        EXPECT_EQ(texts[at++], "0");
        Record record;
        ASSERT_TRUE(parseRecord(texts[at], &record)) << texts[at];
        ++at;
        EXPECT_EQ(record.priority, want.priority) << want.message;
        EXPECT_EQ(record.ident, want.ident);
        EXPECT_EQ(record.pid, child);
        EXPECT_EQ(record.message, want.message);
    }

    int perIdent[2] = {0, 0};
    for (int i = 0; i < 2 * kConcurrentRecordsPerThread; ++i) {
        Record record;
        ASSERT_TRUE(parseRecord(texts[at], &record)) << texts[at];
        ++at;
        EXPECT_EQ(record.message, "c.cpp:1:t: " + record.ident) << "ident of another thread's record";
        if (record.ident == "COSAPI") ++perIdent[0];
        if (record.ident == "zqbio") ++perIdent[1];
    }
    EXPECT_EQ(perIdent[0], kConcurrentRecordsPerThread);
    EXPECT_EQ(perIdent[1], kConcurrentRecordsPerThread);

    EXPECT_EQ(texts[at++], "0");
    EXPECT_EQ(texts[at++], "0");
}

}  // namespace
