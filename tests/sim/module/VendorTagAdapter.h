// The device side of the vendor-tag USB framing. Bytes of the host's bulk OUT
// transfers go in; bytes for the host's bulk IN transfers come out, one
// transfer at a time. A frame is
//   "TRVX" | kind (C0; C1 for a cascade chunk that more chunks follow) | L (16-bit, big-endian) | L body bytes
// The body goes to the module engine, or to any device that answers bodies
// (the simulated SKF key); its answer goes back as one frame, or, in cascade
// mode, as chunks of at most 53 body bytes, one per IN transfer.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "sim/module/ModuleEngine.h"

namespace modulesim {

class VendorTagAdapter {
public:
    static constexpr uint8_t kTag[4] = {'T', 'R', 'V', 'X'};
    static constexpr uint8_t kLastKind = 0xC0;
    static constexpr uint8_t kMoreKind = 0xC1;
    static constexpr size_t kHeadBytes = 7;
    static constexpr size_t kChunkBodyBytes = 53;

    // Called, outside the adapter's lock, once the answer of the command that
    // switches the module was queued: the transport makes the device leave and
    // come back in the new mode.
    using SwitchListener = std::function<void(ModuleMode)>;
    // Called, outside the lock, whenever IN data became ready.
    using ReadyListener = std::function<void()>;

    // The answer to one command body.
    using BodyHandler = std::function<EngineReply(const Bytes& body)>;
    // Whether answers go out in cascade chunks (asked for each answer).
    using CascadeMode = std::function<bool()>;

    explicit VendorTagAdapter(ModuleEngine& engine);
    VendorTagAdapter(BodyHandler handler, CascadeMode cascade);

    void setSwitchListener(SwitchListener listener);
    void setReadyListener(ReadyListener listener);

    // One bulk OUT transfer. Bytes that do not start a frame are dropped.
    void writeOut(const uint8_t* data, size_t length);
    void writeOut(const Bytes& data) { writeOut(data.data(), data.size()); }
    // The next bulk IN transfer, at most maxLength bytes (the rest stays for
    // the next one); nothing when no answer is waiting.
    std::optional<Bytes> readIn(size_t maxLength);
    bool hasIn() const;
    // Bytes that could not be read as frames, and answers the host never read.
    size_t droppedBytes() const;
    size_t droppedAnswers() const;
    // Commands handed to the engine so far.
    size_t commandsHandled() const;

    // A frame as the host sends it: tag, kind C0, length, body.
    static Bytes frame(const Bytes& body, uint8_t kind = kLastKind);

private:
    void queueAnswer(const EngineReply& reply);

    BodyHandler m_handler;
    CascadeMode m_cascade;
    mutable std::mutex m_mutex;
    Bytes m_pending;      // OUT bytes of a frame not yet complete
    Bytes m_cascadeBody;  // bodies of C1 chunks so far
    std::deque<Bytes> m_in;
    size_t m_droppedBytes = 0;
    size_t m_droppedAnswers = 0;
    size_t m_commands = 0;
    SwitchListener m_switchListener;
    ReadyListener m_readyListener;
};

}  // namespace modulesim
