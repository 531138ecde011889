// HexLineImage: the image of the WBF and CCID loaders, text of hexadecimal
// lines, each line one command. Lines end with LF, one CR before the LF is
// dropped; a line is an even number of hex digits, at most 2048 (1024
// bytes). An empty line, a NUL byte or the end of the text without a further
// LF ends the image: text after the last LF is never sent. The lines carry
// at most the 16-bit checks of the frames they hold: a line that decodes is
// no proof that the image is whole or genuine.
//
// The end of the text (its first NUL) is found once, when the object is
// made; every line is then read from where the last one ended, so a walk
// over the image costs as much as the text is long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "COSCommon.h"

class HexLineImage {
public:
    static constexpr size_t kMaxDigits = 2048;
    static constexpr size_t kMaxLineBytes = kMaxDigits / 2;
    static constexpr uint8_t kLineFeed = 0x0A;
    static constexpr uint8_t kCarriageReturn = 0x0D;

    struct Line {
        bool end = false;     // the image ends at this offset; nothing else is set
        uint8_t bytes[kMaxLineBytes];
        size_t size = 0;
        size_t next = 0;      // offset after the line's LF
    };

    // One line of a decoded image: its offset in the text and its bytes,
    // size of them from first in Lines::bytes.
    struct Piece {
        size_t offset = 0;
        size_t first = 0;
        size_t size = 0;
    };
    struct Lines {
        std::vector<uint8_t> bytes;
        std::vector<Piece> pieces;
        size_t end = 0;  // offset at which the image ended
    };

    // text may be null only with length 0.
    HexLineImage(const uint8_t* text, size_t length);

    // The line at offset cur of the text. BUFFER_TOO_SMALL for more than
    // 2048 characters; ARGUMENTBAD for an odd number of digits, a character
    // that is no hex digit, or a line that held only a CR.
    uint32_t lineAt(size_t cur, Line* out) const;
    // Every line up to the image's end decodes, and check(bytes, size)
    // accepts it (the loader's own rule for one line).
    template <class Check>
    uint32_t check(Check&& lineCheck) const;
    // The same, keeping every line decoded, so that a download reads each
    // line once. HOST_MEMORY when they cannot be kept.
    template <class Check>
    uint32_t decode(Check&& lineCheck, Lines* out) const;

private:
    const uint8_t* m_text;
    size_t m_length;
    size_t m_stop;  // the first NUL, or m_length
};

template <class Check>
uint32_t HexLineImage::check(Check&& lineCheck) const {
    Line line;
    size_t cur = 0;
    for (;;) {
        uint32_t rc = lineAt(cur, &line);
        if (rc != OK) return rc;
        if (line.end) return OK;
        rc = lineCheck(line.bytes, line.size);
        if (rc != OK) return rc;
        cur = line.next;
    }
}

template <class Check>
uint32_t HexLineImage::decode(Check&& lineCheck, Lines* out) const {
    if (out == nullptr) return ARGUMENTBAD;
    Line line;
    size_t cur = 0;
    try {
        out->bytes.clear();
        out->pieces.clear();
        // Two digits a byte: the decoded lines never need more.
        out->bytes.reserve(m_stop / 2);
        for (;;) {
            uint32_t rc = lineAt(cur, &line);
            if (rc != OK) return rc;
            if (line.end) break;
            rc = lineCheck(line.bytes, line.size);
            if (rc != OK) return rc;
            out->pieces.push_back(Piece{cur, out->bytes.size(), line.size});
            out->bytes.insert(out->bytes.end(), line.bytes, line.bytes + line.size);
            cur = line.next;
        }
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    out->end = cur;
    return OK;
}
