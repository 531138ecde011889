// The raw sensor-bus family.
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
#pragma once

class SPIAPI {
public:
    virtual ~SPIAPI() = 0;
};

inline SPIAPI::~SPIAPI() = default;
