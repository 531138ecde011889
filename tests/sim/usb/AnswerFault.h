// How a device's next answer goes wrong on the wire: it comes late (after
// the host gave up waiting), its first transfer runs on past the answer or
// to a given size, a transfer of junk goes before it, or it never comes (the
// device lost the command).
// Plain data: the device keeps it under its own lock and takes it once, when
// the answer is made.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "sim/usb/UsbSimDescription.h"

namespace usbsim {

struct AnswerFault {
    // What an over-long transfer carries past the answer.
    static constexpr uint8_t kOverLongFill = 0x5A;

    std::chrono::milliseconds late{0};
    size_t overLongBy = 0;
    // The first transfer is filled to exactly this many bytes (0: not at all).
    size_t fillTo = 0;
    Bytes junkBefore;
    bool lost = false;

    bool any() const { return late.count() > 0 || overLongBy > 0 || fillTo > 0 || !junkBefore.empty() || lost; }
    // What was asked for the next answer; nothing is asked afterwards.
    AnswerFault take() { return std::exchange(*this, AnswerFault{}); }
    // Runs the answer's first transfer on past its end.
    void stretch(Bytes& first) const {
        first.insert(first.end(), overLongBy, kOverLongFill);
        if (first.size() < fillTo) first.resize(fillTo, kOverLongFill);
    }
};

}  // namespace usbsim
