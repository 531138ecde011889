/*
 * Turns a module's state word and serial number into feature flags and a customer code. The low
 * nibble of the first state byte selects the family, whose rules raise flags from the version
 * number in bytes 2 and 3. For the W5 and Dulk families a second pass then chooses the customer
 * code, but only while feature6 is clear. Nothing here clears a flag, so a repeated call on one
 * object builds on the earlier result, and a feature6 left from before also suppresses the
 * customer pass.
 */
#include "COSFeature_FPModule.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr size_t kVersionLength = 4;
constexpr size_t kInfoLength = 16;
// The product digit character within the serial number's last 16 bytes.
constexpr size_t kProductDigitOffset = 6;

constexpr _COSAPI_COSTYPE kSerialModuleCOSTypes[] = {18, 20, 32, 34, 52};

// Family nibbles of the state word's first byte.
constexpr uint8_t kFamilyW5 = 1;
constexpr uint8_t kFamilyDulkFirst = 2;
constexpr uint8_t kFamilyDulkLast = 4;
constexpr uint8_t kFamilyJUP = 5;

// The 16-bit big-endian version number in state-word bytes 2 and 3.
uint16_t versionNumber(const uint8_t* version) {
    // Both bytes widen to int before the shift, so no bits are lost: 0x01 and 0x0A give 266.
    return static_cast<uint16_t>(version[2] << 8 | version[3]);
}

struct W5Customer {
    char digit;
    uint32_t code;
};

// Product digit "1" depends on the COS type and is handled apart.
constexpr W5Customer kW5Customers[] = {{'0', 0}, {'2', 3}, {'3', 2}, {'4', 4}};
constexpr uint32_t kW5SerialDigit1Customer = 1;
constexpr _COSAPI_COSTYPE kW5Digit1COSType = 51;
constexpr uint32_t kW5Digit1COSTypeCustomer = 14;

struct DulkCustomer {
    _COSAPI_COSTYPE cosType;
    uint32_t code;
};

// Tested in this order, before the serial-module rules.
constexpr DulkCustomer kDulkCustomers[] = {
    {33, 12}, {24, 5}, {53, 4}, {61, 4}, {63, 4}, {66, 16}, {150, 16}, {151, 16}, {75, 32},
};

}  // namespace

void COSFeature_FPModule::setFirst(int count) {
    // The table ends at feature4, so count must not exceed 4; a larger one would read past it.
    bool* flags[] = {&feature1, &feature2, &feature3, &feature4};
    for (int i = 0; i < count; ++i) {
        *flags[i] = true;
    }
}

uint32_t COSFeature_FPModule::setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* version, size_t versionLength,
                                          const uint8_t* info, size_t infoLength) {
    if (versionLength == 0 || version == nullptr) {
        return ARGUMENTBAD;
    }
    // The high nibble is ignored: 0x31 and 0x01 both select W5.
    const uint8_t family = version[0] & 0x0F;
    if (family == kFamilyW5) {
        uint32_t rc = setW5Features(version, versionLength, info, infoLength);
        if (rc != OK || feature6) {
            return rc;
        }
        return setW5Customers(cosType, version, versionLength, info, infoLength);
    }
    if (family >= kFamilyDulkFirst && family <= kFamilyDulkLast) {
        uint32_t rc = setDulkFeatures(version, versionLength, info, infoLength);
        if (rc != OK || feature6) {
            return rc;
        }
        return setDulkCustomers(cosType, version, versionLength, info, infoLength);
    }
    if (family == kFamilyJUP) {
        return setJUPFeatures(version, versionLength, info, infoLength);
    }
    // An unlisted family still succeeds, leaving the flags and the customer code as they were.
    return OK;
}

uint32_t COSFeature_FPModule::setW5Features(const uint8_t* version, size_t versionLength, const uint8_t* info,
                                            size_t infoLength) {
    if (versionLength < kVersionLength || version == nullptr || infoLength < kInfoLength || info == nullptr) {
        return ARGUMENTBAD;
    }
    const uint16_t v = versionNumber(version);
    const char digit = static_cast<char>(info[kProductDigitOffset]);

    // For digits 0 to 3, version 1 raises nothing, versions 2 to 7 raise features 1 to 3, and
    // version 8 onwards adds feature4 and goes on to the shared thresholds below.
    if (digit >= '0' && digit <= '3') {
        if (v > 1) {
            setFirst(3);
        }
        if (v <= 7) {
            return OK;
        }
        feature4 = true;
    } else if (digit == '4') {
        // Digit 4 gains feature6 from version 10, earlier than the shared threshold of 12, so its
        // row in the customer table matters only up to version 9.
        if (v > 1) {
            setFirst(3);
        }
        if (v > 7) {
            feature4 = true;
        }
        if (v <= 9) {
            return OK;
        }
        feature6 = true;
    } else {
        // Other digits get the first four flags whatever the version, even 0.
        setFirst(4);
    }

    // Version 12 or 13 adds only feature6 here; version 14 adds features 7 to 11 as well.
    if (v > 11) {
        feature6 = true;
    }
    if (v > 13) {
        feature7 = true;
        feature8 = true;
        feature9 = true;
        feature10 = true;
        feature11 = true;
    }
    return OK;
}

uint32_t COSFeature_FPModule::setW5Customers(_COSAPI_COSTYPE cosType, const uint8_t*, size_t, const uint8_t* info,
                                             size_t infoLength) {
    if (info == nullptr || infoLength < kInfoLength) {
        return ARGUMENTBAD;
    }
    const char digit = static_cast<char>(info[kProductDigitOffset]);
    // With digit 1, COS type 18 gives code 1, COS type 51 gives 14, and one in neither group gives
    // kNoCustomer.
    if (digit == '1') {
        if (isSerialCOSType(cosType) == OK) {
            customerCode = kW5SerialDigit1Customer;
        } else if (cosType == kW5Digit1COSType) {
            customerCode = kW5Digit1COSTypeCustomer;
        } else {
            customerCode = kNoCustomer;
        }
        return OK;
    }
    // Resetting first means a digit without a row, such as 7, does not keep the code of an earlier
    // call.
    customerCode = kNoCustomer;
    for (const W5Customer& row : kW5Customers) {
        if (row.digit == digit) {
            customerCode = row.code;
        }
    }
    return OK;
}

uint32_t COSFeature_FPModule::setDulkFeatures(const uint8_t* version, size_t versionLength, const uint8_t*,
                                              size_t) {
    if (versionLength < kVersionLength || version == nullptr) {
        return ARGUMENTBAD;
    }
    const uint16_t v = versionNumber(version);
    // Version 1 raises nothing, 2 raises features 1 to 3, 7 adds feature4, and 11 adds feature6,
    // which makes the caller skip the customer rules.
    if (v <= 1) {
        return OK;
    }
    setFirst(3);
    if (v > 6) {
        feature4 = true;
    }
    if (v > 10) {
        feature6 = true;
    }
    return OK;
}

uint32_t COSFeature_FPModule::setDulkCustomers(_COSAPI_COSTYPE cosType, const uint8_t* version, size_t versionLength,
                                               const uint8_t*, size_t) {
    if (version == nullptr || versionLength < kVersionLength) {
        return ARGUMENTBAD;
    }
    // A matching row returns before the state word is looked at, so COS type 24 gives code 5 in
    // each Dulk family.
    for (const DulkCustomer& row : kDulkCustomers) {
        if (row.cosType == cosType) {
            customerCode = row.code;
            return OK;
        }
    }
    customerCode = kNoCustomer;
    if (isSerialCOSType(cosType) != OK) {
        return OK;
    }
    // Only family 2 also depends on byte 1: 0 or 2 gives 13, 3 gives 4, and another value such as
    // 1 keeps kNoCustomer.
    switch (version[0] & 0x0F) {
        case 3:
            customerCode = 5;
            break;
        case 4:
            customerCode = 6;
            break;
        case 2:
            if (version[1] == 0 || version[1] == 2) {
                customerCode = 13;
            } else if (version[1] == 3) {
                customerCode = 4;
            }
            break;
        default:
            break;
    }
    return OK;
}

uint32_t COSFeature_FPModule::setJUPFeatures(const uint8_t* version, size_t versionLength, const uint8_t*, size_t) {
    if (versionLength < kVersionLength || version == nullptr) {
        return ARGUMENTBAD;
    }
    // The flags do not depend on the version number, though the length check still demands all
    // four bytes.
    setFirst(4);
    feature6 = true;
    return OK;
}

// The result is a return code, so callers must compare it with OK; used as a truth value it would
// read inverted, since OK is 0.
uint32_t COSFeature_FPModule::isSerialCOSType(_COSAPI_COSTYPE cosType) {
    const bool serial =
        std::find(std::begin(kSerialModuleCOSTypes), std::end(kSerialModuleCOSTypes), cosType) !=
        std::end(kSerialModuleCOSTypes);
    return serial ? OK : IN_DATA_INVALID;
}
