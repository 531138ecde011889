/*
 * Cuts a loader image into its records: recordAt bounds and parses one record, and check steps
 * through the image by each record's size.
 */
#include "APIs/DevAPI/loaders/ApduRecordImage.h"

#include "COSCommon.h"

uint32_t ApduRecordImage::recordAt(const uint8_t* image, size_t length, size_t pos, size_t maxRecordBytes,
                                   ApduRecord* out) {
    if (image == nullptr || out == nullptr || pos > length) return ARGUMENTBAD;
    if (length - pos < kHeaderBytes) return ARGUMENTBAD;
    const uint8_t* r = image + pos;
    // Bytes 02 01 give Lc 258 and so a record of 265 bytes.
    const uint16_t lc = static_cast<uint16_t>(r[kLcOffset] | r[kLcOffset + 1] << 8);
    // Subtracting from what remains, after the header test, keeps the arithmetic from wrapping.
    if (length - pos - kHeaderBytes < lc) return ARGUMENTBAD;
    const size_t size = kHeaderBytes + lc;
    if (size > maxRecordBytes) return DATA_LEN_ERROR;
    *out = ApduRecord{r, size, r[0], r[1], r[2], r[3], lc != 0 ? r + kHeaderBytes : nullptr, lc};
    return OK;
}

uint32_t ApduRecordImage::check(const uint8_t* image, size_t length, size_t maxRecordBytes) {
    if (image == nullptr && length != 0) return ARGUMENTBAD;
    size_t pos = 0;
    // A record is at least 7 bytes, so the walk ends; an empty image passes.
    while (pos < length) {
        ApduRecord record;
        const uint32_t rc = recordAt(image, length, pos, maxRecordBytes, &record);
        if (rc != OK) return rc;
        pos += record.size;
    }
    return OK;
}
