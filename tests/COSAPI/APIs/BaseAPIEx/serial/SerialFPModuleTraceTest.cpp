// The frame traces of the serial module exchange, read back from the system
// log: inside a private mount namespace a datagram socket of the test is
// bound over /dev/log. Traces show frame headers and the sync hunt; the
// payloads, which may carry keys, PINs or templates, are blanked.
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "DeviceIo/DeviceIo.h"
#include "SimSerialModule.h"
#include "sim/tty/TtyTestbed.h"

namespace {

using simmodule::Bytes;

constexpr const char* kDevLog = "/dev/log";
// Shared with the other tests that bind over /dev/log, so no test's clean-up
// removes a node another one has mounted over.
constexpr const char* kDevLogLockFile = "/tmp/m7081_dev_log.lock";

class TraceCapture {
public:
    ~TraceCapture() {
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_socket >= 0) close(m_socket);
        if (m_mounted) umount2(kDevLog, MNT_DETACH);
        if (m_createdDevLog) unlink(kDevLog);
        if (!m_dir.empty()) {
            unlink((m_dir + "/log.sock").c_str());
            rmdir(m_dir.c_str());
        }
        if (m_lockFd >= 0) close(m_lockFd);
    }

    // Empty on success, else why the capture could not be set up.
    std::string start() {
        m_lockFd = open(kDevLogLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0 || flock(m_lockFd, LOCK_EX) != 0) return "lock file";
        struct stat info {};
        if (lstat(kDevLog, &info) != 0) {
            const int fd = open(kDevLog, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return "create /dev/log";
            close(fd);
            m_createdDevLog = true;
        } else if (S_ISLNK(info.st_mode)) {
            return "/dev/log is a symbolic link";
        }
        char dir[] = "/tmp/m7081_serial_logXXXXXX";
        if (mkdtemp(dir) == nullptr) return "temporary folder";
        m_dir = dir;
        if (unshare(CLONE_NEWNS) != 0) return "unshare";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts";
        m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_socket < 0) return "socket";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s/log.sock", m_dir.c_str());
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return "bind";
        if (mount(address.sun_path, kDevLog, nullptr, MS_BIND, nullptr) != 0) return "bind mount";
        m_mounted = true;
        return {};
    }

    // The socket's queue is short: a reader drains it while the exchange
    // logs, until stopped.
    void startReading() {
        m_reader = std::thread([this] {
            std::vector<char> buffer(65536);
            while (!m_stop) {
                pollfd entry{m_socket, POLLIN, 0};
                if (poll(&entry, 1, 20) <= 0) continue;
                const ssize_t n = recv(m_socket, buffer.data(), buffer.size(), 0);
                if (n > 0) m_records.emplace_back(buffer.data(), static_cast<size_t>(n));
            }
        });
    }

    std::vector<std::string> stopReading() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        return m_records;
    }

private:
    int m_lockFd = -1;
    bool m_createdDevLog = false;
    bool m_mounted = false;
    std::string m_dir;
    int m_socket = -1;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::vector<std::string> m_records;
};

bool anyContains(const std::vector<std::string>& records, const std::string& text) {
    for (const std::string& record : records) {
        if (record.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(SerialFPModuleTrace, TracesShowHeadersAndTheHuntButNoPayload) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: binds a socket over /dev/log in a mount namespace";
    // Set up while the process has one thread: the mount namespace is then
    // the whole process's.
    TraceCapture capture;
    const std::string failed = capture.start();
    if (failed == "/dev/log is a symbolic link") GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "");

    simtty::TtyTestbed testbed;
    ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
    simtty::TtyPort* line = testbed.addUsbSerialPort("ttyUSB0");
    ASSERT_NE(line, nullptr);
    _cosDeviceContext settings{};
    settings.serialSettings = {57600, 0, 3, 0, 0};
    settings.timeoutValid = 1;
    settings.timeout = 1000;
    DeviceIoEnumRecord record{};
    record.devType = 20;
    std::strcpy(record.path, "/dev/ttyUSB0");
    DeviceIoHandle* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, &settings, &handle), 0u);

    // Secrets both ways: a request carrying c0ffee5ec2e7, a reply cafebabe1234.
    const Bytes secret = {0xC0, 0xFF, 0xEE, 0x5E, 0xC2, 0xE7};
    CmdSet_SModule request;
    ASSERT_EQ(request.compose(0x31, secret.data(), secret.size()), OK);
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), OK);
    simmodule::SerialModule module(*line);
    module.start({simmodule::concat({0x00, 0x5A}, simmodule::reply(0x00, {0xCA, 0xFE, 0xBA, 0xBE, 0x12, 0x34}))});
    BaseAPIEx_SerialFPModule exchange;
    RecvParser_SModule parser;
    capture.startReading();
    g_COSAPI_LibConfigure = 1;
    const uint32_t rc = exchange.sendCommand(handle, &settings, nullptr, nullptr, nullptr, &request, &reply, &parser);
    g_COSAPI_LibConfigure = 0;
    EXPECT_EQ(rc, OK);
    module.finish();
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), 0u);

    const std::vector<std::string> records = capture.stopReading();
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(anyContains(records, "wrapCmd return"));
    EXPECT_TRUE(anyContains(records, "sendBuffer"));
    EXPECT_TRUE(anyContains(records, "ef01ffff00000007"));  // the request's header
    EXPECT_TRUE(anyContains(records, "sync byte error, retry, retry_count = 2/1024"));
    EXPECT_TRUE(anyContains(records, "recvBuffer3"));
    EXPECT_TRUE(anyContains(records, "unwrapCmd return"));
    EXPECT_FALSE(anyContains(records, "c0ffee5ec2e7"));
    EXPECT_FALSE(anyContains(records, "cafebabe1234"));
}

}  // namespace
