// Return codes of the common utilities. They have no texts; callers turn them
// into library codes (COSCommon_CommUtilRetConvert) or transport codes
// (DEVComm_CommUtilRetConvert) where they leave their layer.
#pragma once

#include <cstdint>

enum CommUtilRet : uint32_t {
    UTIL_OK = 0x00000000,
    UTIL_UNKNOWN = 0x80000001,
    UTIL_ARGUMENTBAD = 0x80000002,
    UTIL_MUTEX_INIT_FAIL = 0x80000003,
    UTIL_MUTEX_DESTROY_FAIL = 0x80000004,
    UTIL_MUTEX_UNLOCK_FAIL = 0x80000008,
    UTIL_NOT_SUPPORTED = 0x80000009,
    UTIL_HOST_MEMORY = 0x8000000A,
    UTIL_BUFFER_TOO_SMALL = 0x8000000B,
    UTIL_CRYPTO_INIT_FAIL = 0x8000000C,
    UTIL_CRYPTO_FINAL_FAIL = 0x8000000D,
    UTIL_CRYPTO_FAIL = 0x8000000E,
    UTIL_MUTEX_LOCK_FAIL = 0x80000012,
};
