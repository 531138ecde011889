// The printer family: a printer's configuration as a text string.
// Family objects are owned by the device's COSInstance and deleted through
// this interface. An operation a class does not override answers
// "NOT_SUPPORTED".
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class PrinterAPI {
public:
    virtual ~PrinterAPI() = 0;

    virtual uint32_t setPrinterConfig(void* handle, const _cosDeviceContext* settings, const char* config);
    virtual uint32_t getPrinterConfig(void* handle, const _cosDeviceContext* settings, char* buffer, size_t length);
};

inline PrinterAPI::~PrinterAPI() = default;
inline uint32_t PrinterAPI::setPrinterConfig(void*, const _cosDeviceContext*, const char*) { return NOT_SUPPORTED; }
inline uint32_t PrinterAPI::getPrinterConfig(void*, const _cosDeviceContext*, char*, size_t) { return NOT_SUPPORTED; }
