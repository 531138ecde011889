// The ECC area of the simulated SKF key: SM2 key pairs in containers
// (generated, or imported under the container's signing key), signatures
// over a caller's digest, public-key export, session keys wrapped under a
// caller's public key or unwrapped with the container's exchange pair, the
// operations with keys the caller gives, and the SM2 key agreement.
#pragma once

#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfEccApplet : public SkfApplet {
public:
    std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) override;
};

}  // namespace skfsim
