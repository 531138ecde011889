/*
 * Unwraps a module frame, hands its APDU to the card and wraps the answer the same way. The mutex
 * guards the session key and the counter, and is not held while the card works. An unreadable
 * frame never reaches the card.
 */
#include "sim/skf/SkfFrameCarrier.h"

#include "sim/module/ModuleFrame.h"

namespace skfsim {

namespace {

modulesim::EngineReply plainStatus(uint16_t sw) {
    modulesim::EngineReply reply;
    reply.body = modulesim::ModuleFrame::build({static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}, false);
    return reply;
}

}  // namespace

SkfFrameCarrier::SkfFrameCarrier(SkfCard& card) : m_card(card) {}

void SkfFrameCarrier::setSessionKey(const Bytes& key, const Bytes& iv) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session.emplace(key, iv);
}

size_t SkfFrameCarrier::encryptedFrames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_encrypted;
}

modulesim::EngineReply SkfFrameCarrier::answer(const Bytes& frame) {
    const modulesim::ModuleFrame::Decoded decoded = modulesim::ModuleFrame::parse(frame);
    if (decoded.fault != modulesim::ModuleFrame::Fault::None) return plainStatus(kSwUnreadableFrame);
    // Working on a copy keeps one key for both directions, even if setSessionKey replaces it while
    // the card is answering.
    std::optional<modulesim::Sm4Cbc> session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_session;
    }
    Bytes apdu = decoded.payload;
    if (decoded.encrypted) {
        // An encrypted frame before any session key is set counts as unreadable too.
        std::optional<Bytes> opened = session ? session->decrypt(decoded.payload) : std::nullopt;
        if (!opened) return plainStatus(kSwUnreadableFrame);
        apdu = std::move(*opened);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_encrypted;
    }
    Bytes out = m_card.handle(apdu);
    if (decoded.encrypted) {
        // The session is certain to exist here, because an encrypted frame without one has already
        // returned.
        std::optional<Bytes> sealed = session->encrypt(out);
        if (!sealed) return plainStatus(kSwUnreadableFrame);
        out = std::move(*sealed);
    }
    modulesim::EngineReply reply;
    reply.body = modulesim::ModuleFrame::build(out, decoded.encrypted);
    return reply;
}

Bytes SkfFrameCarrier::frame(const Bytes& payload) { return modulesim::ModuleFrame::build(payload, false); }

std::optional<Bytes> SkfFrameCarrier::payloadOf(const Bytes& frame) {
    const modulesim::ModuleFrame::Decoded decoded = modulesim::ModuleFrame::parse(frame);
    // An encrypted frame gives nothing either, as no key is at hand.
    if (decoded.fault != modulesim::ModuleFrame::Fault::None || decoded.encrypted) return std::nullopt;
    return decoded.payload;
}

}  // namespace skfsim
