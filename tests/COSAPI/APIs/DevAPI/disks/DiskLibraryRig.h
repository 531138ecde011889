// What the disk tests through the library interface share: a disk on an
// emulated USB bulk-only interface, connected through the library under
// one COS type with time-outs that only end a hang.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSInstance.h"
#include "sim/scsi/BulkOnlyFunction.h"
#include "sim/usb/UsbSimTestbed.h"

namespace disktest {

// The limit of each command: the disk answers at once, so this only ends a
// hang, and lies far past any hold-up of the caller's or the device's thread
// on a crowded machine under a sanitizer (where one connect takes seconds).
inline _cosDeviceContext TimeoutsPastAHold() {
    _cosDeviceContext s{};
    s.timeoutValid = 1;
    s.timeout = 20000;
    return s;
}

// Connects the device named devName as listed under cosType; ENUM_FAIL
// when it is not.
inline uint32_t ConnectListed(const std::string& devName, _COSAPI_COSTYPE cosType,
                              const _cosDeviceContext* settings, _COSAPIContext** ctx) {
    size_t count = 0;
    if (COSAPI_EnumDevice(nullptr, nullptr, &count) != OK || count == 0) return ENUM_FAIL;
    std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
    if (COSAPI_EnumDevice(nullptr, elements.data(), &count) != OK) return ENUM_FAIL;
    for (size_t i = 0; i < count; ++i) {
        if (elements[i].cosType == cosType && devName == elements[i].devName) {
            return COSAPI_Connect(&elements[i], settings, ctx);
        }
    }
    return ENUM_FAIL;
}

// One disk (a SCSI target the test owns) behind USB vendor:product.
class DiskRig {
public:
    DiskRig(scsisim::ScsiTarget& target, uint16_t vendor, uint16_t product, _COSAPI_COSTYPE cosType)
        : device(testbed.AddDevice(scsisim::BulkOnlyDescription(vendor, product, 1, 2))),
          function(device, target),
          m_cosType(cosType) {
        EXPECT_TRUE(testbed.InMockEnvironment());
    }
    ~DiskRig() {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }
    DiskRig(const DiskRig&) = delete;
    DiskRig& operator=(const DiskRig&) = delete;

    uint32_t TryConnect() { return ConnectListed(device.PathName(0), m_cosType, &settings, &ctx); }
    template <class Family>
    Family& Dev() {
        return *static_cast<Family*>(ctx->instance->devAPI());
    }

    usbsim::Testbed testbed;
    usbsim::Device& device;
    scsisim::BulkOnlyFunction function;
    _cosDeviceContext settings = TimeoutsPastAHold();
    _COSAPIContext* ctx = nullptr;

private:
    _COSAPI_COSTYPE m_cosType;
};

}  // namespace disktest
