// The simulated SKF key where its APDUs travel inside module frames (the
// serial key, and the key behind a cascade module): it takes one whole
// module frame, gives the APDU in its payload to the card and answers a
// module frame whose payload is the card's data and status word. Once a
// session key is installed, an encrypted frame (flag bit 0) is opened with
// SM4-CBC under it and answered encrypted; plain frames stay plain.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

#include "sim/module/ModuleEngine.h"
#include "sim/module/Sm4Cbc.h"
#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfFrameCarrier {
public:
    // Frames that cannot be read or opened are answered with this status
    // word in a plain frame.
    static constexpr uint16_t kSwUnreadableFrame = kSwWrongData;

    explicit SkfFrameCarrier(SkfCard& card);

    void setSessionKey(const Bytes& key, const Bytes& iv);
    modulesim::EngineReply answer(const Bytes& frame);

    // Frames that came encrypted and were opened.
    size_t encryptedFrames() const;

    // The module frame that carries payload (for a test's own host side).
    static Bytes frame(const Bytes& payload);
    // The payload of a plain module frame; nothing when it is none.
    static std::optional<Bytes> payloadOf(const Bytes& frame);

private:
    SkfCard& m_card;
    mutable std::mutex m_mutex;
    std::optional<modulesim::Sm4Cbc> m_session;
    size_t m_encrypted = 0;
};

}  // namespace skfsim
