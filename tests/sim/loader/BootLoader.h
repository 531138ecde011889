// A simulated USB boot loader on the emulated-USB kit: a vendor-class
// interface whose bulk OUT pipe (0x01) takes raw binary commands, without any
// frame, and whose bulk IN pipe (0x81) answers each with two bytes:
//   hello  10                                   -> 00 00
//   erase  22 | address (4, LE) | length (4, LE) | 00 00 00  -> 00 00
//   write  21 | address (4, LE) | 01 | n (2, LE) | 00 00 | n bytes -> 00 00
//   run    12 01                                -> 00 00
// It keeps every command and the memory the writes filled, from the window's
// base 0x80000000, so that a test compares it with the image. A write before
// an erase, outside the erased window, or a command it does not know is
// answered 00 01. Written from the command layout alone; it never links the
// device library.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb/UsbSimDevice.h"
#include "sim/usb/UsbSimTestbed.h"

namespace loadersim {

using Bytes = std::vector<uint8_t>;

class BootLoader {
public:
    static constexpr uint8_t kOutEndpoint = 0x01;
    static constexpr uint8_t kInEndpoint = 0x81;
    static constexpr uint32_t kWindowBase = 0x80000000u;

    BootLoader(usbsim::Testbed& testbed, uint16_t vendorId, uint16_t productId, uint8_t bus = 1, uint8_t address = 2);
    BootLoader(const BootLoader&) = delete;
    BootLoader& operator=(const BootLoader&) = delete;

    // "%04x:%04x:00" of bus and address: the library's device name.
    std::string pathName() const { return m_device.PathName(0); }

    // The next answer is these bytes instead (nothing: no answer at all).
    void answerNext(std::optional<Bytes> answer);

    // Every command received whole, in order.
    std::vector<Bytes> commands() const;
    // The bytes written from the window's base up to the highest end written.
    Bytes memory() const;
    bool erased() const;
    bool ran() const;

private:
    usbsim::OutResult onOut(uint8_t endpoint, const Bytes& data);
    // Length of the command at the start of m_pending; 0 while more is needed.
    size_t commandLength() const;
    Bytes answer(const Bytes& command);

    usbsim::Device& m_device;
    mutable std::mutex m_mutex;
    Bytes m_pending;
    std::deque<std::optional<Bytes>> m_answers;
    std::vector<Bytes> m_commands;
    Bytes m_memory;
    uint32_t m_erasedLength = 0;
    bool m_erased = false;
    bool m_ran = false;
};

}  // namespace loadersim
