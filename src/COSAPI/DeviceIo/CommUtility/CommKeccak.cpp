// Keccak sponge over Keccak-f[1600]; OpenSSL 3.0 has no Keccak with the
// original padding.
#include "DeviceIo/CommUtility/CommKeccak.h"

#include <cstring>

namespace {

constexpr unsigned kRounds = 24;
constexpr unsigned kStateBytes = SHA3_KECCAK_SPONGE_WORDS * 8;
constexpr uint32_t kKeccak256Size = 32;
constexpr uint64_t kDomainByte = 0x01;
constexpr uint64_t kLastRateBit = 0x8000000000000000ULL;

constexpr uint64_t kRoundConstants[kRounds] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and target lanes of the rho and pi steps, along the
// pi walk that starts at lane 1.
constexpr unsigned kRotations[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                     27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr unsigned kPiLanes[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                   15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// n must be 1 to 63: a 0 would shift right by 64, which is undefined. The rotation table stays
// within 1 to 62.
uint64_t Rotl(uint64_t v, unsigned n) { return (v << n) | (v >> (64 - n)); }

// The state must start at zero because input is XORed into it. The capacity is twice the output:
// 256 bits give 512 / 64 = 8 lanes, leaving 17 lanes or 136 bytes of rate.
void Init(void* context, unsigned bits) {
    auto* ctx = static_cast<sha3_context*>(context);
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->capacityWords = 2 * bits / 64;
}

unsigned RateWords(const sha3_context* ctx) { return SHA3_KECCAK_SPONGE_WORDS - ctx->capacityWords; }

// Permutes as soon as the rate is full, so on return wordIndex is below the rate and sha3_Finalize
// has a lane for the padding even when the input filled the rate exactly.
void AbsorbLane(sha3_context* ctx, uint64_t lane) {
    ctx->s[ctx->wordIndex] ^= lane;
    if (++ctx->wordIndex == RateWords(ctx)) {
        keccakf(ctx->s);
        ctx->wordIndex = 0;
    }
}

}  // namespace

extern "C" {

void keccakf(uint64_t s[SHA3_KECCAK_SPONGE_WORDS]) {
    uint64_t c[5];
    for (unsigned round = 0; round < kRounds; ++round) {
        // theta
        for (unsigned x = 0; x < 5; ++x) {
            c[x] = s[x] ^ s[x + 5] ^ s[x + 10] ^ s[x + 15] ^ s[x + 20];
        }
        // The column parities are complete before any lane changes; d mixes the parity of the
        // column before with that of the column after, rotated by 1.
        for (unsigned x = 0; x < 5; ++x) {
            const uint64_t d = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
            for (unsigned y = 0; y < 25; y += 5) {
                s[y + x] ^= d;
            }
        }
        // rho and pi
        uint64_t carried = s[1];
        // Moves 24 lanes in place along one cycle, holding only the displaced one: lane 1 goes to
        // lane 10 rotated by 1, old lane 10 to lane 7 rotated by 3, and at the end old lane 6 to
        // lane 1 rotated by 44. Lane 0 stays put.
        for (unsigned i = 0; i < 24; ++i) {
            const unsigned lane = kPiLanes[i];
            const uint64_t displaced = s[lane];
            s[lane] = Rotl(carried, kRotations[i]);
            carried = displaced;
        }
        // chi
        for (unsigned y = 0; y < 25; y += 5) {
            // The row is copied first, since each new lane needs the old values of the next two.
            for (unsigned x = 0; x < 5; ++x) {
                c[x] = s[y + x];
            }
            for (unsigned x = 0; x < 5; ++x) {
                s[y + x] ^= ~c[(x + 1) % 5] & c[(x + 2) % 5];
            }
        }
        // iota
        s[0] ^= kRoundConstants[round];
    }
}

void sha3_Init256(void* context) { Init(context, 256); }
void sha3_Init384(void* context) { Init(context, 384); }
void sha3_Init512(void* context) { Init(context, 512); }

void sha3_Update(void* context, const void* data, size_t len) {
    auto* ctx = static_cast<sha3_context*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len; ++i) {
        // Shifting by position fills the lane the same way on any host: bytes 01 02 give 0x0201.
        // The OR relies on saved being 0 when a lane starts.
        ctx->saved |= static_cast<uint64_t>(bytes[i]) << (8 * ctx->byteIndex);
        if (++ctx->byteIndex == 8) {
            AbsorbLane(ctx, ctx->saved);
            ctx->saved = 0;
            ctx->byteIndex = 0;
        }
    }
}

// Call once, after the last update: the state is overwritten with its byte form, so the context
// needs a new init before reuse. The result points into the context and lives no longer than it.
const void* sha3_Finalize(void* context) {
    auto* ctx = static_cast<sha3_context*>(context);
    // With 135 bytes absorbed at a 136-byte rate, byteIndex is 7 and wordIndex 16, so both padding
    // marks fall in the last byte of lane 16, as 01 ^ 80 = 81.
    ctx->s[ctx->wordIndex] ^= ctx->saved ^ (kDomainByte << (8 * ctx->byteIndex));
    ctx->s[RateWords(ctx) - 1] ^= kLastRateBit;
    keccakf(ctx->s);
    // Lanes out least significant byte first, whatever the host order.
    auto* out = reinterpret_cast<unsigned char*>(ctx->s);
    for (unsigned i = 0; i < SHA3_KECCAK_SPONGE_WORDS; ++i) {
        const uint64_t lane = ctx->s[i];
        for (unsigned b = 0; b < 8; ++b) {
            out[8 * i + b] = static_cast<unsigned char>(lane >> (8 * b));
        }
    }
    static_assert(sizeof(ctx->s) == kStateBytes, "the state is 200 bytes");
    return out;
}

uint32_t CommUtil_sha3(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len) {
    if (data == nullptr || len == 0 || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    if (out == nullptr) {
        *out_len = kKeccak256Size;
        return UTIL_OK;
    }
    if (*out_len < kKeccak256Size) {
        return UTIL_BUFFER_TOO_SMALL;
    }
    sha3_context ctx;
    sha3_Init256(&ctx);
    sha3_Update(&ctx, data, len);
    // Takes the first 32 of the 200 state bytes. data has been read in full by now, so out may
    // overlap it.
    std::memcpy(out, sha3_Finalize(&ctx), kKeccak256Size);
    *out_len = kKeccak256Size;
    return UTIL_OK;
}

}  // extern "C"
