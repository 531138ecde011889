// The module's SM2 key pair: it opens session keys that the host wrapped under
// the module public key and signs the host's challenges.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sim/module/Bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace modulesim {

class Sm2Key {
public:
    // A PEM file holding a PKCS#8 SM2 private key; nothing when it cannot be read.
    static std::shared_ptr<Sm2Key> loadPem(const std::string& path);
    ~Sm2Key();
    Sm2Key(const Sm2Key&) = delete;
    Sm2Key& operator=(const Sm2Key&) = delete;

    // 64 bytes: x then y, big-endian.
    Bytes publicXY() const;
    // Ciphertext as C1 (x then y, 64 bytes) ‖ C3 (SM3, 32 bytes) ‖ C2.
    std::optional<Bytes> decryptC1C3C2(const Bytes& cipher) const;
    // Signs the 32 bytes as the digest e itself (no identifier or Z value is
    // hashed in); the signature is r ‖ s, 32 bytes each.
    std::optional<Bytes> signDigest(const Bytes& digest) const;

private:
    explicit Sm2Key(EVP_PKEY* key) : m_key(key) {}
    EVP_PKEY* m_key;
};

}  // namespace modulesim
