// ApduRecordImage: the image of the e-wallet, HID lock and serial loaders,
// records laid end to end with nothing before, between or after them:
//   CLA INS P1 P2 | one byte not read | Lc (16-bit, little-endian) | Lc data bytes
// The image carries no check of its own beyond what the loader reads from the
// records (at most 16-bit sums inside them): a record that parses is no proof
// that the image is whole or genuine.
#pragma once

#include <cstddef>
#include <cstdint>

struct ApduRecord {
    const uint8_t* bytes = nullptr;  // the whole record, inside the image
    size_t size = 0;                 // 7 + Lc
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    const uint8_t* data = nullptr;   // Lc bytes; null for Lc 0
    uint16_t lc = 0;
};

class ApduRecordImage {
public:
    static constexpr size_t kHeaderBytes = 7;
    static constexpr size_t kLcOffset = 5;

    // The record at pos. ARGUMENTBAD when its header or data reach past the
    // image's end; DATA_LEN_ERROR when it is longer than maxRecordBytes (the
    // loader's command could not carry it whole).
    static uint32_t recordAt(const uint8_t* image, size_t length, size_t pos, size_t maxRecordBytes,
                             ApduRecord* out);
    // Whether the whole image is records that fit, as recordAt judges them.
    static uint32_t check(const uint8_t* image, size_t length, size_t maxRecordBytes);
};
