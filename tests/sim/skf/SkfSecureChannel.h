// The card's side of the SKF keys' secure messaging: SM4 with OpenSSL's EVP,
// the PIN key the key derives from a stored PIN, and the check of the command
// MAC that ends the data of every 0x84 command.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/skf/SkfCard.h"

namespace skfsim::sm {

constexpr size_t kKeyBytes = 16;
constexpr size_t kBlockBytes = 16;
constexpr size_t kChallengeBytes = 8;
constexpr size_t kMacBytes = 4;
constexpr size_t kPinBlockBytes = 16;

// The card challenge, gone from the card: a challenge answers the one
// command that uses it, whatever the outcome.
std::optional<Bytes> takeChallenge(SkfDevice& device);

// SM4-ECB without padding over whole blocks; nothing on a bad length.
std::optional<Bytes> sm4Ecb(const Bytes& key, const Bytes& data, bool encrypt);
// SM4-CBC encryption without padding over whole blocks.
std::optional<Bytes> sm4CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data);

// The PIN in 16 zero bytes, and the first 16 bytes of its SHA-1.
Bytes pinBlock(const Bytes& pin);
Bytes pinKey(const Bytes& pin);
// The PIN a PIN block stands for: the block without its trailing zeros.
Bytes pinOfBlock(const Bytes& block);

// The 4-byte MAC of a 0x84 command whose data end with the MAC: SM4-CBC
// under key, chained from the challenge and zeros, over the header (CLA with
// bit 04, extended Lc counting the MAC), the data before the MAC, 80, zeros.
std::optional<Bytes> commandMac(const Apdu& apdu, const Bytes& key, const Bytes& challenge);
// Whether the command's last four data bytes are its MAC.
bool macMatches(const Apdu& apdu, const Bytes& key, const Bytes& challenge);

// The length-prefixed plaintext the host encrypts: n (2 bytes,
// little-endian), the data, 80, zeros to a whole number of blocks; the data
// when it is one, else nothing.
std::optional<Bytes> unpad(const Bytes& plain);

}  // namespace skfsim::sm
