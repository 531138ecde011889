/*
 * Records the host's byte order as 0 or 1 at construction, and checks a version's presence and
 * length without reading its bytes.
 */
#include "COSFeature_USBMultiCard.h"

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {
constexpr size_t kVersionLength = 4;
}

COSFeature_USBMultiCard::COSFeature_USBMultiCard()
    : hostLittleEndian(static_cast<uint8_t>(CommUtil_IsLittleEndian() != 0)) {}

uint32_t COSFeature_USBMultiCard::setFeatures(const uint8_t* version, size_t versionLength, const uint8_t*, size_t) {
    return (version != nullptr && versionLength >= kVersionLength) ? OK : ARGUMENTBAD;
}
