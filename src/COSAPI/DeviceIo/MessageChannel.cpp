#include "DeviceIo/MessageChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/OwedAnswers.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Channel {
    int fd;
    // What this connection owes is recorded under a key of its own: each
    // connection has its own socket, so its late answers reach no other.
    std::string owedKey;
    // Held from a command's send to its answer, so that two threads on one
    // connection never take each other's answers.
    std::mutex exchange;
};

Channel* channelOf(void* transport) { return static_cast<Channel*>(transport); }

uint32_t modeOf(const _deviceContext* ctx) { return ctx == nullptr ? 0 : ctx->mode; }

constexpr short kHangUp = POLLHUP | POLLRDHUP | POLLERR;

// True once the bridge has hung up (or the socket failed).
bool hungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    int ready;
    do {
        ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready < 0 || (p.revents & kHangUp) != 0;
}

// One message taken and dropped, waiting up to waitMs for it.
OwedAnswers::Read discardRead(int fd, unsigned int waitMs) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    int ready;
    do {
        ready = poll(&p, 1, static_cast<int>(waitMs));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return OwedAnswers::Read::Quiet;
    if (ready < 0 || (p.revents & POLLIN) == 0) return OwedAnswers::Read::Failed;
    unsigned char discard;
    ssize_t got;
    do {
        got = recv(fd, &discard, sizeof discard, MSG_TRUNC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0 || (got == 0 && !hungUp(fd))) return OwedAnswers::Read::Data;  // an empty message counts
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return OwedAnswers::Read::Quiet;
    return OwedAnswers::Read::Failed;
}

// Drops the messages already waiting: answers of commands whose callers
// gave up, which belong to no one now. A bridge that keeps sending is read
// no more than OwedAnswers::kMaxDiscardReads times. COMMUNICATE_FAIL once
// the bridge has hung up.
uint32_t drainStale(int fd) {
    for (unsigned reads = 0; reads < OwedAnswers::kMaxDiscardReads; ++reads) {
        unsigned char discard;
        const ssize_t got = recv(fd, &discard, sizeof discard, MSG_TRUNC | MSG_DONTWAIT);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DeviceIoRet::OK;
        if (got == 0 && !hungUp(fd)) continue;  // an empty message
        return DeviceIoRet::COMMUNICATE_FAIL;
    }
    return DeviceIoRet::OK;
}

uint32_t sendMessage(int fd, const unsigned char* in, uint32_t inLen) {
    if (in == nullptr && inLen != 0) return DeviceIoRet::ARGUMENTBAD;
    ssize_t sent;
    do {
        sent = send(fd, in, inLen, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A SEQPACKET message goes whole or not at all.
    if (sent < 0 || static_cast<uint32_t>(sent) != inLen) return DeviceIoRet::COMMUNICATE_FAIL;
    return DeviceIoRet::OK;
}

// Waits until a message is there or the bridge hung up; TIMEOUT after waitMs.
uint32_t awaitMessage(int fd, unsigned int waitMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return DeviceIoRet::COMMUNICATE_FAIL;
        if (ready == 0) return DeviceIoRet::TIMEOUT;
        // Messages sent before a hang-up are still read; the hang-up itself
        // shows as an end of stream there.
        if ((p.revents & POLLIN) != 0) return DeviceIoRet::OK;
        return DeviceIoRet::COMMUNICATE_FAIL;
    }
}

// Takes one message. blocking false: 0 bytes when none is waiting.
uint32_t receiveMessage(int fd, const _deviceContext* ctx, bool blocking, unsigned char* out, uint32_t* outLen) {
    if (out == nullptr || outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
    uint32_t rc = awaitMessage(fd, blocking ? DevCtx_TransferTimeoutMs(ctx) : 0);
    if (rc == DeviceIoRet::TIMEOUT && !blocking) {
        *outLen = 0;
        return DeviceIoRet::OK;
    }
    if (rc != DeviceIoRet::OK) return rc;
    ssize_t got;
    do {
        got = recv(fd, out, *outLen, MSG_TRUNC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return DeviceIoRet::COMMUNICATE_FAIL;
    // recv gives 0 both for an empty message and at the end of the stream:
    // only a bridge still there sent an empty message.
    if (got == 0 && hungUp(fd)) return DeviceIoRet::COMMUNICATE_FAIL;
    // An answer longer than the room given is dropped whole, never cut.
    if (static_cast<uint64_t>(got) > *outLen) return DeviceIoRet::BUFFER_TOO_SMALL;
    *outLen = static_cast<uint32_t>(got);
    return DeviceIoRet::OK;
}

}  // namespace

extern "C" uint32_t MessageChannel_EnumDevice_Ex(void*, char* paths, uint32_t* size, uint32_t* count) {
    if (size == nullptr || count == nullptr) return DeviceIoRet::ARGUMENTBAD;
    *size = 0;
    *count = 0;
    return DeviceIoRet::OK;
}

extern "C" uint32_t MessageChannel_Connect_Ex(const char* path, const _cosDeviceContext*, void** transport) {
    if (path == nullptr || transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = strnlen(path, sizeof(address.sun_path));
    if (length == 0 || length >= sizeof(address.sun_path)) return DeviceIoRet::DEVNAME_TOO_LONG;
    std::memcpy(address.sun_path, path, length);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return DeviceIoRet::CONNECT_FAIL;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return DeviceIoRet::CONNECT_FAIL;
    }
    auto* channel = new (std::nothrow) Channel;
    if (channel == nullptr) {
        close(fd);
        return DeviceIoRet::HOST_MEMORY;
    }
    channel->fd = fd;
    try {
        channel->owedKey = OwedAnswers::connectionKey(path);
    } catch (...) {
        close(fd);
        delete channel;
        return DeviceIoRet::HOST_MEMORY;
    }
    if (!OwedAnswers::bindConnection(channel, channel->owedKey)) {
        close(fd);
        delete channel;
        return DeviceIoRet::HOST_MEMORY;
    }
    // An earlier connection's late answer is not this one's first reply.
    drainStale(fd);
    *transport = channel;
    return DeviceIoRet::OK;
}

extern "C" uint32_t MessageChannel_DisConnect_Ex(void* transport, const _deviceContext*) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    Channel* channel = channelOf(transport);
    OwedAnswers::forgetConnection(channel);
    close(channel->fd);
    delete channel;
    return DeviceIoRet::OK;
}

extern "C" uint32_t MessageChannel_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in,
                                              uint32_t inLen, unsigned char* out, uint32_t* outLen) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    Channel* channel = channelOf(transport);
    const int fd = channel->fd;
    const uint32_t mode = modeOf(ctx);
    if (mode != kDevCtxModeReadOnly && mode != kDevCtxModeWriteOnly && (out == nullptr || outLen == nullptr)) {
        return DeviceIoRet::ARGUMENTBAD;
    }
    std::lock_guard<std::mutex> exchange(channel->exchange);
    if (mode == kDevCtxModeReadOnly) return receiveMessage(fd, ctx, false, out, outLen);
    // An answer a failed command left owed may still be on its way: it is
    // waited for and dropped first, and while it may still come nothing is
    // sent. Whatever waits now came before this command was sent.
    if (OwedAnswers::settle(channel->owedKey, [fd](unsigned int waitMs) { return discardRead(fd, waitMs); }) ==
        OwedAnswers::Settled::Failed) {
        return DeviceIoRet::COMMUNICATE_FAIL;
    }
    uint32_t rc = drainStale(fd);
    if (rc == DeviceIoRet::OK) rc = sendMessage(fd, in, inLen);
    if (rc != DeviceIoRet::OK || mode == kDevCtxModeWriteOnly) return rc;
    rc = receiveMessage(fd, ctx, true, out, outLen);
    if (rc == DeviceIoRet::TIMEOUT) {
        OwedAnswers::markOwed(channel->owedKey, OwedAnswers::Owed::Whole, DevCtx_TransferTimeoutMs(ctx));
    }
    return rc;
}

extern "C" uint32_t MessageChannel_Reset_Ex(void* transport, const _deviceContext*, unsigned char*, uint32_t*) {
    return transport == nullptr ? DeviceIoRet::ARGUMENTBAD : DeviceIoRet::OK;
}
