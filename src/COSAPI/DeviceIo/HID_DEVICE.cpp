#include "DeviceIo/HID_DEVICE.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "DeviceIo/CommUtility/CommLockGuard.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/CommUtilRet.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"

namespace {

// libusb reads 0 as "no limit", which a silent device would turn into a
// wait for ever under the path lock: 0 and an absent time-out get the default.
unsigned int LibusbTimeout(const _deviceContext* ctx) {
    if (ctx == nullptr || ctx->timeoutValid == 0 || ctx->timeout == 0) return kDevCtxDefaultTimeoutMs;
    return ctx->timeout > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(ctx->timeout);
}

// A report is read whole in the IN endpoint's packet size; this one when
// the descriptor gives none.
constexpr int kFallbackReportBytes = 64;

}  // namespace

HID_DEVICE::~HID_DEVICE() {
    if (m_lock != nullptr) CommUtil_Mutex_Destroy(m_lock);
}

uint32_t HID_DEVICE::initLock() {
    std::string name;
    try {
        name = std::string(kLockPrefix) + m_path;
    } catch (...) {
        return DeviceIoRet::HOST_MEMORY;
    }
    const uint32_t rc = CommUtil_Mutex_Init(name.c_str(), &m_lock);
    if (rc != UTIL_OK) {
        m_lock = nullptr;
        return DEVComm_CommUtilRetConvert(rc);
    }
    return DeviceIoRet::OK;
}

uint32_t HID_DEVICE::writeOnce(const unsigned char* in, uint32_t inLen, unsigned int timeoutMs, uint64_t* sent) {
    // libusb's synchronous bulk call serves interrupt endpoints alike.
    return LibusbCommon_WriteAll(m_handle, m_interruptOut, in, inLen, timeoutMs, LibusbColumn::Hid, sent, true);
}

OwedAnswers::Read HID_DEVICE::discardRead(unsigned int waitMs) {
    int size = libusb_get_max_packet_size(libusb_get_device(m_handle), m_interruptIn);
    if (size <= 0 || static_cast<size_t>(size) > kRecvBufferSize) size = kFallbackReportBytes;
    const uint64_t start = CommUtil_GetTickCount();
    OwedAnswers::Read found =
        LibusbCommon_DiscardRead(m_handle, m_interruptIn, m_recvBuffer.get(), size, waitMs, &m_discardFailure);
    // As for any transfer: the kernel's driver may hold the interface. The
    // read after the claim waits only for what is left of the wait.
    if (found == OwedAnswers::Read::Failed &&
        LibusbCommon_RetConvert(m_discardFailure, LibusbColumn::Hid) == DeviceIoRet::COMMUNICATE_FAIL) {
        const uint64_t spentMs = CommUtil_GetTickCount() - start;
        if (spentMs >= waitMs) return found;
        claim(LibusbColumn::Hid);
        const auto leftMs = static_cast<unsigned int>(waitMs - spentMs);
        found = LibusbCommon_DiscardRead(m_handle, m_interruptIn, m_recvBuffer.get(), size, leftMs, &m_discardFailure);
    }
    return found;
}

uint32_t HID_DEVICE::writeWithRetry(const unsigned char* in, uint32_t inLen, unsigned int timeoutMs) {
    // The reports of an answer owed by a command that failed, of an earlier
    // connection's late answer or of one nobody asked for go before the
    // command's first write, so that the answer to it is the next one read.
    // While it may still come, nothing is sent.
    if (!OwedAnswers::beforeWrite(m_path, this, m_inReadyMs,
                                  [this](unsigned int waitMs) { return discardRead(waitMs); })) {
        return LibusbCommon_RetConvert(m_discardFailure, LibusbColumn::Hid);
    }
    uint64_t sent = 0;
    uint32_t rc = writeOnce(in, inLen, timeoutMs, &sent);
    // Sending the whole input again after part of it went out would hand the
    // device that part twice: the write is repeated only when nothing went.
    if (rc == DeviceIoRet::COMMUNICATE_FAIL && sent == 0) {
        claim(LibusbColumn::Hid);
        rc = writeOnce(in, inLen, timeoutMs, &sent);
    }
    // A device that got part of the command (this report, or an earlier
    // one of its train) may answer it; one that got nothing of it owes
    // nothing.
    OwedAnswers::afterWrite(m_path, this, sent, rc != DeviceIoRet::OK, timeoutMs);
    return rc;
}

uint32_t HID_DEVICE::readOnce(uint32_t wanted, unsigned int timeoutMs) {
    // A report may carry a key or a decrypted reply.
    commcrypto::WipedBytes temp = commcrypto::NewWipedBytes(kRecvBufferSize);
    if (!temp) {
        // Nothing of the answer was read: all of it is still to come.
        m_failedReadOwed = OwedAnswers::Owed::Whole;
        return DeviceIoRet::HOST_MEMORY;
    }
    // The transfer writes no further than what it asks for: only that is wiped.
    temp.get_deleter().size = wanted;
    int done = 0;
    const int rc = libusb_bulk_transfer(m_handle, m_interruptIn, temp.get(), static_cast<int>(wanted), &done, timeoutMs);
    if (rc != LIBUSB_SUCCESS) {
        LibusbCommon_ClearStall(m_handle, m_interruptIn, rc);
        m_failedReadOwed = LibusbCommon_OwedAfterRead(rc, done);
        return LibusbCommon_RetConvert(rc, LibusbColumn::Hid);
    }
    m_recvLength = done > 0 ? static_cast<uint64_t>(done) : 0;
    if (m_recvLength > 0) std::memcpy(m_recvBuffer.get(), temp.get(), m_recvLength);
    return DeviceIoRet::OK;
}

uint32_t HID_DEVICE::deliver(unsigned char* out, uint32_t* outLen) {
    if (m_recvLength > *outLen) {
        *outLen = static_cast<uint32_t>(m_recvLength);
        return DeviceIoRet::BUFFER_TOO_SMALL;
    }
    if (m_recvLength > 0) std::memcpy(out, m_recvBuffer.get(), m_recvLength);
    *outLen = static_cast<uint32_t>(m_recvLength);
    return DeviceIoRet::OK;
}

uint32_t HID_DEVICE::exchange(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                              uint32_t* outLen) {
    CommLockGuard lock(m_lock);
    uint32_t rc = lock.lock();
    if (rc != UTIL_OK) return DEVComm_CommUtilRetConvert(rc);
    const unsigned int timeoutMs = LibusbTimeout(ctx);

    const uint32_t mode = ctx != nullptr ? ctx->mode : 0;
    if (mode == kDevCtxModeWriteOnly) {
        if (in == nullptr) return DeviceIoRet::ARGUMENTBAD;
        return writeWithRetry(in, inLen, timeoutMs);
    }
    if (mode == kDevCtxModeReadOnly) {
        if (out == nullptr || outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
        if (*outLen > kRecvBufferSize) return DeviceIoRet::ARGUMENTBAD;
        rc = readOnce(*outLen, timeoutMs);
        if (rc == DeviceIoRet::COMMUNICATE_FAIL) {
            claim(LibusbColumn::Hid);
            rc = readOnce(*outLen, timeoutMs);
        }
        if (rc != DeviceIoRet::OK) {
            OwedAnswers::markOwed(m_path, m_failedReadOwed, timeoutMs);
            return rc;
        }
        return deliver(out, outLen);
    }
    if (in == nullptr || out == nullptr || outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
    if (*outLen > kRecvBufferSize) return DeviceIoRet::ARGUMENTBAD;
    rc = writeWithRetry(in, inLen, timeoutMs);
    if (rc != DeviceIoRet::OK) return rc;
    rc = readOnce(*outLen, timeoutMs);
    if (rc != DeviceIoRet::OK) {
        OwedAnswers::markOwed(m_path, m_failedReadOwed, timeoutMs);
        return rc;
    }
    return deliver(out, outLen);
}
