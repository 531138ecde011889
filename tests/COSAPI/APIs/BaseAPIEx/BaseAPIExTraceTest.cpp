// The frame traces of the vendor-tag exchange, read back from the system-log
// socket: inside a private mount namespace a datagram socket of the test is
// bound over /dev/log. The device is a transport of the test's own, added as
// a user device type.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "COSAPI/Protocols/SimModuleFrame.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdSet_SModule.h"

namespace {

constexpr const char* kDevLog = "/dev/log";
// Shared with the other tests that bind over /dev/log.
constexpr const char* kDevLogLockFile = "/tmp/m7081_dev_log.lock";
constexpr uint32_t kTraceType = 0x3A01;

// A module that answers every command with status 00 and four secret bytes.
uint32_t FakeConnect(const char*, const _cosDeviceContext*, void** transport) {
    static int token;
    *transport = &token;
    return 0;
}
uint32_t FakeDisConnect(void*, const _deviceContext*) { return 0; }
uint32_t FakeSendCmd(void*, const _deviceContext*, const unsigned char*, uint32_t, unsigned char* out,
                     uint32_t* outLen) {
    std::vector<uint8_t> reply{'T', 'R', 'V', 'X', 0xC0};
    const std::vector<uint8_t> frame = sim::Frame({0x00, 0xC0, 0xFF, 0xEE, 0x11}, 0x00);
    reply.push_back(0);
    reply.push_back(static_cast<uint8_t>(frame.size()));
    reply.insert(reply.end(), frame.begin(), frame.end());
    std::memcpy(out, reply.data(), reply.size());
    *outLen = static_cast<uint32_t>(reply.size());
    return 0;
}

std::vector<std::string> Records(int sock) {
    std::vector<std::string> records;
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = recv(sock, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        records.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
    return records;
}

// Runs one command with the trace switch off and one with it on; the records
// of each go to the pipe, separated by a line of its own.
[[noreturn]] void RunChild(const std::string& socketPath, int pipeFd) {
    if (unshare(CLONE_NEWNS) != 0) _exit(10);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(11);
    const int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(12);
    timeval timeout{0, 300000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (mount(socketPath.c_str(), kDevLog, nullptr, MS_BIND, nullptr) != 0) _exit(13);

    const DevFuncList list{nullptr, FakeConnect, FakeDisConnect, FakeSendCmd, nullptr};
    if (DeviceIo_AddUserDeviceType(kTraceType, &list) != 0) _exit(14);
    DeviceIoEnumRecord record{};
    record.devType = kTraceType;
    DeviceIoHandle* handle = nullptr;
    if (DeviceIo_Connect_Ex(&record, nullptr, &handle) != 0) _exit(15);

    BaseAPIEx_WBFKey exchange;
    ProtocalParam_WBFKey param;
    CmdSet_SModule request;
    const uint8_t secret[] = {0xDE, 0xAD, 0xBE, 0xEF};
    request.compose(0x0D, secret, sizeof secret);
    CmdSet_SModule reply;
    reply.resetInData();
    std::string out;
    for (uint8_t on : {0, 1}) {
        g_COSAPI_LibConfigure = on;
        if (exchange.sendCommand(handle, nullptr, nullptr, nullptr, &param, &request, &reply) != OK) _exit(16);
        for (const std::string& text : Records(sock)) out += text + "\n";
        out += "--\n";
    }
    g_COSAPI_LibConfigure = 0;
    DeviceIo_DisConnect_Ex(handle, nullptr);
    if (write(pipeFd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(17);
    _exit(0);
}

TEST(VendorTagTrace, LinesOnlyWhileTheSwitchIsOnWithDataBlanked) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: binds a socket over /dev/log in a mount namespace";
    struct stat info {};
    if (lstat(kDevLog, &info) == 0 && S_ISLNK(info.st_mode)) GTEST_SKIP() << "/dev/log is a symbolic link here";
    const int lock = open(kDevLogLockFile, O_CREAT | O_RDWR, 0600);
    ASSERT_GE(lock, 0);
    // Bounded: a test elsewhere that never lets go must not hang this one.
    bool locked = false;
    for (int i = 0; i < 300 && !(locked = flock(lock, LOCK_EX | LOCK_NB) == 0); ++i) usleep(100000);
    ASSERT_TRUE(locked) << kDevLogLockFile << " stayed taken for 30 s";
    bool created = false;
    if (lstat(kDevLog, &info) != 0) {
        const int fd = open(kDevLog, O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(fd, 0);
        close(fd);
        created = true;
    }
    char dir[] = "/tmp/m7081_trace_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string socketPath = std::string(dir) + "/log";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        RunChild(socketPath, pipeFds[1]);
    }
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(socketPath.c_str());
    rmdir(dir);
    if (created) unlink(kDevLog);
    flock(lock, LOCK_UN);
    close(lock);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const size_t separator = text.find("--\n");
    ASSERT_NE(separator, std::string::npos);
    EXPECT_EQ(separator, 0u) << "records with the switch off:\n" << text.substr(0, separator);
    const std::string on = text.substr(separator + 3);
    for (const char* line : {"COSAPI[", "wrapCmd return OK", "DeviceIo_SendCmd_Ex return OK", "unwrapCmd return OK",
                             "BaseAPIEx_WBFKey.cpp:", ":sendCommand: "}) {
        EXPECT_NE(on.find(line), std::string::npos) << line << "\n" << on;
    }
    // The frames show their heads up to the command or status byte; the data
    // after it is blanked.
    EXPECT_NE(on.find("DATA[ sendBuffer ] length [ 22 ]: 54525658c0000fef01ffff000000050d000000000000\n"),
              std::string::npos)
        << on;
    EXPECT_NE(on.find("DATA[ recvBuffer ] length [ 22 ]: 54525658c0000fef01ffff0000000500000000000000\n"),
              std::string::npos)
        << on;
    EXPECT_EQ(on.find("deadbeef"), std::string::npos);
    EXPECT_EQ(on.find("c0ffee11"), std::string::npos);
}

}  // namespace
