#include "DeviceIo/USB_WBF_DEVICE.h"

#include <climits>
#include <cstring>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"

namespace {

constexpr const char* kLockPrefix = "USBWBF_Lock_";
constexpr uint64_t kDefaultIdleLimitMs = 300;
constexpr auto kMonitorPeriod = std::chrono::milliseconds(200);
// libusb reads 0 as "no limit", which a silent device would turn into a
// wait for ever under the path lock: 0 and an absent time-out get the default.
unsigned int LibusbTimeout(const _deviceContext* ctx) { return DevCtx_TransferTimeoutMs(ctx); }

}  // namespace

std::map<std::string, std::unique_ptr<USB_WBF_DEVICE::LockEntry>> USB_WBF_DEVICE::m_mutex_table;
std::mutex USB_WBF_DEVICE::m_static_mutex;

USB_WBF_DEVICE::~USB_WBF_DEVICE() {
    {
        std::lock_guard<std::mutex> wake(m_monitorMutex);
        m_stop = true;
    }
    m_monitorWake.notify_all();
    if (m_monitor != nullptr) {
        CommUtil_Thread_Join(m_monitor);
        m_monitor = nullptr;
    }
    m_recvBuffer.reset();
    closeHandle();
    if (m_list != nullptr) libusb_free_device_list(m_list, 1);
    if (m_context != nullptr) libusb_exit(m_context);
    release_mutex();
}

uint32_t USB_WBF_DEVICE::init_mutex() {
    try {
        std::lock_guard<std::mutex> table(m_static_mutex);
        std::unique_ptr<LockEntry>& entry = m_mutex_table[std::string(kLockPrefix) + m_path];
        if (!entry) entry = std::make_unique<LockEntry>();
        ++entry->users;
        m_mutex = &entry->mutex;
    } catch (...) {
        return DeviceIoRet::HOST_MEMORY;
    }
    return DeviceIoRet::OK;
}

void USB_WBF_DEVICE::release_mutex() {
    if (m_mutex == nullptr) return;
    std::lock_guard<std::mutex> table(m_static_mutex);
    auto it = m_mutex_table.find(std::string(kLockPrefix) + m_path);
    if (it != m_mutex_table.end() && &it->second->mutex == m_mutex && --it->second->users == 0) {
        m_mutex_table.erase(it);
    }
    m_mutex = nullptr;
}

void USB_WBF_DEVICE::closeHandle() {
    if (m_mutex == nullptr) {
        if (m_handle != nullptr) libusb_close(m_handle);
        m_handle = nullptr;
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(*m_mutex);
    if (m_handle != nullptr) libusb_close(m_handle);
    m_handle = nullptr;
}

int USB_WBF_DEVICE::autosuspend_monitor(void* self) {
    auto* device = static_cast<USB_WBF_DEVICE*>(self);
    while (!device->m_stop) {
        {
            std::unique_lock<std::mutex> wake(device->m_monitorMutex);
            device->m_monitorWake.wait_for(wake, kMonitorPeriod, [device] { return device->m_stop.load(); });
        }
        std::lock_guard<std::recursive_mutex> lock(*device->m_mutex);
        const uint64_t idle = CommUtil_GetTickCount() - device->m_lastExchangeMs;
        if (device->m_handle != nullptr && idle >= device->m_idleLimitMs) {
            // The device may now enter selective suspend.
            libusb_close(device->m_handle);
            device->m_handle = nullptr;
        }
    }
    return 0;
}

uint32_t USB_WBF_DEVICE::reopen() {
    std::lock_guard<std::recursive_mutex> lock(*m_mutex);
    if (m_handle != nullptr) return DeviceIoRet::OK;
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(m_device, &handle);
    if (rc != LIBUSB_SUCCESS) return LibusbCommon_RetConvert(rc, LibusbColumn::VendorClass);
    m_handle = handle;
    LibusbCommon_Claim(m_handle, m_interface, LibusbColumn::VendorClass, &m_detachedInterface);
    return DeviceIoRet::OK;
}

uint32_t USB_WBF_DEVICE::startMonitor(const _deviceContext* ctx) {
    if (m_monitor != nullptr) return DeviceIoRet::OK;  // the first limit stays
    m_stop = false;
    m_idleLimitMs =
        ctx->operationParam != nullptr ? *static_cast<const uint64_t*>(ctx->operationParam) : kDefaultIdleLimitMs;
    return DEVComm_CommUtilRetConvert(CommUtil_Thread_Create(&USB_WBF_DEVICE::autosuspend_monitor, this, &m_monitor));
}

uint32_t USB_WBF_DEVICE::writeOnce(const unsigned char* in, uint32_t inLen, unsigned int timeoutMs, uint64_t* sent) {
    return LibusbCommon_WriteAll(m_handle, m_bulkOut, in, inLen, timeoutMs, LibusbColumn::VendorClass, sent, true);
}

OwedAnswers::Read USB_WBF_DEVICE::discardRead(unsigned int waitMs) {
    return LibusbCommon_DiscardRead(m_handle, m_bulkIn, m_recvBuffer.get(), static_cast<int>(kRecvBufferSize), waitMs,
                                    &m_discardFailure);
}

uint32_t USB_WBF_DEVICE::writeAll(const unsigned char* in, uint32_t inLen, unsigned int timeoutMs) {
    // An answer owed by a command that failed, the tail of one too long for
    // the receive buffer, an earlier connection's late answer or one nobody
    // asked for belongs to no command: it goes before the command's first
    // write, so that its answer is the next one read. While it may still
    // come, nothing is sent.
    if (!OwedAnswers::beforeWrite(m_path, this, kLibusbBulkReadyMs,
                                  [this](unsigned int waitMs) { return discardRead(waitMs); })) {
        return LibusbCommon_RetConvert(m_discardFailure, LibusbColumn::VendorClass);
    }
    uint64_t sent = 0;
    uint32_t rc = writeOnce(in, inLen, timeoutMs, &sent);
    // Sending the whole input again after part of it went out would hand the
    // device that part twice: the write is repeated only when nothing went.
    if ((rc == DeviceIoRet::COMMUNICATE_FAIL || rc == DeviceIoRet::TIMEOUT) && sent == 0) {
        LibusbCommon_Claim(m_handle, m_interface, LibusbColumn::VendorClass, &m_detachedInterface);
        rc = writeOnce(in, inLen, timeoutMs, &sent);
    }
    // A device that got part of the command may answer it; one that got
    // nothing of it owes nothing.
    OwedAnswers::afterWrite(m_path, this, sent, rc != DeviceIoRet::OK, timeoutMs);
    return rc;
}

uint32_t USB_WBF_DEVICE::readOnce(unsigned char* out, uint32_t* outLen, unsigned int timeoutMs, bool readOnly) {
    int done = 0;
    const int rc =
        libusb_bulk_transfer(m_handle, m_bulkIn, m_recvBuffer.get(), static_cast<int>(kRecvBufferSize), &done, timeoutMs);
    if (rc != LIBUSB_SUCCESS) {
        LibusbCommon_ClearStall(m_handle, m_bulkIn, rc);
        // The answer may still come, or its rest may still be on the way.
        OwedAnswers::markOwed(m_path, LibusbCommon_OwedAfterRead(rc, done), timeoutMs);
        return LibusbCommon_RetConvert(rc, LibusbColumn::VendorClass);
    }
    m_recvLength = done > 0 ? static_cast<uint64_t>(done) : 0;
    // A read-only call that took an answer took the one owed (the answer to
    // a write-only call before it, or one that came after its caller gave
    // up): the next command no longer waits for it.
    if (readOnly && m_recvLength > 0) OwedAnswers::answerTaken(m_path);
    // A transfer ends at a short packet or a full buffer: a full buffer may
    // have left the rest of a longer answer in the pipe.
    if (m_recvLength == kRecvBufferSize) OwedAnswers::markOwed(m_path, OwedAnswers::Owed::Rest, timeoutMs);
    if (m_recvLength > *outLen) {
        *outLen = static_cast<uint32_t>(m_recvLength);
        return DeviceIoRet::BUFFER_TOO_SMALL;
    }
    if (m_recvLength > 0) std::memcpy(out, m_recvBuffer.get(), m_recvLength);
    *outLen = static_cast<uint32_t>(m_recvLength);
    return DeviceIoRet::OK;
}

uint32_t USB_WBF_DEVICE::exchange(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                                  unsigned char* out, uint32_t* outLen) {
    std::lock_guard<std::recursive_mutex> lock(*m_mutex);
    m_lastExchangeMs = CommUtil_GetTickCount();
    // A handle closed by the idle monitor is opened again; when that fails
    // every transfer of this exchange fails with the open's code.
    const uint32_t openResult = reopen();
    const unsigned int timeoutMs = LibusbTimeout(ctx);

    if (ctx != nullptr && ctx->operation == kDevCtxOpSelectiveSuspend) return startMonitor(ctx);

    const uint32_t mode = ctx != nullptr ? ctx->mode : 0;
    if (mode == kDevCtxModeWriteOnly) {
        if (in == nullptr) return DeviceIoRet::ARGUMENTBAD;
        if (openResult != DeviceIoRet::OK) return openResult;
        return writeAll(in, inLen, timeoutMs);
    }
    if (mode == kDevCtxModeReadOnly) {
        if (out == nullptr || outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
        if (openResult != DeviceIoRet::OK) return openResult;
        return readOnce(out, outLen, timeoutMs, true);
    }
    if (in == nullptr || out == nullptr || outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
    if (openResult != DeviceIoRet::OK) return openResult;
    const uint32_t rc = writeAll(in, inLen, timeoutMs);
    if (rc != DeviceIoRet::OK) return rc;
    return readOnce(out, outLen, timeoutMs, false);
}
