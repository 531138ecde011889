// The tax-disk family.
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
#pragma once

class TaxAPI {
public:
    virtual ~TaxAPI() = 0;
};

inline TaxAPI::~TaxAPI() = default;
