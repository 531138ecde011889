/*
 * Cuts a firmware image into fixed-size blocks, each padded and followed by its byte sum.
 */
#include "APIs/DevAPI/LoaderImage.h"

#include <cstring>

#include "COSCommon.h"

uint32_t LoaderImage::addSum(const uint8_t* data, size_t length, uint16_t& sum) {
    if (data == nullptr) return ARGUMENTBAD;
    // Wrapping at 32 bits cannot disturb the low 16 bits that are kept.
    uint32_t total = 0;
    for (size_t i = 0; i < length; ++i) total += data[i];
    sum = static_cast<uint16_t>(total & 0xFFFF);
    return OK;
}

uint32_t LoaderImage::blockData(const uint8_t* image, size_t imageLength, size_t index, uint8_t* out) {
    // The index check also keeps imageLength - offset from underflowing.
    if (image == nullptr || out == nullptr || index >= blockCount(imageLength)) return ARGUMENTBAD;
    const size_t offset = index * kBlockBytes;
    // With 4096-byte blocks, index 2 of a 10,000-byte image takes 1808 bytes and leaves 2288 for
    // padding.
    const size_t take = imageLength - offset < kBlockBytes ? imageLength - offset : kBlockBytes;
    std::memcpy(out, image + offset, take);
    std::memset(out + take, kPadByte, kBlockBytes - take);
    uint16_t sum = 0;
    // The sum covers the padding too, and is stored high byte first.
    const uint32_t rc = addSum(out, kBlockBytes, sum);
    if (rc != OK) return rc;
    out[kBlockBytes] = static_cast<uint8_t>(sum >> 8);
    out[kBlockBytes + 1] = static_cast<uint8_t>(sum & 0xFF);
    return OK;
}
