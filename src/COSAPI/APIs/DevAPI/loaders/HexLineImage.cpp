#include "APIs/DevAPI/loaders/HexLineImage.h"

#include <algorithm>

#include "COSCommon.h"
#include "DeviceIo/CommUtility/CommUtil.h"

uint32_t HexLineImage::lineAt(const uint8_t* text, size_t length, size_t cur, Line* out) {
    if (out == nullptr || (text == nullptr && length != 0) || cur > length) return ARGUMENTBAD;
    out->end = false;
    out->size = 0;
    // A NUL byte ends the text.
    const uint8_t* stop = length == 0 ? text : std::find(text, text + length, uint8_t{0});
    const uint8_t* begin = text + cur;
    if (begin >= stop) {
        out->end = true;
        return OK;
    }
    const uint8_t* lf = std::find(begin, stop, kLineFeed);
    if (lf == stop || lf == begin) {
        out->end = true;
        return OK;
    }
    size_t digits = static_cast<size_t>(lf - begin);
    if (begin[digits - 1] == kCarriageReturn) --digits;
    if (digits > kMaxDigits) return BUFFER_TOO_SMALL;
    if (digits == 0) return ARGUMENTBAD;
    char line[kMaxDigits + 1];
    std::copy(begin, begin + digits, line);
    line[digits] = '\0';
    size_t size = kMaxLineBytes;
    const uint32_t rc = CommUtil_String2Hex(line, out->bytes, &size);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    out->size = size;
    out->next = static_cast<size_t>(lf - text) + 1;
    return OK;
}
