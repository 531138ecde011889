// A device's feature set: the interface of the small feature classes. Both
// forms answer "NOT_SUPPORTED" unless a class overrides them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSCommon.h"

class COSFeature {
public:
    virtual ~COSFeature() = default;

    virtual uint32_t setFeatures(const uint8_t* version, size_t versionLength, const uint8_t* info,
                                 size_t infoLength);
    virtual uint32_t setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* version, size_t versionLength,
                                 const uint8_t* info, size_t infoLength);
};
