// SM2 as the simulated key computes it, over OpenSSL: key pairs, signatures
// over a digest, public-key encryption and the key agreement of GB/T 32918.3
// (which OpenSSL does not offer, so it is built here from EC_POINT, BIGNUM
// and SM3). Keys travel as raw bytes: a private key as the 32-byte scalar,
// a public key as X || Y, a signature as r || s, a cipher as C1 || C3 || C2
// with C1 written X || Y.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

typedef struct ec_group_st EC_GROUP;

namespace skfsim::sm2 {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBits = 256;
constexpr size_t kScalarBytes = 32;
constexpr size_t kPointBytes = 64;
constexpr size_t kSignatureBytes = 64;
constexpr size_t kHashBytes = 32;

struct KeyPair {
    Bytes privateKey;
    Bytes publicKey;
};

// The curve an agreement runs on: the SM2 curve, or any prime curve given by
// its parameters (the published example of the agreement uses its own).
class Curve {
public:
    static Curve sm2();
    // p, a, b, the generator's x and y and the order n, 32 bytes each.
    static Curve prime(const Bytes& p, const Bytes& a, const Bytes& b, const Bytes& gx, const Bytes& gy,
                       const Bytes& n);
    ~Curve();
    Curve(Curve&&) noexcept;
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;

    bool valid() const { return m_group != nullptr; }
    const EC_GROUP* group() const { return m_group; }

    // d·G for a scalar d in [1, n−1]; none for any other.
    std::optional<Bytes> publicOf(const Bytes& privateKey) const;
    bool onCurve(const Bytes& publicKey) const;
    std::optional<KeyPair> generate() const;
    // Z = SM3(ENTL || ID || a || b || xG || yG || xP || yP).
    std::optional<Bytes> z(const Bytes& id, const Bytes& publicKey) const;

private:
    explicit Curve(EC_GROUP* group) : m_group(group) {}
    EC_GROUP* m_group;
};

// One side of the key agreement: its own long-term and temporary keys, the
// peer's two public keys, ZA and ZB of the initiator and the responder, and
// the length of the key to derive. The same for both roles.
std::optional<Bytes> agreeKey(const Curve& curve, const KeyPair& own, const KeyPair& ownTemp, const Bytes& peerPublic,
                              const Bytes& peerTempPublic, const Bytes& zInitiator, const Bytes& zResponder,
                              size_t keyBytes);

Bytes sm3(const Bytes& data);

// On the SM2 curve, through OpenSSL's SM2.
std::optional<Bytes> signDigest(const Bytes& privateKey, const Bytes& digest);
bool verifyDigest(const Bytes& publicKey, const Bytes& digest, const Bytes& signature);
std::optional<Bytes> encrypt(const Bytes& publicKey, const Bytes& plain);
std::optional<Bytes> decrypt(const Bytes& privateKey, const Bytes& cipher);

// OpenSSL writes SM2 ciphers as DER (x, y, hash, cipher text).
std::optional<Bytes> cipherFromDer(const Bytes& der);
std::optional<Bytes> cipherToDer(const Bytes& cipher);

}  // namespace skfsim::sm2
