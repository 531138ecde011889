#include "DeviceIo/CCID_DEVICE.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "DeviceIo/CcidMessage.h"
#include "DeviceIo/CommUtility/CommLockGuard.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"

namespace {

// One read of the interrupt endpoint waits this long, which bounds the time
// a stop request waits for the thread.
constexpr unsigned int kNoticeWaitMs = 50;
constexpr size_t kNoticeBytes = 128;
// Pause after a failed read of the interrupt endpoint other than a time-out,
// so that an endpoint that keeps failing is not polled in a spin.
constexpr uint32_t kNoticeRetryPauseMs = 10;

uint32_t MakeLock(const char* prefix, const char* path, void** lock) {
    std::string name;
    try {
        name = std::string(prefix) + path;
    } catch (...) {
        return DeviceIoRet::HOST_MEMORY;
    }
    const uint32_t rc = CommUtil_Mutex_Init(name.c_str(), lock);
    if (rc != UTIL_OK) {
        *lock = nullptr;
        return DEVComm_CommUtilRetConvert(rc);
    }
    return DeviceIoRet::OK;
}

}  // namespace

CCID_DEVICE::~CCID_DEVICE() {
    stopListening();
    if (m_lock != nullptr) CommUtil_Mutex_Destroy(m_lock);
    if (m_abortLock != nullptr) CommUtil_Mutex_Destroy(m_abortLock);
}

uint32_t CCID_DEVICE::initLocks() {
    const uint32_t rc = MakeLock(kLockPrefix, m_path, &m_lock);
    if (rc != DeviceIoRet::OK) return rc;
    return MakeLock(kAbortLockPrefix, m_path, &m_abortLock);
}

uint32_t CCID_DEVICE::startListening() {
    // Without an interrupt endpoint there is nothing to listen to.
    if (m_interruptIn == 0 || m_thread != nullptr) return DeviceIoRet::OK;
    m_stop.store(false);
    m_running.store(true);
    const uint32_t rc = CommUtil_Thread_Create(&CCID_DEVICE::interruptThread, this, &m_thread);
    if (rc != UTIL_OK) {
        m_thread = nullptr;
        m_running.store(false);
        return DEVComm_CommUtilRetConvert(rc);
    }
    return DeviceIoRet::OK;
}

void CCID_DEVICE::stopListening() {
    if (m_thread == nullptr) return;
    m_stop.store(true);
    CommUtil_Thread_Terminate(m_thread);
    m_thread = nullptr;
}

int CCID_DEVICE::interruptThread(void* self) {
    static_cast<CCID_DEVICE*>(self)->listen();
    return 0;
}

void CCID_DEVICE::listen() {
    unsigned char notice[kNoticeBytes];
    while (!m_stop.load()) {
        int rc = LIBUSB_SUCCESS;
        int done = 0;
        {
            CommLockGuard guard(m_abortLock);
            if (guard.lock() != UTIL_OK) {
                CommUtil_Sleep(kNoticeRetryPauseMs);
                continue;
            }
            rc = libusb_interrupt_transfer(m_handle, m_interruptIn, notice, static_cast<int>(sizeof notice), &done,
                                           kNoticeWaitMs);
        }
        if (rc == LIBUSB_ERROR_TIMEOUT) continue;
        if (rc != LIBUSB_SUCCESS) {
            // A reader that has gone or stopped answering ends the thread;
            // the connection stays open.
            if (rc == LIBUSB_ERROR_NO_DEVICE ||
                LibusbCommon_RetConvert(rc, LibusbColumn::Ccid) == DeviceIoRet::COMMUNICATE_FAIL) {
                break;
            }
            CommUtil_Sleep(kNoticeRetryPauseMs);
            continue;
        }
        try {
            for (const CcidSlotChange& change : CcidMessage_SlotChanges(notice, static_cast<size_t>(done))) {
                std::printf(change.present ? "slot %d connected\n" : "slot %d disconnected\n", change.slot);
            }
            std::fflush(stdout);
        } catch (...) {
            // A notice that cannot be read out is dropped.
        }
    }
    m_running.store(false);
}

uint32_t CCID_DEVICE::writeMessage(const unsigned char* message, uint64_t len, unsigned int timeoutMs) {
    uint64_t sent = 0;
    uint32_t rc = LibusbCommon_WriteAll(m_handle, m_bulkOut, message, len, timeoutMs, LibusbColumn::Ccid, &sent);
    // Sending the whole message again after part of it went out would hand
    // the reader that part twice: only a write that moved nothing is repeated.
    if (rc == DeviceIoRet::COMMUNICATE_FAIL && sent == 0) {
        claim(LibusbColumn::Ccid);
        rc = LibusbCommon_WriteAll(m_handle, m_bulkOut, message, len, timeoutMs, LibusbColumn::Ccid, &sent);
    }
    return rc;
}

uint32_t CCID_DEVICE::transact(uint8_t type, const unsigned char* data, uint32_t len, const _deviceContext* ctx,
                               uint32_t* dataLength) {
    const unsigned int timeoutMs = DevCtx_TransferTimeoutMs(ctx);
    if (len > UINT32_MAX - kCcidHeaderBytes) return DeviceIoRet::ARGUMENTBAD;
    const uint64_t messageLen = kCcidHeaderBytes + static_cast<uint64_t>(len);
    // The message copies the command, which may carry a PIN or a key.
    commcrypto::WipedBytes message = commcrypto::NewWipedBytes(messageLen);
    if (!message) return DeviceIoRet::HOST_MEMORY;
    const uint8_t sequence = m_sequence++;
    CcidMessage_Build(type, sequence, data, len, message.get());
    uint32_t rc = writeMessage(message.get(), messageLen, timeoutMs);
    if (rc != DeviceIoRet::OK) return rc;

    // Within the one time limit: replies asking for more time are read past,
    // replies of earlier messages that came after their caller gave up are
    // dropped, and a reply that comes in more than one transfer is read on
    // until the length its header announces is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint64_t received = 0;
    unsigned stale = 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return DeviceIoRet::TIMEOUT;
        int done = 0;
        const int usb = libusb_bulk_transfer(m_handle, m_bulkIn, m_recvBuffer.get() + received,
                                             static_cast<int>(kRecvBufferSize - received), &done,
                                             static_cast<unsigned int>(left));
        if (usb != LIBUSB_SUCCESS) return LibusbCommon_RetConvert(usb, LibusbColumn::Ccid);
        received += done > 0 ? static_cast<uint64_t>(done) : 0;
        m_recvLength = received;
        const CcidReply reply = CcidMessage_CheckReply(m_recvBuffer.get(), m_recvLength, type, sequence);
        switch (reply.verdict) {
            case CcidVerdict::Answer:
                *dataLength = reply.dataLength;
                return DeviceIoRet::OK;
            case CcidVerdict::TimeExtension:
                received = 0;
                continue;
            case CcidVerdict::Stale:
                // No reader owes more replies than there are sequence numbers.
                if (++stale > kMaxStaleReplies) return DeviceIoRet::RECEIVE_DATA_INVALID;
                received = 0;
                continue;
            case CcidVerdict::Incomplete:
                if (kCcidHeaderBytes + static_cast<uint64_t>(reply.dataLength) > kRecvBufferSize) {
                    return DeviceIoRet::RECEIVE_DATA_INVALID;
                }
                continue;
            case CcidVerdict::Failed:
                return DeviceIoRet::DEV_COMMAND_FAIL;
            case CcidVerdict::Invalid:
                return DeviceIoRet::RECEIVE_DATA_INVALID;
        }
    }
}

uint32_t CCID_DEVICE::transferBlock(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                                    unsigned char* out, uint32_t* outLen) {
    CommLockGuard lock(m_lock);
    uint32_t rc = lock.lock();
    if (rc != UTIL_OK) return DEVComm_CommUtilRetConvert(rc);
    if (ctx != nullptr && ctx->operation != 0) return DeviceIoRet::CALL_NOT_SUPPORTED;
    if (in == nullptr || out == nullptr || outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
    uint32_t n = 0;
    rc = transact(kCcidXfrBlock, in, inLen, ctx, &n);
    if (rc != DeviceIoRet::OK) return rc;
    if (n > *outLen) {
        *outLen = n;
        return DeviceIoRet::BUFFER_TOO_SMALL;
    }
    if (n > 0) std::memcpy(out, m_recvBuffer.get() + kCcidHeaderBytes, n);
    *outLen = n;
    return DeviceIoRet::OK;
}

uint32_t CCID_DEVICE::powerOn(const _deviceContext* ctx, unsigned char* out, uint32_t* outLen) {
    CommLockGuard lock(m_lock);
    uint32_t rc = lock.lock();
    if (rc != UTIL_OK) return DEVComm_CommUtilRetConvert(rc);
    if (outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
    uint32_t n = 0;
    rc = transact(kCcidPowerOn, nullptr, 0, ctx, &n);
    if (rc != DeviceIoRet::OK) return rc;
    if (out == nullptr) {
        *outLen = n;
        return DeviceIoRet::OK;
    }
    if (*outLen < n) {
        *outLen = n;
        return DeviceIoRet::BUFFER_TOO_SMALL;
    }
    if (n > 0) std::memcpy(out, m_recvBuffer.get() + kCcidHeaderBytes, n);
    *outLen = n;
    return DeviceIoRet::OK;
}

void CCID_DEVICE::powerOff(const _deviceContext* ctx) {
    CommLockGuard lock(m_lock);
    if (lock.lock() != UTIL_OK) return;
    uint32_t n = 0;
    transact(kCcidPowerOff, nullptr, 0, ctx, &n);
}
