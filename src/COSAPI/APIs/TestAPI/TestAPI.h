// The self-test family of the fingerprint modules.
// Family objects are owned by the device's COSInstance and deleted through
// this interface. An operation a class does not override answers
// "NOT_SUPPORTED".
#pragma once

#include <cstdint>

#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class TestAPI {
public:
    virtual ~TestAPI() = 0;

    // The module's SM4 self-test; selector nonzero or zero picks the variant.
    virtual uint32_t testSM4(void* handle, const _cosDeviceContext* settings, uint8_t selector);
    // The module's SM2 self-test; its result bytes go to out (null: the
    // length only).
    virtual uint32_t testSM2(void* handle, const _cosDeviceContext* settings, uint8_t* out, uint64_t* length);
    // The module proves that it is a valid device.
    virtual uint32_t checkDeviceValid(void* handle, const _cosDeviceContext* settings);
    virtual uint32_t writeIndexFile(void* handle, const _cosDeviceContext* settings, uint8_t block, uint16_t count,
                                    const uint8_t* records);
    virtual uint32_t getQuantumKeyUsage(void* handle, const _cosDeviceContext* settings, uint8_t selector,
                                        uint32_t* usage);
};

inline TestAPI::~TestAPI() = default;
inline uint32_t TestAPI::testSM4(void*, const _cosDeviceContext*, uint8_t) { return NOT_SUPPORTED; }
inline uint32_t TestAPI::testSM2(void*, const _cosDeviceContext*, uint8_t*, uint64_t*) { return NOT_SUPPORTED; }
inline uint32_t TestAPI::checkDeviceValid(void*, const _cosDeviceContext*) { return NOT_SUPPORTED; }
inline uint32_t TestAPI::writeIndexFile(void*, const _cosDeviceContext*, uint8_t, uint16_t, const uint8_t*) {
    return NOT_SUPPORTED;
}
inline uint32_t TestAPI::getQuantumKeyUsage(void*, const _cosDeviceContext*, uint8_t, uint32_t*) {
    return NOT_SUPPORTED;
}
