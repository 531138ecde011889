// Keccak of the original submission (domain byte 01, as Ethereum uses it),
// not FIPS 202 SHA-3 (06): the library's own sponge over Keccak-f[1600].
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceIo/CommUtility/CommUtilRet.h"

extern "C" {

#define SHA3_KECCAK_SPONGE_WORDS 25

typedef struct sha3_context_ {
    uint64_t saved;           // pending input bytes, least significant first
    unsigned byteIndex;       // how many bytes are pending (0 to 7)
    unsigned wordIndex;       // next lane of the rate to absorb into
    unsigned capacityWords;   // 8, 12 or 16 for 256, 384 or 512-bit output
    uint64_t s[SHA3_KECCAK_SPONGE_WORDS];
} sha3_context;

void sha3_Init256(void* context);
void sha3_Init384(void* context);
void sha3_Init512(void* context);
void sha3_Update(void* context, const void* data, size_t len);
// The state as bytes, lanes least significant byte first; the digest is its
// first 32, 48 or 64 bytes.
const void* sha3_Finalize(void* context);

// The Keccak-f[1600] permutation, 24 rounds.
void keccakf(uint64_t state[SHA3_KECCAK_SPONGE_WORDS]);

// Keccak-256 of len (nonzero) bytes. A null out stores 32; a capacity below
// 32 gives UTIL_BUFFER_TOO_SMALL with out_len unchanged.
uint32_t CommUtil_sha3(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len);

}  // extern "C"
