// An RSA key pair in the RSAPRIVATEKEYBLOB layout of the SKF interface. For
// a key of BitLen bits the modulus and private exponent fill the first
// BitLen/8 bytes of their fields and each CRT part the first BitLen/16 bytes,
// left-aligned and big-endian as the key sends them; the record holds keys of
// at most 2,048 bits.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kSkfRsaAlgId = 0x00010000;
constexpr uint32_t kSkfRsaMaxBits = 2048;

struct _COSAPI_SKF_RSAPRIVATEKEYBLOB {
    uint32_t AlgID;   // host byte order
    uint32_t BitLen;  // host byte order
    uint8_t Modulus[kSkfRsaMaxBits / 8];
    uint8_t PublicExponent[4];
    uint8_t PrivateExponent[kSkfRsaMaxBits / 8];
    uint8_t Prime1[kSkfRsaMaxBits / 16];
    uint8_t Prime2[kSkfRsaMaxBits / 16];
    uint8_t Prime1Exponent[kSkfRsaMaxBits / 16];
    uint8_t Prime2Exponent[kSkfRsaMaxBits / 16];
    uint8_t Coefficient[kSkfRsaMaxBits / 16];
};

static_assert(sizeof(_COSAPI_SKF_RSAPRIVATEKEYBLOB) == 1164, "the record is laid out without gaps");
