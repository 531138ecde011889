// The RSA area of the simulated SKF key: key pairs generated with OpenSSL
// (handed out whole, or kept as a container's signing pair), exchange pairs
// imported under a session key wrapped with the signing pair, PKCS#1 v1.5
// signatures made and checked, session keys wrapped (PKCS#1 v1.5) under a
// caller's public key or unwrapped with the container's exchange pair, and
// raw RSA with a caller's public or private key. An ECC-wrapped session key
// (a container without an RSA exchange pair) is left to the ECC area.
#pragma once

#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfRsaApplet : public SkfApplet {
public:
    std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) override;
};

}  // namespace skfsim
