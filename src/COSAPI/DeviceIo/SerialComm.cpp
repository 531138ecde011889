#include "DeviceIo/SerialComm.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/OwedAnswers.h"
#include "DeviceIo/SerialPortFilter.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SpeedRow {
    uint32_t baudRate;
    speed_t speed;
};

// The speeds a port can be set to; any other rate sets 9600.
constexpr SpeedRow kSpeeds[] = {
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};
constexpr speed_t kFallbackSpeed = B9600;
// Baud rate the default read limit assumes when none was recorded.
constexpr uint32_t kFallbackBaudRate = 9600;

// Default time limit of a transfer: 20 bit times per byte plus this much.
constexpr uint64_t kBitTimesPerByte = 20;
constexpr uint64_t kLimitMarginSeconds = 5;
// Longest limit a caller may ask for (about 31 years); keeps the clock
// arithmetic from overflowing.
constexpr uint64_t kMaxTimeLimitMs = 1000000000000ULL;
// Pause after a wait that said ready while the read found nothing, so that
// a port that keeps saying so is not polled in a busy loop.
constexpr uint32_t kEmptyReadPauseMs = 1;

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

speed_t speedFor(uint32_t baudRate) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.baudRate == baudRate) return row.speed;
    }
    return kFallbackSpeed;
}

tcflag_t characterSize(uint8_t dataBits) {
    switch (dataBits) {
        case 0: return CS5;
        case 1: return CS6;
        case 2: return CS7;
        default: return CS8;
    }
}

// Raw mode with the requested framing; the port's current attributes are
// read but not carried over.
bool setUpPort(int fd, const SerialPortSettings& settings) {
    termios attributes{};
    cfmakeraw(&attributes);
    termios current{};
    if (tcgetattr(fd, &current) != 0) return false;

    const speed_t speed = speedFor(settings.baudRate);
    if (cfsetispeed(&attributes, speed) != 0 || cfsetospeed(&attributes, speed) != 0) return false;

    attributes.c_cflag |= CREAD | CLOCAL;
    attributes.c_cflag &= ~CRTSCTS;
    if (settings.flowControl == 1) {
        attributes.c_cflag |= CRTSCTS;
    } else if (settings.flowControl == 2) {
        attributes.c_iflag |= IXON | IXOFF;
    }

    attributes.c_cflag &= ~CSIZE;
    attributes.c_cflag |= characterSize(settings.dataBits);
    attributes.c_cflag &= ~(PARENB | PARODD);
    if (settings.parity == 1) {
        attributes.c_cflag |= PARENB | PARODD;
    } else if (settings.parity == 2) {
        attributes.c_cflag |= PARENB;
    }
    if (settings.stopBits == 1) {
        attributes.c_cflag |= CSTOPB;
    } else {
        attributes.c_cflag &= ~CSTOPB;
    }

    attributes.c_oflag &= ~OPOST;
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 1;

    tcflush(fd, TCIFLUSH);
    return tcsetattr(fd, TCSANOW, &attributes) == 0;
}

// Opens a port named by a caller; only a character device is kept.
uint32_t openPort(const char* path, int* fd) {
    const int opened = open(path, kOpenFlags);
    if (opened < 0) return errno == EACCES ? DeviceIoRet::PERMISSION_INVALID : DeviceIoRet::CONNECT_FAIL;
    struct stat status {};
    if (fstat(opened, &status) != 0 || !S_ISCHR(status.st_mode)) {
        close(opened);
        return DeviceIoRet::CONNECT_FAIL;
    }
    *fd = opened;
    return DeviceIoRet::OK;
}

void releasePort(SerialCommPort* port) {
    if (port->fd != -1) close(port->fd);
    if (port->lock != nullptr) CommUtil_Mutex_Destroy(port->lock);
    delete port;
}

uint64_t timeLimitMs(const _deviceContext& ctx, uint32_t length, uint32_t baudRate) {
    if (ctx.timeoutValid != 0) return ctx.timeout < kMaxTimeLimitMs ? ctx.timeout : kMaxTimeLimitMs;
    const uint64_t rate = baudRate != 0 ? baudRate : kFallbackBaudRate;
    return (length * kBitTimesPerByte / rate + kLimitMarginSeconds) * 1000;
}

// Waits until fd is ready for events or the deadline passes. Returns 1 when
// ready, 0 at the deadline, -1 on failure. A deadline already passed still
// looks at the port once: a thread held up before its wait (a crowded
// machine) must not take a line with bytes waiting for a quiet one.
// *lastLook tells whether the look that found the port ready was taken once
// the time was up, by the clock read before it: one read after the look
// would count a hold between the two as time the port was looked at.
int waitReady(int fd, short events, Clock::time_point deadline, bool* lastLook) {
    for (;;) {
        const auto left = deadline - Clock::now();
        const bool due = left <= Clock::duration::zero();
        // Rounded up, so a wait never spins on a zero time-out.
        auto ms = due ? 0 : std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (ms > INT_MAX) ms = INT_MAX;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(ms));
        if (ready > 0) {
            *lastLook = due;
            return 1;
        }
        if (ready < 0 && errno != EINTR) return -1;
        if (due) return 0;
    }
}

uint32_t timedOut() {
    errno = ETIMEDOUT;
    return DeviceIoRet::TIMEOUT;
}

// Writes every byte. A full output queue is waited on up to the deadline
// instead of retried at once while the port lock is held. *sent counts what
// went out either way.
uint32_t writeAll(int fd, const unsigned char* data, uint32_t length, Clock::time_point deadline, uint32_t* sent) {
    uint32_t& written = *sent;
    written = 0;
    bool lastLook = false;
    while (written < length) {
        const ssize_t n = write(fd, data + written, length - written);
        if (n > 0) {
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return DeviceIoRet::COMMUNICATE_FAIL;
        // The line took nothing (its queue is full): after the look the wait
        // takes once the time is up, no other round starts.
        if (lastLook) return timedOut();
        const int ready = waitReady(fd, POLLOUT, deadline, &lastLook);
        if (ready == 0) return timedOut();
        if (ready < 0) return DeviceIoRet::COMMUNICATE_FAIL;
    }
    return DeviceIoRet::OK;
}

// Reads exactly length bytes, or fails: a short line ends in TIMEOUT, a line
// that hung up in COMMUNICATE_FAIL at once. *got counts what came either way.
uint32_t readExact(int fd, unsigned char* data, uint32_t length, Clock::time_point deadline, uint32_t* got) {
    uint32_t& received = *got;
    received = 0;
    while (received < length) {
        bool lastLook = false;
        const int ready = waitReady(fd, POLLIN, deadline, &lastLook);
        if (ready == 0) return timedOut();
        if (ready < 0) return DeviceIoRet::COMMUNICATE_FAIL;
        const ssize_t n = read(fd, data + received, length - received);
        if (n > 0) {
            received += static_cast<uint32_t>(n);
            continue;
        }
        // End of file: the line hung up (its adapter pulled out, the far end
        // of a pseudo-terminal closed). It reads ready for ever and nothing
        // more will come on it.
        if (n == 0) return DeviceIoRet::COMMUNICATE_FAIL;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return DeviceIoRet::COMMUNICATE_FAIL;
        // Ready, yet nothing to read. After the look the wait takes once the
        // time is up, no other round starts; before it, the next wait looks
        // again, however long this thread was held since.
        if (lastLook) return timedOut();
        CommUtil_Sleep(kEmptyReadPauseMs);
    }
    return DeviceIoRet::OK;
}

// One read of the line whose bytes are dropped (an owed answer).
OwedAnswers::Read discardRead(int fd, unsigned int waitMs) {
    unsigned char scratch[256];
    bool lastLook = false;
    const int ready = waitReady(fd, POLLIN, Clock::now() + std::chrono::milliseconds(waitMs), &lastLook);
    if (ready == 0) return OwedAnswers::Read::Quiet;
    if (ready < 0) return OwedAnswers::Read::Failed;
    ssize_t n;
    do {
        n = read(fd, scratch, sizeof scratch);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return OwedAnswers::Read::Data;
    if (n < 0 && errno == EAGAIN) return OwedAnswers::Read::Quiet;
    return OwedAnswers::Read::Failed;  // a hung-up line
}

uint32_t exchangeLocked(SerialCommPort* port, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                        unsigned char* out, uint32_t* outLen) {
    if (ctx == nullptr) return DeviceIoRet::ARGUMENTBAD;
    if (ctx->mode == kDevCtxModeWriteOnly) {
        if (in == nullptr || inLen == 0) return DeviceIoRet::ARGUMENTBAD;
        if (inLen > kSerialCommMaxTransfer) return DeviceIoRet::BUFFER_TOO_SMALL;
        // What a failed command left to come may still be on its way: it is
        // waited for and dropped before this command goes out; while it may
        // still come, nothing is sent.
        if (OwedAnswers::settle(port->path, [fd = port->fd](unsigned int waitMs) { return discardRead(fd, waitMs); }) ==
            OwedAnswers::Settled::Failed) {
            return DeviceIoRet::COMMUNICATE_FAIL;
        }
        // A write starts a command: whatever still waits on the line (the
        // late answer of a command that gave up, the rest of an answer read
        // short, noise) belongs to no one and must not pass for its answer.
        tcflush(port->fd, TCIFLUSH);
        // The write's limit starts here: the wait above may have used up a
        // limit of the same length, and a line held by flow control needs
        // the write's own to make room.
        const uint64_t limitMs = timeLimitMs(*ctx, inLen, port->baudRate);
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        uint32_t sent = 0;
        const uint32_t written = writeAll(port->fd, in, inLen, deadline, &sent);
        // A device that got part of the command may answer it; one that got
        // nothing owes nothing.
        if (written != DeviceIoRet::OK && sent > 0) {
            OwedAnswers::markOwed(port->path, OwedAnswers::Owed::Rest, limitMs);
        }
        return written;
    }
    if (ctx->mode == kDevCtxModeReadOnly) {
        const Clock::time_point start = Clock::now();
        if (out == nullptr || outLen == nullptr || *outLen == 0) return DeviceIoRet::ARGUMENTBAD;
        const uint32_t length = *outLen;
        if (length > kSerialCommMaxTransfer) return DeviceIoRet::BUFFER_TOO_SMALL;
        // Read aside, so a failed read leaves the caller's buffer untouched.
        commcrypto::WipedBytes work = commcrypto::NewWipedBytes(length);
        if (!work) return DeviceIoRet::HOST_MEMORY;
        const uint64_t limitMs = timeLimitMs(*ctx, length, port->baudRate);
        const auto deadline = start + std::chrono::milliseconds(limitMs);
        uint32_t received = 0;
        const uint32_t result = readExact(port->fd, work.get(), length, deadline, &received);
        // A read that runs out of time is not always a failed command (a
        // quiet line ends an answer of open length, a retry takes the late
        // answer): the exchange, which knows, marks an answer owed, by what
        // this read saw.
        if (result == DeviceIoRet::TIMEOUT) {
            OwedAnswers::noteTimedOutRead(port->path, received == 0 ? OwedAnswers::Owed::Whole : OwedAnswers::Owed::Rest,
                                          limitMs);
        }
        if (result == DeviceIoRet::OK) std::memcpy(out, work.get(), length);
        return result;
    }
    return DeviceIoRet::ARGUMENTBAD;
}

// The driver name of one tty class entry, from its device's driver link.
bool driverOf(const std::string& entry, std::string* driver) {
    const std::string deviceLink = std::string(kSerialTtyClassDir) + entry + "/device";
    struct stat status {};
    if (lstat(deviceLink.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return false;
    char target[PATH_MAX];
    const ssize_t n = readlink((deviceLink + "/driver").c_str(), target, sizeof(target) - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    *driver = slash != nullptr ? slash + 1 : target;
    return true;
}

// An on-board UART port counts only when a UART answers behind it.
bool hasUart(const std::string& path) {
    const int fd = open(path.c_str(), kOpenFlags);
    if (fd < 0) return false;
    serial_struct info{};
    const bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return present;
}

std::vector<std::string> listPorts() {
    std::vector<std::string> entries;
    // opendir and readdir, not scandir, so the listing can be redirected.
    DIR* dir = opendir(kSerialTtyClassDir);
    if (dir == nullptr) {
        perror("scandir");
    } else {
        while (const dirent* entry = readdir(dir)) entries.emplace_back(entry->d_name);
        closedir(dir);
    }

    std::vector<std::string> ports;
    std::vector<std::string> candidates;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (*it == "." || *it == "..") continue;
        std::string driver;
        if (!driverOf(*it, &driver)) continue;
        std::string path = std::string(kSerialDeviceDir) + *it;
        if (driver == kSerialProbedDriver) {
            candidates.push_back(std::move(path));
        } else {
            ports.push_back(std::move(path));
        }
    }
    for (std::string& path : candidates) {
        if (hasUart(path)) ports.push_back(std::move(path));
    }
    return ports;
}

uint32_t enumerate(char* paths, uint32_t* size, uint32_t* count) {
    const std::vector<std::string> ports = listPorts();
    uint64_t needed = 1;
    for (const std::string& port : ports) needed += port.size() + 1;
    if (needed > UINT32_MAX) return DeviceIoRet::BUFFER_TOO_SMALL;

    const uint32_t available = *size;
    *size = static_cast<uint32_t>(needed);
    *count = static_cast<uint32_t>(ports.size());
    if (paths == nullptr) return DeviceIoRet::OK;
    if (available < needed) return DeviceIoRet::BUFFER_TOO_SMALL;
    size_t offset = 0;
    for (const std::string& port : ports) {
        std::memcpy(paths + offset, port.c_str(), port.size() + 1);
        offset += port.size() + 1;
    }
    paths[offset] = '\0';
    return DeviceIoRet::OK;
}

}  // namespace

extern "C" uint32_t SerialComm_EnumDevice_Ex(void* /*context*/, char* paths, uint32_t* size, uint32_t* count) {
    if (size == nullptr || count == nullptr) return DeviceIoRet::ARGUMENTBAD;
    try {
        return enumerate(paths, size, count);
    } catch (const std::bad_alloc&) {
        return DeviceIoRet::HOST_MEMORY;
    }
}

extern "C" uint32_t SerialComm_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    *transport = nullptr;
    if (path == nullptr) return DeviceIoRet::ARGUMENTBAD;
    const SerialPortSettings settings = ctx != nullptr ? ctx->serialSettings : kSerialCommDefaultSettings;

    auto* port = new (std::nothrow) SerialCommPort{-1, 0, nullptr, {}};
    if (port == nullptr) return DeviceIoRet::HOST_MEMORY;
    uint32_t result = openPort(path, &port->fd);
    if (result == DeviceIoRet::OK && !setUpPort(port->fd, settings)) result = DeviceIoRet::THIRD_LIB_INIT_FAIL;
    if (result == DeviceIoRet::OK) {
        port->baudRate = settings.baudRate;
        try {
            port->path = path;
            const std::string lockName = std::string(kSerialCommLockPrefix) + path;
            result = DEVComm_CommUtilRetConvert(CommUtil_Mutex_Init(lockName.c_str(), &port->lock));
        } catch (const std::bad_alloc&) {
            result = DeviceIoRet::HOST_MEMORY;
        }
    }
    if (result != DeviceIoRet::OK) {
        releasePort(port);
        return result;
    }
    *transport = port;
    return DeviceIoRet::OK;
}

extern "C" uint32_t SerialComm_DisConnect_Ex(void* transport, const _deviceContext* /*ctx*/) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    releasePort(static_cast<SerialCommPort*>(transport));
    return DeviceIoRet::OK;
}

extern "C" uint32_t SerialComm_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in,
                                          uint32_t inLen, unsigned char* out, uint32_t* outLen) {
    auto* port = static_cast<SerialCommPort*>(transport);
    if (port == nullptr) return DeviceIoRet::ARGUMENTBAD;
    const uint32_t locked = CommUtil_Mutex_Lock(port->lock);
    if (locked != UTIL_OK) return DEVComm_CommUtilRetConvert(locked);
    const uint32_t result = exchangeLocked(port, ctx, in, inLen, out, outLen);
    CommUtil_Mutex_Unlock(port->lock);
    return result;
}

extern "C" uint32_t SerialComm_Reset_Ex(void* /*transport*/, const _deviceContext* /*ctx*/, unsigned char* /*out*/,
                                        uint32_t* /*outLen*/) {
    return DeviceIoRet::OK;
}
