// The card-reader family.
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
#pragma once

class ReaderAPI {
public:
    virtual ~ReaderAPI() = 0;
};

inline ReaderAPI::~ReaderAPI() = default;
