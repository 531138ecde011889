// The tests a loader's device information makes before any command: the
// exchange object, the private block (true for a class without one), the
// record, and every asked bit inside the class's own supported mask.
#pragma once

#include <cstdint>

#include "APIs/DevAPI/DevAPI.h"

inline uint32_t LoaderInfo_Check(DevAPI& api, bool hasExchange, bool hasPrivate, const _COSAPI_DevInfo* info,
                                 uint32_t mask) {
    if (!hasExchange) return BASEAPI_INVALID;
    if (!hasPrivate) return API_PRIVATE_INVALID;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    const uint32_t rc = api.getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    return (mask & ~supported) != 0 ? NOT_SUPPORTED : OK;
}
