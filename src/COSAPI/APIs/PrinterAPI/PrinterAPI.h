// The printer family.
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
#pragma once

class PrinterAPI {
public:
    virtual ~PrinterAPI() = 0;
};

inline PrinterAPI::~PrinterAPI() = default;
