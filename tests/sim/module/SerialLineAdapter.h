// The device side of a serial line that carries bare module frames:
//   EF 01 FF FF | 00 | flag | n (16-bit, big-endian) | n payload bytes | CRC-16 (high byte first)
// Bytes the host writes go in, in pieces of any size; bytes before the sync
// bytes are dropped. Each whole frame goes to the module engine, and its
// answer (a module frame, or nothing) comes out as the bytes to send back.
// Faults of the line itself are played here: a noisy prefix before an answer.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "sim/module/ModuleEngine.h"

namespace modulesim {

class SerialLineAdapter {
public:
    // The answer to one whole frame.
    using FrameHandler = std::function<EngineReply(const Bytes& frame)>;

    explicit SerialLineAdapter(ModuleEngine& engine);
    explicit SerialLineAdapter(FrameHandler handler);

    // Bytes the host wrote. Returns the bytes to send back for every frame
    // they completed (empty for a silent module or an unfinished frame).
    Bytes writeFromHost(const uint8_t* data, size_t length);
    Bytes writeFromHost(const Bytes& data) { return writeFromHost(data.data(), data.size()); }

    // The next `times` answers go out after these bytes.
    void injectNoise(const Bytes& prefix, unsigned times = 1);

    // Bytes dropped while hunting for the sync bytes, and frames handled.
    size_t droppedBytes() const;
    size_t framesHandled() const;
    // Every frame the host wrote, as it came.
    std::vector<Bytes> framesReceived() const;

private:
    FrameHandler m_handler;
    mutable std::mutex m_mutex;
    Bytes m_pending;  // bytes of a frame not yet complete, sync bytes first
    struct Noise {
        Bytes prefix;
        unsigned times;
    };
    std::deque<Noise> m_noise;
    size_t m_dropped = 0;
    std::vector<Bytes> m_frames;
};

}  // namespace modulesim
