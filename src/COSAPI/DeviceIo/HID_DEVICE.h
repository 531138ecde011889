// One connection of the HID transport: the device opened through its own
// libusb context, the path's named lock, and the report exchange on the
// interrupt endpoints. The interface is claimed only when a transfer fails
// (the kernel's HID driver may hold it), and released at disconnect.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "DeviceIo/DeviceContext.h"
#include "DeviceIo/LibusbCommon.h"
#include "DeviceIo/LibusbConnection.h"
#include "DeviceIo/OwedAnswers.h"

class HID_DEVICE : public LibusbConnection {
public:
    static constexpr size_t kPathFieldSize = 1024;
    static constexpr size_t kRecvBufferSize = 102400;
    static constexpr const char* kLockPrefix = "Hid_Lock_";

    HID_DEVICE() = default;
    // Destroys the named lock; the connection closes the device.
    ~HID_DEVICE();
    HID_DEVICE(const HID_DEVICE&) = delete;
    HID_DEVICE& operator=(const HID_DEVICE&) = delete;

    // Creates the named lock "Hid_Lock_" + path.
    uint32_t initLock();
    // One exchange by ctx->mode, under the named lock (the transport's SendCmd).
    uint32_t exchange(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                      uint32_t* outLen);

    void* m_lock = nullptr;
    char m_path[kPathFieldSize] = {};
    uint8_t m_interruptIn = 0;
    uint8_t m_interruptOut = 0;
    // What the IN endpoint holds reaches the host within this: one polling
    // period of the endpoint and room for the first poll of a new transfer.
    unsigned int m_inReadyMs = 1 + kLibusbFirstPollRoomMs;
    // Holds replies, keys and decrypted data among them: wiped when freed.
    commcrypto::WipedBytes m_recvBuffer{nullptr, commcrypto::WipeBytes{kRecvBufferSize}};
    uint64_t m_recvLength = 0;

private:
    // What the last failed report read leaves the device to send.
    OwedAnswers::Owed m_failedReadOwed = OwedAnswers::Owed::Rest;
    // The libusb code of the last discarding read that failed.
    int m_discardFailure = LIBUSB_SUCCESS;

    // Writes the whole input; *sent counts what the device took.
    uint32_t writeOnce(const unsigned char* in, uint32_t inLen, unsigned int timeoutMs, uint64_t* sent);
    uint32_t writeWithRetry(const unsigned char* in, uint32_t inLen, unsigned int timeoutMs);
    uint32_t readOnce(uint32_t wanted, unsigned int timeoutMs);
    // One read of a report whose bytes are dropped (an owed answer).
    OwedAnswers::Read discardRead(unsigned int waitMs);
    uint32_t deliver(unsigned char* out, uint32_t* outLen);
};
