/*
 * Serves image reads in two calls: a size query, then the copy.
 */
#include "APIs/FPAPI/ModuleImage.h"

#include <cstring>

#include "COSCommon.h"

uint32_t ModuleImage::copyOut(const uint8_t* image, uint64_t imageLength, uint8_t* out, size_t* length) {
    if (out == nullptr) {
        *length = static_cast<size_t>(imageLength);
        return OK;
    }
    if (*length < imageLength) return BUFFER_TOO_SMALL;
    // An empty image may have a null pointer, which memcpy must not get.
    if (imageLength > 0) std::memcpy(out, image, static_cast<size_t>(imageLength));
    *length = static_cast<size_t>(imageLength);
    return OK;
}
