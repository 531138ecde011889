// Features of the HID multi-card reader: it has none to derive yet, but checks
// that a version is given. DevAPI_HIDMultiCard owns one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSFeature.h"

class COSFeature_USBMultiCard : public COSFeature {
public:
    COSFeature_USBMultiCard();

    using COSFeature::setFeatures;
    // 0 for a version of at least four bytes, else "ARGUMENTBAD"; changes nothing.
    uint32_t setFeatures(const uint8_t* version, size_t versionLength, const uint8_t* info,
                         size_t infoLength) override;

    uint8_t hostLittleEndian;
    uint8_t reserved = 0;
};
