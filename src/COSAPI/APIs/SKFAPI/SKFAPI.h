// The smart-key family (SKF keys).
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
#pragma once

class SKFAPI {
public:
    virtual ~SKFAPI() = 0;
};

inline SKFAPI::~SKFAPI() = default;
