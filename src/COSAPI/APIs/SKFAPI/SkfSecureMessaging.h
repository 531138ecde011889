// The host side of the SKF keys' secure messaging that the device and PIN
// operations share: the algorithm ids, the PIN key, and the data of a 0x84
// command with its command MAC. Every buffer that holds a PIN, a key or a
// plaintext is wiped when it goes.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "APIs/SKFAPI/SKFAPI.h"

namespace skf {

// The class bytes of plain commands and of those that carry a command MAC.
constexpr uint8_t kClaPlain = 0x80;
constexpr uint8_t kClaSecure = 0x84;

constexpr uint32_t kAlgSm1Bit = 0x100;
constexpr uint32_t kAlgSsf33Bit = 0x200;
constexpr uint32_t kAlgSm4Bit = 0x400;
constexpr uint32_t kAlgSm4Ecb = 0x401;
constexpr uint32_t kAlgSm4Cbc = 0x402;
constexpr uint32_t kAlgSm4Cfb = 0x404;
constexpr uint32_t kAlgSm4Ofb = 0x408;

constexpr uint64_t kSm4KeyBytes = 16;
constexpr uint64_t kSm4IvBytes = 16;
constexpr uint64_t kChallengeBytes = 8;
constexpr uint64_t kCommandMacBytes = 4;
constexpr uint64_t kPinBlockBytes = 16;
// The proof of a PIN: the padded challenge, one block.
constexpr uint64_t kPinProofBytes = 16;
// A new PIN under a PIN key: the padded PIN block, two blocks.
constexpr uint64_t kNewPinCipherBytes = 32;
// CLA INS P1 P2, the zero byte and the two Lc bytes of an extended APDU.
constexpr uint64_t kApduHeadBytes = 7;
constexpr uint64_t kMaxLc = 0xFFFF;

// A fixed buffer that is wiped when it goes.
template <size_t N>
struct Secret {
    std::array<uint8_t, N> bytes{};
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { OPENSSL_cleanse(bytes.data(), N); }
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    static constexpr uint64_t size() { return N; }
};

// P2 of the device authentication commands from the algorithm id's family
// bit, SM1 before SM4 before SSF33; false when it has none of them.
bool devAuthP2(uint32_t algId, uint8_t* p2);

// The PIN key: the first 16 bytes of SHA-1 over the PIN copied into 16 zero
// bytes. A PIN longer than the block is refused (ARGUMENTBAD) instead of cut.
uint32_t pinKey(const uint8_t* pin, uint64_t pinLen, Secret<kSm4KeyBytes>* key);

// The PIN copied into 16 zero bytes; ARGUMENTBAD for a longer PIN.
uint32_t pinBlock(const uint8_t* pin, uint64_t pinLen, Secret<kPinBlockBytes>* block);

// Appends the command MAC of the 0x84 command CLA 84, ins, 00, p2 whose data
// are the first bodyLen bytes of data: the command is serialised, its MAC
// computed through the interface's doCmdMAC (which fetches the card
// challenge) and written at data + bodyLen. data holds bodyLen + 4 bytes.
uint32_t appendCommandMac(SKFAPI& api, void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p2,
                          uint32_t algId, const uint8_t* key, uint64_t keyLen, uint8_t* data, uint64_t bodyLen);

}  // namespace skf
