// The block walk of a module loader download: the image goes in blocks of
// 4096 bytes, each followed by its 16-bit additive sum high byte first; a
// short last block is padded with 0xFF and the padding is summed too.
#pragma once

#include <cstddef>
#include <cstdint>

class LoaderImage {
public:
    static constexpr size_t kBlockBytes = 4096;
    static constexpr size_t kSumBytes = 2;
    static constexpr size_t kBlockDataBytes = kBlockBytes + kSumBytes;
    static constexpr uint8_t kPadByte = 0xFF;

    // Sum modulo 65,536 of the bytes taken as unsigned values; 0 for an empty
    // range. Null data: ARGUMENTBAD.
    static uint32_t addSum(const uint8_t* data, size_t length, uint16_t& sum);

    // Blocks an image of this length is sent in (a short tail is one more).
    static size_t blockCount(size_t imageLength) { return (imageLength + kBlockBytes - 1) / kBlockBytes; }

    // The data of the block at index: its 4096 image bytes (padded with 0xFF
    // past the image's end) and their sum, into out (kBlockDataBytes bytes).
    // ARGUMENTBAD for null data or out, or an index past the last block.
    static uint32_t blockData(const uint8_t* image, size_t imageLength, size_t index, uint8_t* out);
};
