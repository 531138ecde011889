// The self-test family of the fingerprint modules.
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
#pragma once

class TestAPI {
public:
    virtual ~TestAPI() = 0;
};

inline TestAPI::~TestAPI() = default;
