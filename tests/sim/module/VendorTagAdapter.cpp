/*
 * Takes the host's bulk OUT bytes apart into tagged frames, joins cascade chunks into one body and
 * queues the handler's answer for the IN side. Data runs from writeOut through the handler to
 * queueAnswer, and readIn then gives it out transfer by transfer. One mutex guards buffers,
 * counters and listeners, but it is released before the handler or a listener runs, so those may
 * call back into the adapter. Only the latest command's answer is kept; whatever is unread when
 * the next one is handled is discarded and counted.
 */
#include "sim/module/VendorTagAdapter.h"

#include <algorithm>

namespace modulesim {

// The cascade setting is read from the engine's configuration for each answer, so a change takes
// effect with the next one. The engine must outlive the adapter.
VendorTagAdapter::VendorTagAdapter(ModuleEngine& engine)
    : VendorTagAdapter([&engine](const Bytes& body) { return engine.handleBody(body); },
                       [&engine] { return engine.config().cascade; })
{
}

VendorTagAdapter::VendorTagAdapter(BodyHandler handler, CascadeMode cascade)
    : m_handler(std::move(handler)), m_cascade(std::move(cascade))
{
}

void VendorTagAdapter::setSwitchListener(SwitchListener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_switchListener = std::move(listener);
}

void VendorTagAdapter::setReadyListener(ReadyListener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readyListener = std::move(listener);
}

Bytes VendorTagAdapter::frame(const Bytes& body, uint8_t kind)
{
    Bytes out(std::begin(kTag), std::end(kTag));
    out.push_back(kind);
    appendU16(out, static_cast<uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void VendorTagAdapter::writeOut(const uint8_t* data, size_t length)
{
    std::vector<Bytes> bodies;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.insert(m_pending.end(), data, data + length);
        for (;;) {
            // Resynchronise on the next tag.
            auto tag = std::search(m_pending.begin(), m_pending.end(), std::begin(kTag), std::end(kTag));
            size_t skipped = static_cast<size_t>(tag - m_pending.begin());
            // Without a tag the last three bytes stay, since they may begin a tag split between
            // two transfers: of ten such bytes, seven are dropped.
            if (tag == m_pending.end()) skipped = m_pending.size() > 3 ? m_pending.size() - 3 : 0;
            m_droppedBytes += skipped;
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(skipped));
            if (m_pending.size() < kHeadBytes) break;
            uint8_t kind = m_pending[4];
            if (kind != kLastKind && kind != kMoreKind) {
                // Dropping just the first byte breaks this tag but leaves the rest to be searched,
                // so a real frame that starts further on is still found.
                m_droppedBytes += 1;
                m_pending.erase(m_pending.begin());
                continue;
            }
            size_t bodyLength = readU16(m_pending.data() + 5);
            if (m_pending.size() < kHeadBytes + bodyLength) break;
            auto bodyBegin = m_pending.begin() + kHeadBytes;
            auto bodyEnd = bodyBegin + static_cast<std::ptrdiff_t>(bodyLength);
            // Chunks add up until one of kind C0 arrives: a C1 chunk of 53 bytes and a C0 chunk of
            // 10 make one body of 63.
            m_cascadeBody.insert(m_cascadeBody.end(), bodyBegin, bodyEnd);
            m_pending.erase(m_pending.begin(), bodyEnd);
            if (kind == kLastKind) {
                bodies.push_back(std::move(m_cascadeBody));
                m_cascadeBody.clear();
            }
        }
    }
    for (const Bytes& body : bodies) queueAnswer(m_handler(body));
}

void VendorTagAdapter::queueAnswer(const EngineReply& reply)
{
    SwitchListener onSwitch;
    ReadyListener onReady;
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_commands;
        // A new command ends the wait for an answer the host never read.
        m_droppedAnswers += m_in.size();
        m_in.clear();
        if (!reply.silent) {
            Bytes whole = frame(reply.body);
            // keepBytes counts the seven head bytes too, so a value of 5 leaves only part of the
            // head.
            if (reply.keepBytes && *reply.keepBytes < whole.size()) whole.resize(*reply.keepBytes);
            // m_cascade is called with the lock held, so it must not call into this adapter. An
            // answer cut inside its head has no body to split and goes out as it is.
            if (!m_cascade() || whole.size() < kHeadBytes) {
                m_in.push_back(std::move(whole));
            } else {
                Bytes body(whole.begin() + kHeadBytes, whole.end());
                size_t at = 0;
                // A body of 120 bytes leaves as 53, 53 and 14, with kinds C1, C1 and C0. The test
                // comes last so that an empty body still yields one C0 frame.
                do {
                    size_t take = std::min(kChunkBodyBytes, body.size() - at);
                    bool last = at + take == body.size();
                    m_in.push_back(frame(Bytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                                               body.begin() + static_cast<std::ptrdiff_t>(at + take)),
                                         last ? kLastKind : kMoreKind));
                    at += take;
                } while (at < body.size());
            }
            ready = true;
        }
        onSwitch = m_switchListener;
        onReady = m_readyListener;
    }
    if (ready && onReady) onReady();
    // A switch is reported even when the reply was silent, and after the ready call when there was
    // an answer.
    if (reply.switchTo && onSwitch) onSwitch(*reply.switchTo);
}

std::optional<Bytes> VendorTagAdapter::readIn(size_t maxLength)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_in.empty()) return std::nullopt;
    Bytes& next = m_in.front();
    if (next.size() <= maxLength) {
        Bytes out = std::move(next);
        m_in.pop_front();
        return out;
    }
    // The remainder stays at the front of the queue, so one read never joins two queued transfers:
    // 60 bytes read 16 at a time come out as 16, 16, 16 and 12.
    Bytes out(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(maxLength));
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(maxLength));
    return out;
}

size_t VendorTagAdapter::commandsHandled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

bool VendorTagAdapter::hasIn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_in.empty();
}

size_t VendorTagAdapter::droppedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedBytes;
}

// Counts queued transfers: three unread cascade chunks of one answer add three.
size_t VendorTagAdapter::droppedAnswers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedAnswers;
}

}  // namespace modulesim
