// Module frames, vendor-tag frames, HID report trains and disk answer
// sectors as the devices send them, written from the wire formats apart from the library's own
// codec: the targets use them to check what the library decoded and to hand
// it well-formed replies.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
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

// A reply as a HID report train: the first report holds the header, the
// channel filter byte (when filter is not negative), the reply's length
// (two bytes, high first) and its first bytes; every further one the
// header, a sequence byte and the next bytes; each is zero-filled to
// reportSize. One more report, header and zeros, follows for the trailing
// read.
inline std::vector<std::vector<uint8_t>> WireHidTrain(const std::vector<uint8_t>& reply, size_t reportSize,
                                                      const std::vector<uint8_t>& header, int filter) {
    std::vector<std::vector<uint8_t>> reports;
    std::vector<uint8_t> report = header;
    if (filter >= 0) report.push_back(static_cast<uint8_t>(filter));
    WireAppendBe16(report, reply.size());
    size_t at = 0;
    uint8_t sequence = 0;
    for (;;) {
        const size_t part = std::min(reply.size() - at, reportSize - report.size());
        report.insert(report.end(), reply.begin() + at, reply.begin() + at + part);
        at += part;
        report.resize(reportSize, 0);
        reports.push_back(report);
        if (at == reply.size()) break;
        report = header;
        report.push_back(sequence++);
    }
    report = header;
    report.resize(reportSize, 0);
    reports.push_back(report);
    return reports;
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
inline bool WireAes256Ecb(bool encrypt, const uint8_t* key, const std::vector<uint8_t>& in,
                          std::vector<uint8_t>* out) {
    out->assign(in.size() + 16, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int first = 0;
    int last = 0;
    const bool done =
        ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, out->data(), &first, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out->data() + first, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out->resize(done ? static_cast<size_t>(first + last) : 0);
    return done;
}

inline bool WireAes256EcbDecrypt(const uint8_t* key, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    return WireAes256Ecb(false, key, in, out);
}

inline bool WireAes256EcbEncrypt(const uint8_t* key, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    return WireAes256Ecb(true, key, in, out);
}
