// The USB mock-SPI bridge on the emulated USB bus: a vendor-class device
// (bulk OUT 0x01, bulk IN 0x81) that takes one-byte opcode frames from the
// host and drives the lines and the bus of the sensor behind it.
//
// Frames: 91/92 reset low/high, 93/94 chip select low/high (no answer);
// A1 LL LL data: bus write, answered with a status byte; A2 LL LL: bus read
// of that many bytes, answered with the status byte and the bytes; A3 00 01:
// the interrupt level, answered with the status byte and the level byte.
// Status 00 success, 01 the sensor did not take the command (not selected
// or held in reset or an unknown opcode).
//
// Frames are cut from the byte stream of the OUT transfers, so a frame split
// over several transfers is taken whole.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/spibridge/RegisterSensor.h"
#include "sim/usb/UsbSimDevice.h"
#include "sim/usb/UsbSimTestbed.h"

namespace spisim {

class SpiBridge {
public:
    static constexpr uint16_t kVendorId = 0x7e4b;
    static constexpr uint16_t kProductId = 0x0f16;
    static constexpr uint8_t kOutEndpoint = 0x01;
    static constexpr uint8_t kInEndpoint = 0x81;
    static constexpr uint8_t kStatusOk = 0x00;
    static constexpr uint8_t kStatusRefused = 0x01;

    SpiBridge(usbsim::Testbed& testbed, RegisterSensor& sensor, uint8_t bus = 1, uint8_t address = 2);
    ~SpiBridge();
    SpiBridge(const SpiBridge&) = delete;
    SpiBridge& operator=(const SpiBridge&) = delete;

    usbsim::Device& device() { return m_device; }
    std::string pathName() const { return m_device.PathName(0); }

    // Whole frames received, in order.
    std::vector<Bytes> frames() const;
    // The next answer the bridge gives is these bytes instead (an empty one
    // is a zero-length transfer).
    void replaceNextAnswer(Bytes answer);
    // The next answer the bridge owes never comes.
    void loseNextAnswer();

private:
    usbsim::OutResult onOut(uint8_t endpoint, const usbsim::Bytes& data);
    // The length of the frame at the start of m_pending, when it is whole.
    std::optional<size_t> wholeFrame() const;
    // The answer to one frame, if it has one.
    std::optional<Bytes> run(const Bytes& frame);

    RegisterSensor& m_sensor;
    usbsim::Device& m_device;
    mutable std::mutex m_mutex;
    Bytes m_pending;
    std::vector<Bytes> m_frames;
    std::deque<std::optional<Bytes>> m_replacements;  // nullopt: lost
};

}  // namespace spisim
