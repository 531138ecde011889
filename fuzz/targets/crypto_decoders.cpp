// The cryptographic helpers that take bytes from outside apart. The first
// byte picks the mode:
//   0  Base64 text decoded;
//   1  an SM2 ciphertext C1||C3||C2 decrypted with a fixed key;
//   2  a curve type byte, then a compressed point and a 64-byte point.
//
// Every output lands in a buffer of exactly the capacity given. Decoded
// Base64 encodes and decodes back to itself; a ciphertext that decrypts gives
// exactly its length less 96 bytes; a point that decompresses compresses back
// to the bytes given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/ec/CommEC.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"

namespace {

// Any private key below the SM2 order serves.
constexpr uint8_t kSm2Private[32] = {0x39, 0x45, 0x20, 0x8f, 0x7b, 0x21, 0x44, 0xb1, 0x3f, 0x36, 0xe3,
                                     0x8a, 0xc6, 0xd3, 0x9f, 0x95, 0x88, 0x93, 0x93, 0x69, 0x28, 0x60,
                                     0xb5, 0x1a, 0x42, 0xfb, 0x81, 0xef, 0x4d, 0xf7, 0xc5, 0xb8};

void base64(const std::vector<uint8_t>& text) {
    const char* chars = reinterpret_cast<const char*>(text.data());
    const uint32_t len = static_cast<uint32_t>(text.size());
    uint32_t needed = 0;
    const uint32_t rc = CommUtil_DecodeBase64(text.empty() ? nullptr : chars, len, nullptr, &needed);
    if (rc != UTIL_OK) {
        FUZZ_CHECK(rc == (text.empty() ? UTIL_ARGUMENTBAD : UTIL_CRYPTO_FAIL));
        return;
    }
    FUZZ_CHECK(needed <= (len / 4 + 1) * 3);
    std::vector<uint8_t> bytes(needed);
    uint32_t got = needed;
    FUZZ_CHECK(CommUtil_DecodeBase64(chars, len, bytes.data(), &got) == UTIL_OK && got == needed);
    if (needed == 0) return;
    uint32_t textLen = 0;
    FUZZ_CHECK(CommUtil_EncodeBase64(bytes.data(), needed, nullptr, &textLen) == UTIL_OK);
    std::vector<char> again(textLen);
    FUZZ_CHECK(CommUtil_EncodeBase64(bytes.data(), needed, again.data(), &textLen) == UTIL_OK);
    FUZZ_CHECK(again[textLen - 1] == '\0' && std::strlen(again.data()) == textLen - 1);
    std::vector<uint8_t> back(needed);
    got = needed;
    FUZZ_CHECK(CommUtil_DecodeBase64(again.data(), textLen - 1, back.data(), &got) == UTIL_OK);
    FUZZ_CHECK(got == needed && back == bytes);
}

void sm2Decrypt(const std::vector<uint8_t>& cipher) {
    const uint32_t len = static_cast<uint32_t>(cipher.size());
    if (len < 96) {
        uint32_t outLen = 0;
        FUZZ_CHECK(CommUtil_sm2_decrypt(kSm2Private, 32, cipher.data(), len, nullptr, &outLen) == UTIL_ARGUMENTBAD);
        return;
    }
    std::vector<uint8_t> out(len > 96 ? len - 96 : 1);
    uint32_t outLen = len - 96;
    const uint32_t rc = CommUtil_sm2_decrypt(kSm2Private, 32, cipher.data(), len, out.data(), &outLen);
    FUZZ_CHECK(rc == UTIL_OK || rc == UTIL_CRYPTO_FAIL);
    FUZZ_CHECK(outLen == len - 96);
}

void points(FuzzReader& input) {
    const uint8_t type = input.u8() % 5;
    const std::vector<uint8_t> compressed = input.bytes(33);
    const std::vector<uint8_t> point = input.bytes(64);
    if (compressed.size() == 33) {
        std::vector<uint8_t> xy(64);
        uint32_t len = 64;
        const uint32_t rc = CommUtil_ec_compress2point_ex(type, compressed.data(), 33, xy.data(), &len);
        if (rc == UTIL_OK) {
            std::vector<uint8_t> again(33);
            uint32_t againLen = 33;
            FUZZ_CHECK(len == 64);
            FUZZ_CHECK(CommUtil_ec_point2compress_ex(type, xy.data(), 64, again.data(), &againLen) == UTIL_OK);
            FUZZ_CHECK(againLen == 33 && again == compressed);
        } else {
            FUZZ_CHECK(rc == UTIL_CRYPTO_INIT_FAIL || rc == UTIL_NOT_SUPPORTED || rc == UTIL_ARGUMENTBAD);
        }
    }
    if (point.size() == 64) {
        const uint32_t rc = CommUtil_ec_point_is_infinity_ex(type, point.data(), 64);
        FUZZ_CHECK(rc == 0 || rc == UTIL_CRYPTO_INIT_FAIL || rc == UTIL_NOT_SUPPORTED || rc == UTIL_ARGUMENTBAD);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    switch (input.u8() % 3) {
        case 0:
            base64(input.rest());
            break;
        case 1:
            sm2Decrypt(input.rest());
            break;
        default:
            points(input);
            break;
    }
    return 0;
}
