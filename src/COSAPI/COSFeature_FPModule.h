// Feature flags and customer code of a fingerprint module, derived from its
// 32-bit state word and its serial number. The module's device-management
// class owns one, fills it after connecting and hands it to its exchange
// object; the exchange, device-management, fingerprint and test classes read
// the flags to choose between command variants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSCommon.h"

class COSFeature_FPModule {
public:
    // No customer build.
    static constexpr uint32_t kNoCustomer = 0xFFFF;

    virtual ~COSFeature_FPModule() = default;

    // version: the four bytes of the state word; info: the last 16 bytes of
    // the serial number. Only ever adds flags; the customer code is
    // overwritten by each customer rule that runs.
    virtual uint32_t setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* version, size_t versionLength,
                                 const uint8_t* info, size_t infoLength);

    uint32_t setW5Features(const uint8_t* version, size_t versionLength, const uint8_t* info, size_t infoLength);
    uint32_t setW5Customers(_COSAPI_COSTYPE cosType, const uint8_t* version, size_t versionLength,
                            const uint8_t* info, size_t infoLength);
    uint32_t setDulkFeatures(const uint8_t* version, size_t versionLength, const uint8_t* info, size_t infoLength);
    uint32_t setDulkCustomers(_COSAPI_COSTYPE cosType, const uint8_t* version, size_t versionLength,
                              const uint8_t* info, size_t infoLength);
    uint32_t setJUPFeatures(const uint8_t* version, size_t versionLength, const uint8_t* info, size_t infoLength);
    // 0 for a serial-module COS type, "IN_DATA_INVALID" for any other.
    uint32_t isSerialCOSType(_COSAPI_COSTYPE cosType);

    bool feature1 = false;
    bool feature2 = false;
    bool feature3 = false;
    bool feature4 = false;
    bool feature5 = false;
    // Once set, the customer rules are skipped and the module reports its own
    // product identifier.
    bool feature6 = false;
    bool feature7 = false;
    uint32_t customerCode = kNoCustomer;
    bool feature8 = false;
    bool feature9 = false;
    bool feature10 = false;
    bool feature11 = false;

private:
    void setFirst(int count);
};
