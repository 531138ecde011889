// A bus number of a test case's own. The library keeps what a device still
// owes (the rest of an answer after a failed command) for the whole process,
// by the device's path: "%04x:%04x:%02x" of bus, address and interface. A
// case that plugs its devices in at a place an earlier case of the same
// process used may meet what that case left: a wait, or a read that drops
// what comes, before its first command. A case that puts its devices on a
// bus no other case of the process had meets nothing, whatever ran before it
// and in whatever order.
//
// Buses below kFirstFreshBus stay for the cases that name their devices'
// paths literally (bus 1, 2 and 3 at fixed addresses); the fresh ones are
// handed out once each, in every testbed of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace usbsim {

constexpr unsigned kFirstFreshBus = 16;
constexpr unsigned kLastFreshBus = 255;

// A bus number no earlier call in this process returned. Throws once all
// are taken: a case on a bus already used could pass or fail by the order
// the cases ran in.
inline uint8_t FreshBus() {
    static std::atomic<unsigned> next{kFirstFreshBus};
    const unsigned bus = next.fetch_add(1);
    if (bus > kLastFreshBus) throw std::length_error("usbsim: every fresh bus number of this process is taken");
    return static_cast<uint8_t>(bus);
}

}  // namespace usbsim
