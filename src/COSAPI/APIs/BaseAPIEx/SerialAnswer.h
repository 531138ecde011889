// The reads of one answer on a serial line. A line carries no tag, so an
// answer that fails leaves owed what the device still has to send: when its
// read ran out of time before any byte came, the whole answer (as the
// serial transport found that read); once a byte came, or after any other
// failure of a read, the rest of it. A quiet line is no failure in itself:
// the exchange, which knows what it waits for, decides.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceContext.h"

class SerialAnswer {
public:
    // What a finished answer leaves the device to send.
    enum class Left { Nothing, Rest, Whole };

    // A new answer: nothing read yet.
    void start();
    // One read of exactly len bytes, with ctx's limit (or the transport's
    // own); traced: the transport's code goes to the trace. Library codes.
    uint32_t read(void* handle, const _deviceContext& ctx, uint8_t* out, uint64_t len, bool traced);
    // What the answer leaves when it ended with rc.
    Left left(uint32_t rc) const;
    // Marks what left names owed on the handle's device; limitMs: the
    // reads' limit.
    static void owe(void* handle, Left left, uint64_t limitMs);
    // Both, for an answer that ended with rc; returns rc.
    uint32_t oweOn(void* handle, uint64_t limitMs, uint32_t rc) const;
    // Marks what the tries of one repeated command leave: earlier, what the
    // tries before the last left between them, and last, what the last one
    // left. An earlier try's answer that never came is owed whole, whatever
    // the last read found.
    static void oweTries(void* handle, Left earlier, Left last, uint64_t limitMs);
    // The more that is owed of two.
    static Left worse(Left a, Left b) { return a > b ? a : b; }

private:
    bool m_read = false;   // a read was made
    bool m_began = false;  // a byte of the answer came
};
