// One connection of the vendor-class USB transport: the device opened through
// its own libusb context, the path's shared recursive lock, the receive
// buffer and the selective-suspend idle monitor that closes the USB handle
// after a period without exchanges (the next exchange opens it again).
#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "DeviceIo/DeviceContext.h"
#include "DeviceIo/LibusbCommon.h"
#include "DeviceIo/OwedAnswers.h"

class USB_WBF_DEVICE {
public:
    static constexpr size_t kPathFieldSize = 1024;
    static constexpr size_t kRecvBufferSize = 102400;

    USB_WBF_DEVICE() = default;
    // Stops and joins the monitor, closes the handle under the lock, releases
    // the device list and the context, and gives up this user's share of the
    // path's lock.
    ~USB_WBF_DEVICE();
    USB_WBF_DEVICE(const USB_WBF_DEVICE&) = delete;
    USB_WBF_DEVICE& operator=(const USB_WBF_DEVICE&) = delete;

    // Attaches the lock named "USBWBF_Lock_" + path from the process-wide
    // table, creating it for the first user.
    uint32_t init_mutex();
    // The monitor thread's body.
    static int autosuspend_monitor(void* self);

    // One exchange or selective-suspend request (the transport's SendCmd).
    uint32_t exchange(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                      uint32_t* outLen);
    // Closes the USB handle under the lock when it is open.
    void closeHandle();

    libusb_context* m_context = nullptr;
    libusb_device** m_list = nullptr;
    libusb_device* m_device = nullptr;
    libusb_device_handle* m_handle = nullptr;  // null while closed
    std::recursive_mutex* m_mutex = nullptr;   // shared by every connection to the path
    char m_path[kPathFieldSize] = {};
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;
    uint8_t m_interface = 0;
    uint8_t m_detachedInterface = kLibusbNoDetachedInterface;
    uint8_t m_bulkIn = 0;
    uint8_t m_bulkOut = 0;
    // Holds replies, keys and decrypted data among them: wiped when freed.
    commcrypto::WipedBytes m_recvBuffer{nullptr, commcrypto::WipeBytes{kRecvBufferSize}};
    uint64_t m_recvLength = 0;
    void* m_monitor = nullptr;
    uint64_t m_idleLimitMs = 0;
    std::atomic<uint64_t> m_lastExchangeMs{0};
    std::atomic<bool> m_stop{false};

private:
    // The libusb code of the last discarding read that failed.
    int m_discardFailure = LIBUSB_SUCCESS;
    struct LockEntry {
        std::recursive_mutex mutex;
        size_t users = 0;
    };
    // Lock name → shared lock with the number of connections using it; an
    // entry lives until its last user disconnects.
    static std::map<std::string, std::unique_ptr<LockEntry>> m_mutex_table;
    static std::mutex m_static_mutex;

    void release_mutex();
    uint32_t reopen();
    uint32_t startMonitor(const _deviceContext* ctx);
    uint32_t writeAll(const unsigned char* in, uint32_t inLen, unsigned int timeoutMs);
    uint32_t writeOnce(const unsigned char* in, uint32_t inLen, unsigned int timeoutMs, uint64_t* sent);
    // readOnly: a read without a write of its own (a read-only call).
    uint32_t readOnce(unsigned char* out, uint32_t* outLen, unsigned int timeoutMs, bool readOnly);
    // One read of the IN pipe whose bytes are dropped (an owed answer).
    OwedAnswers::Read discardRead(unsigned int waitMs);

    // Wakes the monitor at once when the connection ends.
    std::mutex m_monitorMutex;
    std::condition_variable m_monitorWake;
};
