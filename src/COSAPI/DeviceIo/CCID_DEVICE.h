// One connection of the CCID reader transport: the reader opened through its
// own libusb context, the path's named lock, the receive buffer, the
// sequence counter of the messages on the bulk endpoints, and the thread
// that listens on the interrupt endpoint for slot-change notices.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "DeviceIo/DeviceContext.h"
#include "DeviceIo/LibusbCommon.h"
#include "DeviceIo/LibusbConnection.h"

class CCID_DEVICE : public LibusbConnection {
public:
    static constexpr size_t kPathFieldSize = 512;
    static constexpr size_t kRecvBufferSize = 102400;
    // Replies of earlier messages one exchange drops before it gives up.
    static constexpr unsigned kMaxStaleReplies = 256;
    static constexpr const char* kLockPrefix = "USBCCID_Lock_";
    static constexpr const char* kAbortLockPrefix = "USBCCID_AbortLock_";

    CCID_DEVICE() = default;
    // Stops and joins the interrupt thread and destroys both locks; the
    // connection then closes the device. Sends nothing.
    ~CCID_DEVICE();
    CCID_DEVICE(const CCID_DEVICE&) = delete;
    CCID_DEVICE& operator=(const CCID_DEVICE&) = delete;

    // Creates the path lock and the abort lock.
    uint32_t initLocks();
    // Starts the interrupt thread when the reader has an interrupt endpoint.
    uint32_t startListening();
    // Ends the interrupt thread and joins it; safe to call more than once.
    void stopListening();
    bool listening() const { return m_running.load(); }

    // The transport's entries (the caller has checked the handle).
    uint32_t transferBlock(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                           uint32_t* outLen);
    uint32_t powerOn(const _deviceContext* ctx, unsigned char* out, uint32_t* outLen);
    // Power off under the path lock; the result is not judged.
    void powerOff(const _deviceContext* ctx);

    void* m_lock = nullptr;
    char m_path[kPathFieldSize] = {};
    uint8_t m_interruptIn = 0;  // 0: the reader has none
    uint8_t m_bulkIn = 0;
    uint8_t m_bulkOut = 0;
    // Holds replies, keys and decrypted data among them: wiped when freed.
    commcrypto::WipedBytes m_recvBuffer{nullptr, commcrypto::WipeBytes{kRecvBufferSize}};
    uint64_t m_recvLength = 0;
    uint8_t m_sequence = 0;
    void* m_abortLock = nullptr;

private:
    static int interruptThread(void* self);
    void listen();
    // One message and its reply; on success the reply's data is at
    // m_recvBuffer + kCcidHeaderBytes, *dataLength bytes long.
    uint32_t transact(uint8_t type, const unsigned char* data, uint32_t len, const _deviceContext* ctx,
                      uint32_t* dataLength);
    uint32_t writeMessage(const unsigned char* message, uint64_t len, unsigned int timeoutMs);

    void* m_thread = nullptr;
    // Shared with the interrupt thread.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
};
