// The symmetric area of the simulated SKF key: session keys imported plain,
// set, unwrapped with a container's RSA exchange key and destroyed; SM4
// encryption and decryption in one call or in parts (ECB, CBC, CFB, OFB,
// with or without PKCS#7 padding); SM4 CBC-MACs; SM3, SHA-1 and SHA-256
// digests, SM3 with the signer's Z value when signer data are given.
// OpenSSL EVP computes; the runs in progress live here, the keys in the
// card state.
#pragma once

#include <map>
#include <memory>

#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfSymmetricApplet : public SkfApplet {
public:
    SkfSymmetricApplet();
    ~SkfSymmetricApplet() override;

    std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) override;

    // The SM2 Z value of a signer: SM3 over the identifier's bit length, the
    // identifier, the curve's a, b, G and the public key X || Y.
    static Bytes zValue(const Bytes& signerId, const Bytes& publicKeyXY);

private:
    struct Run;
    struct Hash;

    Answer importKey(CardState& state, const Apdu& apdu);
    Answer destroyKey(CardState& state, const Apdu& apdu);
    Answer startRun(CardState& state, const Apdu& apdu);
    Answer stepRun(CardState& state, const Apdu& apdu);
    Answer digest(const Apdu& apdu);

    std::map<uint16_t, std::unique_ptr<Run>> m_runs;  // by key handle
    std::unique_ptr<Hash> m_hash;                     // the one running hash
};

}  // namespace skfsim
