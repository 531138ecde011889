/*
 * Both forms ignore their arguments and refuse, so a derived class overrides only what it
 * supports.
 */
#include "COSFeature.h"

uint32_t COSFeature::setFeatures(const uint8_t*, size_t, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}

uint32_t COSFeature::setFeatures(_COSAPI_COSTYPE, const uint8_t*, size_t, const uint8_t*, size_t) {
    return NOT_SUPPORTED;
}
