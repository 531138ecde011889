// The library's return codes and their names: every library function returns
// one of these codes (0 for success) as an unsigned 32-bit value.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
enum COSReturnCode : uint32_t {
#else
// C before C23 holds an enumerator in an int; GCC and Clang widen this
// enumeration to unsigned int, as C23 does, so that the codes compare with
// the functions' results without a sign change.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
enum COSReturnCode {
#endif
    OK = 0x00000000,
    UNKOWN = 0x80000001,
    ARGUMENTBAD = 0x80000002,
    COMMUNICATE_FAIL = 0x80000003,
    PERMISSION_INVALID = 0x80000004,
    FILE_NOT_FOUND = 0x80000005,
    THIRD_LIB_LOAD_FAIL = 0x80000006,  // "3RD_LIB_LOAD_FAIL"
    THIRD_LIB_INIT_FAIL = 0x80000007,  // "3RD_LIB_INIT_FAIL"
    BUFFER_TOO_SMALL = 0x80000008,
    HOST_MEMORY = 0x80000009,
    CONNECT_FAIL = 0x8000000A,
    MUTEX_ERROR = 0x8000000B,
    NOT_SUPPORTED = 0x8000000C,
    COMMAND_INVALID = 0x8000000D,
    IN_DATA_INVALID = 0x8000000E,
    RECEIVE_DATA_INVALID = 0x8000000F,
    REGISTER_FAIL = 0x80000010,
    ENUM_FAIL = 0x80000011,
    DEVNAME_TOO_LONG = 0x80000012,
    DEVNAME_PARSE_FAIL = 0x80000013,
    DEVTYPE_INVALID = 0x80000014,
    DEVDATA_BUFFER_TOO_SMALL = 0x80000015,
    COSTYPE_UNSUPPORT = 0x80000016,
    DISK_FORMAT_FAIL = 0x80000017,
    FUNC_NOT_IMPLEMENT = 0x80000018,
    CRYPTO_FAIL = 0x80000019,
    DEV_TIMEOUT = 0x8000001A,
    DEV_WAITING = 0x8000001B,
    DEV_BUSY = 0x8000001C,
    DEV_FUNC_INVALID = 0x8000001D,
    DEV_FP_COMMON_ERROR = 0x8000001E,
    DEV_FP_NO_FINGER = 0x8000001F,
    DEV_FP_NOT_FULL_FINGER = 0x80000020,
    DEV_FP_NO_FINGER_FEATURE = 0x80000021,
    DEV_FP_BAD_IMAGE = 0x80000022,
    DEV_FP_REDUNDANT = 0x80000023,
    DEV_FP_GOOD_FINGER = 0x80000024,
    DEV_STORAGE_FULL = 0x80000025,
    DEV_SENSOR_ERROR = 0x80000026,
    DEV_STORAGE_ERROR = 0x80000027,
    DEV_PIN_VERIFY_FAIL = 0x80000028,
    DEV_OP_CANCEL = 0x80000029,
    DEV_NEED_PIN = 0x8000002A,
    DEV_PIN_LOCKED = 0x8000002B,
    DEV_STATE_INVALID = 0x8000002C,
    DEV_RUN_COMMAND_FAIL = 0x8000002D,
    DEV_AUTH_FAIL = 0x8000002E,
    DEV_PIN_CONFIRM_FAIL = 0x8000002F,
    DEV_CHECKDATA_FAIL = 0x80000030,
    DEV_DEV_OPERATING = 0x80000031,
    DEV_PIN_UNINIT = 0x80000032,
    DEV_ALREADY_AVAILABLE = 0x80000033,
    DEV_DATA_NOT_FOUND = 0x80000034,
    DATA_LEN_ERROR = 0x80000035,
    BASEAPI_INVALID = 0x80000036,
    DEV_TYPE_UNSUPPORT = 0x80000037,
    CMD_COMPOSER_INVALID = 0x80000038,
    DEV_STRUCT_INVALID = 0x80000039,
    DEV_P1P2_INVALID = 0x8000003A,
    DEV_LE_INVALID = 0x8000003B,
    // One member per ISO 7816 status word, given only by the SKF receive parser.
    DEV_SW_6988 = 0x8000003C,
    DEV_SW_698A = 0x8000003D,
    DEV_SW_6A89 = 0x8000003E,
    DEV_SW_6A8A = 0x8000003F,
    DEV_SW_6A8B = 0x80000040,
    DEV_SW_6A8C = 0x80000041,
    DEV_SW_6A90 = 0x80000042,
    DEV_SW_6A91 = 0x80000043,  // also 6A94
    FILE_EXISTS = 0x80000044,  // status word 6A92
    DEV_SW_6A95 = 0x80000045,
    DEV_SW_6A96 = 0x80000046,
    DEV_SW_6A97 = 0x80000047,
    DEV_SW_6A98 = 0x80000048,
    DEV_SW_6A99 = 0x80000049,
    DEV_SW_6A9A = 0x8000004A,
    DEV_SW_6A9B = 0x8000004B,
    DEV_SW_6A9C = 0x8000004C,
    DEV_SW_6A9D = 0x8000004D,
    DEV_SW_6A9E = 0x8000004E,
    DEV_SW_6A9F = 0x8000004F,
    DEV_SW_6B00 = 0x80000050,
    DEV_SW_6B01 = 0x80000051,
    // 0x80000052 is not assigned.
    DEV_SW_6E02 = 0x80000053,
    DEV_SW_6E01 = 0x80000054,
    DEV_FP_WAIT_FINGEROFF = 0x80000055,
    // 0x80000056 is not assigned.
    APDU_CASE_INVALID = 0x80000057,
    CMDSET_UNSUPPORTED = 0x80000058,
    DEV_SECTOR_AGAIN = 0x80000059,
    API_PRIVATE_INVALID = 0x8000005A,
    DISK_ALREADY_LOCKED = 0x8000005B,
    DISK_ALREADY_UNLOCKED = 0x8000005C,
    DEV_FP_RETRY = 0x8000005D,
    DEV_FP_NOT_FULL_FINGER_ACCEPT = 0x8000005E,
    DEV_FP_SIMILAR = 0x8000005F,
    DEV_FP_MULTI_FINGER = 0x80000060,
    DEV_FP_VERIFY_OK_WITHOUT_AUTH = 0x80000061,
};
#ifndef __cplusplus
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
typedef enum COSReturnCode COSReturnCode;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Transport code to library code.
uint32_t COSCommon_DeviceIoRetConvert(uint32_t code);
// Utility code to library code.
uint32_t COSCommon_CommUtilRetConvert(uint32_t code);
// Fixed name of a library code; "unknown error type" for codes without one.
const char* COSCommon_GetCOSReturnString(uint32_t code);
// Fixed name of a transport code; "unknown error type" for codes without one.
const char* COSCommon_GetDeviceReturnString(uint32_t code);
// Trace stubs: print an entry or exit line to standard output.
uint32_t COSCommon_EntryStub(const char* module, const char* function, int line);
uint32_t COSCommon_ExitStub(const char* module, const char* function, int line);

#ifdef __cplusplus
}  // extern "C"
#endif
