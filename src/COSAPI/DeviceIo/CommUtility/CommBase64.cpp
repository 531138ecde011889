// Base64 text of the RFC 4648 alphabet through OpenSSL's encoder and decoder.
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"

namespace {

using commcrypto::OpenSslFree;
using commcrypto::SecretBuffer;

using EncodeCtx = std::unique_ptr<EVP_ENCODE_CTX, OpenSslFree<EVP_ENCODE_CTX_free>>;

constexpr uint32_t kBytesPerGroup = 3;
constexpr uint32_t kCharsPerGroup = 4;
// The encoded text and its terminator must fit OpenSSL's int lengths.
constexpr uint32_t kMaxEncodeInput = (INT_MAX / kCharsPerGroup - 1) * kBytesPerGroup;

}  // namespace

extern "C" {

// The size is worked out from len alone, so a null out gets it without encoding. For 5 bytes it is
// (5 + 2) / 3 * 4 + 1 = 9: two groups of four characters and the terminator.
uint32_t CommUtil_EncodeBase64(const unsigned char* data, uint32_t len, char* out, uint32_t* out_len) {
    if (data == nullptr || len == 0 || out_len == nullptr || len > kMaxEncodeInput) {
        return UTIL_ARGUMENTBAD;
    }
    // One line, no breaks, then the terminator.
    const uint32_t needed = (len + kBytesPerGroup - 1) / kBytesPerGroup * kCharsPerGroup + 1;
    if (out == nullptr) {
        *out_len = needed;
        return UTIL_OK;
    }
    if (*out_len < needed) {
        *out_len = needed;
        return UTIL_BUFFER_TOO_SMALL;
    }
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), data, static_cast<int>(len));
    // EVP_EncodeBlock writes the terminator but leaves it out of its count, hence the + 1 before
    // comparing with needed.
    if (written < 0 || static_cast<uint32_t>(written) + 1 != needed) {
        return UTIL_CRYPTO_FAIL;
    }
    *out_len = needed;
    return UTIL_OK;
}

// Decodes into a work buffer first, because padding and line breaks make the exact length known
// only afterwards. A null out or a short capacity therefore costs a full decode, and out is
// written only once the whole text has been accepted.
uint32_t CommUtil_DecodeBase64(const char* text, uint32_t len, unsigned char* out, uint32_t* out_len) {
    if (text == nullptr || len == 0 || out_len == nullptr || len > INT_MAX) {
        return UTIL_ARGUMENTBAD;
    }
    SecretBuffer work;
    EncodeCtx ctx(EVP_ENCODE_CTX_new());
    // Room for three bytes per group, plus one spare group for a length that is not a multiple of
    // 4: 10 characters get 9 bytes.
    if (!ctx || !work.allocate((static_cast<size_t>(len) / kCharsPerGroup + 1) * kBytesPerGroup)) {
        return UTIL_HOST_MEMORY;
    }
    EVP_DecodeInit(ctx.get());
    int updateLen = 0;
    int finalLen = 0;
    // EVP_DecodeUpdate returns 0 when it has met the end of the data and 1 when more may follow,
    // so only a negative result is an error here.
    if (EVP_DecodeUpdate(ctx.get(), work.data, &updateLen, reinterpret_cast<const unsigned char*>(text),
                         static_cast<int>(len)) < 0 ||
        EVP_DecodeFinal(ctx.get(), work.data + updateLen, &finalLen) < 0) {
        return UTIL_CRYPTO_FAIL;
    }
    const uint32_t decoded = static_cast<uint32_t>(updateLen + finalLen);
    if (out == nullptr) {
        *out_len = decoded;
        return UTIL_OK;
    }
    if (*out_len < decoded) {
        *out_len = decoded;
        return UTIL_BUFFER_TOO_SMALL;
    }
    if (decoded != 0) {
        std::memcpy(out, work.data, decoded);
    }
    *out_len = decoded;
    return UTIL_OK;
}

}  // extern "C"
