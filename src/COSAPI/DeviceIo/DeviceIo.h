// What the library's own layers use of the transport layer beyond its flat
// interface: the answers a failed command leaves owed, and the utility codes'
// conversion.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceContext.h"
#include "DeviceIo/DeviceIoDispatch.h"

extern "C" {

// What a failed command leaves the device still to send.
enum : uint32_t {
    // A reply came but was refused or cut short: the rest comes soon.
    kDeviceIoOwedRest = 1,
    // No byte came within the waitedMs the failed read waited: the whole
    // answer may still come.
    kDeviceIoOwedWhole = 2,
    // As the transport found the last read that ran out of time (a serial
    // line, whose exchanges judge a quiet line themselves).
    kDeviceIoOwedAsLastRead = 3,
    // The whole answer (a try of a repeated command got no byte of it),
    // with the limit of the last read that ran out of time, or waitedMs
    // when the transport noted none.
    kDeviceIoOwedWholeAsLastRead = 4,
};

// A command on the connection failed: on links whose frames carry no tag,
// what it leaves to come is owed, and the next command written to the device
// first drops it (DeviceIo/OwedAnswers.h). waitedMs is the limit the failed
// read had: a whole answer is waited for twice that long, and the rest of
// one is dropped until the link has been quiet that long (within 200 ms and
// 1 s). kDeviceIoOwedAsLastRead takes it from the transport instead.
uint32_t DeviceIo_MarkAnswerOwed(DeviceIoHandle* handle, uint32_t owed, uint64_t waitedMs);

// The exchange starts a command on the connection: before its first write,
// and only there, the USB transports wait for and drop what a failure left
// to come and what already waits (DeviceIo/OwedAnswers.h). The writes and
// reads that follow, and the exchange's own retries of the command, belong
// to it.
uint32_t DeviceIo_StartCommand(DeviceIoHandle* handle);

// Utility code to transport code.
uint32_t DEVComm_CommUtilRetConvert(uint32_t code);

}  // extern "C"
