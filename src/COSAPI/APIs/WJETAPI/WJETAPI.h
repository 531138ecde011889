// The banking TF-card family.
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
#pragma once

class WJETAPI {
public:
    virtual ~WJETAPI() = 0;
};

inline WJETAPI::~WJETAPI() = default;
