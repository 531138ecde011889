/*
 * Reads one line of a hexadecimal text image at a given offset; the constructor fixes where the
 * text stops, and the caller walks on by passing back Line::next.
 */
#include "APIs/DevAPI/loaders/HexLineImage.h"

#include <algorithm>

#include "DeviceIo/CommUtility/CommUtil.h"

HexLineImage::HexLineImage(const uint8_t* text, size_t length)
    : m_text(text),
      m_length(length),
      // A NUL byte ends the text.
      m_stop(text != nullptr ? static_cast<size_t>(std::find(text, text + length, uint8_t{0}) - text) : 0) {}

uint32_t HexLineImage::lineAt(size_t cur, Line* out) const {
    if (out == nullptr || (m_text == nullptr && m_length != 0) || cur > m_length) return ARGUMENTBAD;
    out->end = false;
    out->size = 0;
    if (cur >= m_stop) {
        out->end = true;
        return OK;
    }
    const uint8_t* begin = m_text + cur;
    const uint8_t* stop = m_text + m_stop;
    const uint8_t* lf = std::find(begin, stop, kLineFeed);
    if (lf == stop || lf == begin) {
        out->end = true;
        return OK;
    }
    // For "4142", CR, LF at offset 0, digits falls from 5 to 4, size becomes 2 and next is 6. The
    // CR is dropped before the limit is tested, so 2048 digits with a CR still pass.
    size_t digits = static_cast<size_t>(lf - begin);
    if (begin[digits - 1] == kCarriageReturn) --digits;
    if (digits > kMaxDigits) return BUFFER_TOO_SMALL;
    if (digits == 0) return ARGUMENTBAD;
    // The extra byte holds the terminator that the converter's string argument needs.
    char line[kMaxDigits + 1];
    std::copy(begin, begin + digits, line);
    line[digits] = '\0';
    size_t size = kMaxLineBytes;
    const uint32_t rc = CommUtil_String2Hex(line, out->bytes, &size);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    out->size = size;
    out->next = static_cast<size_t>(lf - m_text) + 1;
    return OK;
}
