// The secure-disk family (partitions and locks).
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
#pragma once

class DiskAPI {
public:
    virtual ~DiskAPI() = 0;
};

inline DiskAPI::~DiskAPI() = default;
