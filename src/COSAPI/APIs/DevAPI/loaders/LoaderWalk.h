// The download walks the record and line loaders share: the whole image is
// checked before the first command goes out, so that a cut or malformed image
// leaves the loader untouched; then one command per record or line, with the
// progress of the firmware downloads (the share of the image sent, before
// each piece; 100 once after the last). The image's own sums are no integrity
// check: nothing here is skipped because of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/LoaderProgress.h"
#include "APIs/DevAPI/loaders/ApduRecordImage.h"
#include "APIs/DevAPI/loaders/HexLineImage.h"
#include "COSCommon.h"

// send(const ApduRecord&) sends one record and gives its mapped status.
template <class Send>
uint32_t LoaderWalk_Records(const uint8_t* image, size_t length, size_t maxRecordBytes, const LoaderProgress& progress,
                            Send&& send) {
    uint32_t rc = ApduRecordImage::check(image, length, maxRecordBytes);
    if (rc != OK) return rc;
    size_t pos = 0;
    while (pos < length) {
        progress.beforeBlock(pos, length);
        ApduRecord record;
        rc = ApduRecordImage::recordAt(image, length, pos, maxRecordBytes, &record);
        if (rc == OK) rc = send(record);
        if (rc != OK) return rc;
        pos += record.size;
    }
    progress.finished();
    return OK;
}

// lineCheck(bytes, size) is the loader's rule for one decoded line;
// send(bytes, size) sends it and gives its mapped status. Each line is read
// and decoded once, by the check; the sends take the decoded lines.
template <class Check, class Send>
uint32_t LoaderWalk_Lines(const uint8_t* text, size_t length, const LoaderProgress& progress, Check&& lineCheck,
                          Send&& send) {
    if (text == nullptr && length != 0) return ARGUMENTBAD;
    if (length == 0) {
        progress.finished();
        return OK;
    }
    HexLineImage::Lines lines;
    uint32_t rc = HexLineImage(text, length).decode(lineCheck, &lines);
    if (rc != OK) return rc;
    for (const HexLineImage::Piece& piece : lines.pieces) {
        progress.beforeBlock(piece.offset, length);
        rc = send(lines.bytes.data() + piece.first, piece.size);
        if (rc != OK) return rc;
    }
    progress.beforeBlock(lines.end, length);
    progress.finished();
    return OK;
}
