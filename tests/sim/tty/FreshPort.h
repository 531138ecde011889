// A serial port name of a test case's own. The library keeps what a device
// still owes (the rest of an answer after a failed command, what a read that
// ran out of time saw) for the whole process, by the port's device node, and
// names the port's lock after it too. A case whose port has the name an
// earlier case of the same process gave its port may meet what that case
// left: a wait, or a read that drops what comes, before its first command. A
// case that names its port afresh meets nothing, whatever ran before it and
// in whatever order.
//
// Names below ttyUSB<kFirstFreshPort> stay for the cases that name their
// port literally (ttyUSB0 in the listings); the fresh ones are handed out
// once each in the process.
#pragma once

#include <atomic>
#include <string>

namespace simtty {

constexpr unsigned kFirstFreshPort = 16;

// "ttyUSB<n>" for an n no earlier call in this process gave, for
// TtyTestbed::addUsbSerialPort; the port's node is "/dev/" and the name.
inline std::string FreshUsbPortName() {
    static std::atomic<unsigned> next{kFirstFreshPort};
    return "ttyUSB" + std::to_string(next.fetch_add(1));
}

}  // namespace simtty
