/*
 * Cuts the host's byte stream into whole module frames and collects the bytes to send back for
 * them. writeFromHost works in two stages: under the lock it gathers bytes and sets completed
 * frames aside, then it calls the handler for each one without the lock, taking it again only to
 * add scripted noise. The unfinished frame is kept between calls, so the host may split a frame
 * anywhere. A frame counts as whole by its length field alone; the CRC is left to the handler.
 */
#include "sim/module/SerialLineAdapter.h"

#include <algorithm>

#include "sim/module/ModuleFrame.h"

namespace modulesim {

// The lambda keeps a reference, so the engine must outlive this adapter.
SerialLineAdapter::SerialLineAdapter(ModuleEngine& engine)
    : SerialLineAdapter([&engine](const Bytes& frame) { return engine.handleBody(frame); })
{
}

SerialLineAdapter::SerialLineAdapter(FrameHandler handler) : m_handler(std::move(handler)) {}

Bytes SerialLineAdapter::writeFromHost(const uint8_t* data, size_t length)
{
    std::vector<Bytes> frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < length; ++i) {
            const uint8_t byte = data[i];
            const size_t at = m_pending.size();
            // Until the four sync bytes stand, a byte that does not continue
            // them starts the hunt again (it may itself be the first one).
            if (at < sizeof ModuleFrame::kSync) {
                if (byte == ModuleFrame::kSync[at]) {
                    m_pending.push_back(byte);
                } else {
                    // For EF EF 01 FF FF the second EF breaks the match: one byte is counted as
                    // dropped, and that EF starts the new attempt.
                    m_dropped += m_pending.size();
                    m_pending.clear();
                    if (byte == ModuleFrame::kSync[0]) {
                        m_pending.push_back(byte);
                    } else {
                        ++m_dropped;
                    }
                }
                continue;
            }
            m_pending.push_back(byte);
            if (m_pending.size() < ModuleFrame::kHeadBytes) continue;
            // n sits at offsets 6 and 7; n = 1 makes the frame whole at 11 bytes.
            const size_t n = readU16(m_pending.data() + 6);
            if (m_pending.size() == ModuleFrame::kOverheadBytes + n) {
                m_frames.push_back(m_pending);
                frames.push_back(std::move(m_pending));
                m_pending.clear();
            }
        }
    }

    Bytes out;
    for (const Bytes& frame : frames) {
        EngineReply reply = m_handler(frame);
        // A silent reply uses up no noise entry; the prefix waits for the next real answer.
        if (reply.silent) continue;
        Bytes answer = std::move(reply.body);
        if (reply.keepBytes && *reply.keepBytes < answer.size()) answer.resize(*reply.keepBytes);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_noise.empty()) {
            out.insert(out.end(), m_noise.front().prefix.begin(), m_noise.front().prefix.end());
            if (--m_noise.front().times == 0) m_noise.pop_front();
        }
        out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
}

void SerialLineAdapter::injectNoise(const Bytes& prefix, unsigned times)
{
    // An entry with zero uses would wrap around at the decrement in writeFromHost and stay at the
    // front of the queue.
    if (times == 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noise.push_back(Noise{prefix, times});
}

size_t SerialLineAdapter::droppedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

size_t SerialLineAdapter::framesHandled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

std::vector<Bytes> SerialLineAdapter::framesReceived() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

}  // namespace modulesim
