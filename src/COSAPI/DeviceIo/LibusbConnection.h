// What a connection of the HID and CCID transports holds of its device: its
// own libusb context and open handle, the ids and interface the name stands
// for, and the claim of that interface (made only when a transfer fails,
// since the kernel's driver may hold it), with the kernel driver it detached.
#pragma once

#include <libusb.h>

#include <cstdint>

#include "DeviceIo/LibusbCommon.h"

class LibusbConnection {
public:
    LibusbConnection() = default;
    // Releases a claimed interface and attaches a detached kernel driver
    // again, closes the handle and ends the context.
    ~LibusbConnection();
    LibusbConnection(const LibusbConnection&) = delete;
    LibusbConnection& operator=(const LibusbConnection&) = delete;

    // Takes the context, handle, ids and interface of an opened device; its
    // device list is released (the handle keeps its device).
    void adopt(LibusbOpened* opened);
    // Claims the interface (detaching a kernel driver if need be); a driver
    // detached by an earlier claim stays remembered for the release.
    void claim(LibusbColumn column);

    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;
    uint8_t m_interface = 0;
    uint8_t m_detachedInterface = kLibusbNoDetachedInterface;

private:
    bool m_claimed = false;
};
