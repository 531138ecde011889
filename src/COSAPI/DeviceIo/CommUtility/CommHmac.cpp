// HMACs over OpenSSL and PBKDF2 over a caller's pseudo-random function.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"

namespace {

using commcrypto::SecretBuffer;

constexpr uint32_t kHmacSha1Size = 20;
constexpr uint32_t kHmacSha256Size = 32;
constexpr uint32_t kHmacSha512Size = 64;
constexpr uint32_t kBlockIndexSize = 4;
constexpr uint32_t kBitsPerByte = 8;

// Shared body of the exported HMAC functions, which differ only in md and size. Arguments are
// checked before the size query, so even a call with a null out needs nonempty data. A capacity
// that is too small leaves *out_len as it was.
uint32_t RunHmac(const EVP_MD* md, uint32_t size, const unsigned char* key, uint32_t key_len,
                 const unsigned char* data, uint32_t data_len, unsigned char* out, uint32_t* out_len) {
    // HMAC takes the key length as an int, so a length above INT32_MAX is refused before the cast
    // below could turn it negative.
    if (data == nullptr || data_len == 0 || out_len == nullptr || (key == nullptr && key_len != 0) ||
        key_len > INT32_MAX) {
        return UTIL_ARGUMENTBAD;
    }
    if (out == nullptr) {
        *out_len = size;
        return UTIL_OK;
    }
    if (*out_len < size) {
        return UTIL_BUFFER_TOO_SMALL;
    }
    // An empty key still needs a valid pointer.
    static const unsigned char kNoKey = 0;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    // The null check on md short-circuits the HMAC call. Comparing macLen with size ensures that
    // the copy below takes only bytes HMAC has written.
    if (md == nullptr || HMAC(md, key_len != 0 ? key : &kNoKey, static_cast<int>(key_len), data, data_len, mac,
                              &macLen) == nullptr ||
        macLen != size) {
        return UTIL_CRYPTO_FAIL;
    }
    // Through a local buffer: data and out may overlap.
    std::memcpy(out, mac, size);
    // The caller has its copy by now. OPENSSL_cleanse is used because a plain memset of a dying
    // buffer may be optimised away.
    OPENSSL_cleanse(mac, sizeof(mac));
    *out_len = size;
    return UTIL_OK;
}

// One call of the caller's function that must give exactly prf_len bytes.
uint32_t CallPrf(CommUtil_PRF prf, uint32_t prf_len, const unsigned char* password, uint32_t password_len,
                 const unsigned char* data, uint32_t data_len, unsigned char* out) {
    uint32_t len = prf_len;
    const uint32_t ret = prf(password, password_len, data, data_len, out, &len);
    if (ret != UTIL_OK) {
        return ret;
    }
    // A shorter answer would leave part of the block unset.
    return len == prf_len ? UTIL_OK : UTIL_ARGUMENTBAD;
}

}  // namespace

extern "C" {

uint32_t CommUtil_hmac_sha1(const unsigned char* key, uint32_t key_len, const unsigned char* data,
                            uint32_t data_len, unsigned char* out, uint32_t* out_len) {
    return RunHmac(EVP_sha1(), kHmacSha1Size, key, key_len, data, data_len, out, out_len);
}

uint32_t CommUtil_hmac_sha256(const unsigned char* key, uint32_t key_len, const unsigned char* data,
                              uint32_t data_len, unsigned char* out, uint32_t* out_len) {
    return RunHmac(EVP_sha256(), kHmacSha256Size, key, key_len, data, data_len, out, out_len);
}

uint32_t CommUtil_hmac_sha512(const unsigned char* key, uint32_t key_len, const unsigned char* data,
                              uint32_t data_len, unsigned char* out, uint32_t* out_len) {
    return RunHmac(EVP_sha512(), kHmacSha512Size, key, key_len, data, data_len, out, out_len);
}

// Each block is the XOR of a chain of PRF outputs, the first over salt and block index, each later
// one over the output before it. Unlike the HMAC functions this refuses a null out; to learn the
// size, pass a real pointer with *out_len too small. Success leaves *out_len unchanged.
uint32_t CommUtil_pbkdf2(CommUtil_PRF prf, uint32_t prf_len, const unsigned char* password, uint32_t password_len,
                         const unsigned char* salt, uint32_t salt_len, uint32_t iterations, uint32_t key_bits,
                         unsigned char* out, uint32_t* out_len) {
    // The bound on salt_len keeps salt_len + 4 from wrapping in the 32-bit length passed to the
    // PRF.
    if (prf == nullptr || prf_len == 0 || password == nullptr || password_len == 0 || iterations == 0 ||
        key_bits == 0 || out == nullptr || out_len == nullptr || (salt == nullptr && salt_len != 0) ||
        salt_len > UINT32_MAX - kBlockIndexSize) {
        return UTIL_ARGUMENTBAD;
    }
    // Rounds up to whole bytes without adding 7 first, which could wrap: 129 bits give 16 + 1 = 17
    // bytes.
    const uint32_t needed = key_bits / kBitsPerByte + (key_bits % kBitsPerByte != 0 ? 1 : 0);
    if (*out_len < needed) {
        *out_len = needed;
        return UTIL_BUFFER_TOO_SMALL;
    }
    // The capacity, not needed, bounds the copy: with prf_len 32, key_bits 128 and room for 40
    // bytes, needed is 16, blocks is 1 and 32 bytes are written.
    const uint32_t capacity = *out_len;
    const uint32_t blocks = needed / prf_len + (needed % prf_len != 0 ? 1 : 0);

    SecretBuffer saltIndex;
    SecretBuffer u;
    SecretBuffer next;
    SecretBuffer t;
    if (!saltIndex.allocate(static_cast<size_t>(salt_len) + kBlockIndexSize) || !u.allocate(prf_len) ||
        !next.allocate(prf_len) || !t.allocate(prf_len)) {
        return UTIL_HOST_MEMORY;
    }
    if (salt_len != 0) {
        std::memcpy(saltIndex.data, salt, salt_len);
    }
    uint64_t written = 0;
    for (uint32_t i = 1; i <= blocks && written < capacity; ++i) {
        unsigned char* index = saltIndex.data + salt_len;
        // The index counts from 1 and is stored most significant byte first: for block 258 the
        // salt is followed by 00 00 01 02.
        index[0] = static_cast<unsigned char>(i >> 24);
        index[1] = static_cast<unsigned char>(i >> 16);
        index[2] = static_cast<unsigned char>(i >> 8);
        index[3] = static_cast<unsigned char>(i);
        uint32_t ret = CallPrf(prf, prf_len, password, password_len, saltIndex.data, salt_len + kBlockIndexSize,
                               u.data);
        if (ret != UTIL_OK) {
            return ret;
        }
        // t gathers the XOR, starting from the first output; with iterations 1 the loop below does
        // not run and this is the whole block.
        std::memcpy(t.data, u.data, prf_len);
        for (uint32_t j = 2; j <= iterations; ++j) {
            // The output goes to next because u is still the input, and a caller's PRF need not
            // allow the two to overlap.
            ret = CallPrf(prf, prf_len, password, password_len, u.data, prf_len, next.data);
            if (ret != UTIL_OK) {
                return ret;
            }
            std::memcpy(u.data, next.data, prf_len);
            for (uint32_t k = 0; k < prf_len; ++k) {
                t.data[k] ^= u.data[k];
            }
        }
        // The last block is cut at the end of the caller's buffer.
        const uint64_t room = capacity - written;
        const size_t take = static_cast<size_t>(room < prf_len ? room : prf_len);
        std::memcpy(out + written, t.data, take);
        written += take;
    }
    return UTIL_OK;
}

}  // extern "C"
