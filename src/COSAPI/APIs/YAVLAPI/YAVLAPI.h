// The authenticator-extras family of the fingerprint modules.
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
#pragma once

class YAVLAPI {
public:
    virtual ~YAVLAPI() = 0;
};

inline YAVLAPI::~YAVLAPI() = default;
