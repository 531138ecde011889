// The byte forms in which SKF commands carry key material, and the two
// conversions of ECC cipher bytes between the caller's form and the key's.
//
// ECC point bytes:      X || Y, each bits/8 bytes big-endian (bits/4 in all).
// ECC signature bytes:  r || s, each bits/8 bytes big-endian (bits/4 in all).
// ECC cipher bytes:     for the caller C1 || C3 || C2 (C1 as point bytes,
//                       C3 the 32-byte hash, C2 the rest); on the wire C1,
//                       C3, the length of C2 as 32 bits big-endian, then C2.
// RSA public key bytes: the modulus (bits/8 bytes) and a 4-byte exponent.
// All divisions are integer divisions.
#pragma once

#include <cstdint>
#include <vector>

#include "APIs/SKFAPI/SkfFields.h"

namespace skf {

constexpr uint64_t kEccCipherHashBytes = 32;
constexpr uint64_t kEccCipherLengthFieldBytes = 4;
constexpr uint64_t kBitLengthFieldBytes = 4;
constexpr uint64_t kRsaExponentBytes = 4;

constexpr uint64_t eccPointBytes(uint32_t bits) { return bits / 4; }
constexpr uint64_t eccSignatureBytes(uint32_t bits) { return bits / 4; }
constexpr uint64_t rsaPublicKeyBytes(uint32_t bits) { return uint64_t{bits} / 8 + kRsaExponentBytes; }
// The shortest cipher in the caller's form: C1 and C3, no cipher text.
constexpr uint64_t eccCipherMinBytes(uint32_t bits) { return eccPointBytes(bits) + kEccCipherHashBytes; }

// Appends the wire form of a cipher in the caller's form, split by bits.
// A cipher shorter than C1 and C3, or one whose cipher text the 32-bit
// length cannot count, is ARGUMENTBAD and appends nothing.
uint32_t appendEccCipherWire(Fields& fields, uint32_t bits, const uint8_t* cipher, uint64_t cipherLen);

// What a cipher reply (a 32-bit bit length, then the wire form) holds.
struct EccCipherReply {
    uint32_t bits = 0;
    std::vector<uint8_t> cipher;  // the caller's form: C1 || C3 || C2
    uint64_t end = 0;             // reply offset just past the cipher text
};

// Reads a cipher reply from its first byte; what follows the cipher text is
// left to the caller (from out->end on). RECEIVE_DATA_INVALID when fewer
// than 4 bytes came (nothing read), or when the reply is shorter than the
// lengths it declares (out->bits already read). Lengths are summed in 64
// bits, so no declared length can wrap past the reply's end.
uint32_t readEccCipherReply(const uint8_t* reply, uint64_t replyLen, EccCipherReply* out);

}  // namespace skf
