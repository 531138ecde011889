// SM4 in CBC mode with PKCS#7 padding, the cipher of encrypted module frames.
// Every frame starts again from the same IV.
#pragma once

#include <optional>

#include "sim/module/Bytes.h"

namespace modulesim {

class Sm4Cbc {
public:
    static constexpr size_t kKeyBytes = 16;
    static constexpr size_t kBlockBytes = 16;

    // key and iv must hold at least 16 bytes; only the first 16 are used.
    Sm4Cbc(const Bytes& key, const Bytes& iv);

    std::optional<Bytes> encrypt(const Bytes& plain) const;
    // Nothing when the length is not whole blocks or the padding is broken.
    std::optional<Bytes> decrypt(const Bytes& cipher) const;

private:
    std::optional<Bytes> run(const Bytes& in, bool encrypting) const;

    uint8_t m_key[kKeyBytes] = {};
    uint8_t m_iv[kBlockBytes] = {};
};

}  // namespace modulesim
