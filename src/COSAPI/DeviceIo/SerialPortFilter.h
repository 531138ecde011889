// Match data of the one serial row (device type 20): every serial port of the
// system is listed. Ports are found as the entries of the tty class folder
// with a driver link; ports of the on-board UART driver are listed only when
// the port reports a UART (TIOCGSERIAL type other than 0).
#pragma once

#include <cstdint>

constexpr uint32_t kSerialCommDevType = 20;
constexpr const char* kSerialTtyClassDir = "/sys/class/tty/";
constexpr const char* kSerialDeviceDir = "/dev/";
constexpr const char* kSerialProbedDriver = "serial8250";
