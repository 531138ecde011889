// Module frames, vendor-tag frames and disk answer sectors as the devices
// send them, written from the wire formats apart from the library's own
// codec: the targets use them to check what the library decoded and to hand
// it well-formed replies.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// CRC-16/KERMIT: reflected 0x1021, start 0.
inline uint16_t WireKermit(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc;
}

inline void WireAppendBe16(std::vector<uint8_t>& out, size_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// EF 01 FF FF, 00, the flag, n, the payload, its CRC (high byte first).
inline std::vector<uint8_t> WireModuleFrame(const std::vector<uint8_t>& payload, uint8_t flag = 0) {
    std::vector<uint8_t> frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, flag};
    WireAppendBe16(frame, payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    WireAppendBe16(frame, WireKermit(payload.data(), payload.size()));
    return frame;
}

// "TRVX" C0, the body's length, the body.
inline std::vector<uint8_t> WireVendorTag(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame = {'T', 'R', 'V', 'X', 0xC0};
    WireAppendBe16(frame, body.size());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// A disk answer sector: three bytes, the state, one byte, the status, n (two
// bytes), n data bytes, the CRC over all that (high byte first).
constexpr size_t kWireSectorHeadBytes = 8;
constexpr uint8_t kWireSectorAgain[4] = {0x00, 0xD0, 0x00, 0x01};

inline std::vector<uint8_t> WireSectorAnswer(uint8_t state, uint8_t status, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> sector = {0x00, 0x00, 0x00, state, 0x00, status};
    WireAppendBe16(sector, data.size());
    sector.insert(sector.end(), data.begin(), data.end());
    WireAppendBe16(sector, WireKermit(sector.data(), sector.size()));
    return sector;
}

// The "still working" answer: it opens with 00 D0 00 01.
inline bool WireSectorIsAgain(const uint8_t* in, size_t length) {
    return length >= sizeof(kWireSectorAgain) && std::memcmp(in, kWireSectorAgain, sizeof(kWireSectorAgain)) == 0;
}

// Whether the bytes open with a whole answer sector whose CRC holds; its data
// length goes to *dataLength.
inline bool WireSectorAnswerHolds(const uint8_t* in, size_t length, size_t* dataLength) {
    if (length < kWireSectorHeadBytes + 2) return false;
    const size_t n = static_cast<size_t>(in[6]) << 8 | in[7];
    if (kWireSectorHeadBytes + n + 2 > length) return false;
    const uint16_t crc = WireKermit(in, kWireSectorHeadBytes + n);
    if (in[kWireSectorHeadBytes + n] != crc >> 8 || in[kWireSectorHeadBytes + n + 1] != (crc & 0xFF)) return false;
    *dataLength = n;
    return true;
}

// AES-256-ECB without padding, straight through OpenSSL: the disks' channel
// cipher. False for a length that is no whole number of blocks.
inline bool WireAes256EcbDecrypt(const uint8_t* key, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    out->assign(in.size() + 16, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int first = 0;
    int last = 0;
    const bool done = ctx != nullptr && EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr) == 1 &&
                      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                      EVP_DecryptUpdate(ctx, out->data(), &first, in.data(), static_cast<int>(in.size())) == 1 &&
                      EVP_DecryptFinal_ex(ctx, out->data() + first, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out->resize(done ? static_cast<size_t>(first + last) : 0);
    return done;
}
