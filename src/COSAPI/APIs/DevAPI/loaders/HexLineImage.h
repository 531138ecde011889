// HexLineImage: the image of the WBF and CCID loaders, text of hexadecimal
// lines, each line one command. Lines end with LF, one CR before the LF is
// dropped; a line is an even number of hex digits, at most 2048 (1024
// bytes). An empty line, a NUL byte or the end of the text without a further
// LF ends the image: text after the last LF is never sent. The lines carry
// at most the 16-bit checks of the frames they hold: a line that decodes is
// no proof that the image is whole or genuine.
#pragma once

#include <cstddef>
#include <cstdint>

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

    // The line at offset cur of the text. BUFFER_TOO_SMALL for more than
    // 2048 characters; ARGUMENTBAD for an odd number of digits, a character
    // that is no hex digit, or a line that held only a CR.
    static uint32_t lineAt(const uint8_t* text, size_t length, size_t cur, Line* out);
    // Every line up to the image's end decodes, and check(bytes, size)
    // accepts it (the loader's own rule for one line).
    template <class Check>
    static uint32_t check(const uint8_t* text, size_t length, Check&& lineCheck);
};

template <class Check>
uint32_t HexLineImage::check(const uint8_t* text, size_t length, Check&& lineCheck) {
    Line line;
    size_t cur = 0;
    for (;;) {
        uint32_t rc = lineAt(text, length, cur, &line);
        if (rc != 0) return rc;
        if (line.end) return 0;
        rc = lineCheck(line.bytes, line.size);
        if (rc != 0) return rc;
        cur = line.next;
    }
}
