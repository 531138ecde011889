/*
 * Carries status codes up from two lower layers into the library's own set, and turns codes into
 * text. Both lower sets use 0 for success and number their failures from 0x80000000, so one number
 * can mean different things: 0x80000013 becomes DEV_TIMEOUT as a transport code but CRYPTO_FAIL as
 * a utility code. A caller must therefore pick the converter of the layer that produced the code.
 * Transport codes index parallel tables, while utility codes are sorted by ranges. The texts are
 * string literals, so callers must not free them.
 */
#include "COSCommon.h"

#include <cstdio>
#include <iterator>

namespace {

// Both text lookups fall back to this, so their callers get a printable string and never a null
// pointer.
constexpr const char* kUnknownText = "unknown error type";

// Library codes with a fixed text. Members without a text (the status-word
// members and a few library-internal ones) are deliberately absent.
struct CodeText {
    uint32_t code;
    const char* text;
};

// Searched from the top, so the order of rows carries no meaning and a new code may go anywhere. A
// code left out is reported with the fallback text.
constexpr CodeText kCOSReturnTexts[] = {
    {OK, "OK"},
    {UNKOWN, "UNKOWN"},
    {ARGUMENTBAD, "ARGUMENTBAD"},
    {COMMUNICATE_FAIL, "COMMUNICATE_FAIL"},
    {PERMISSION_INVALID, "PERMISSION_INVALID"},
    {FILE_NOT_FOUND, "FILE_NOT_FOUND"},
    {THIRD_LIB_LOAD_FAIL, "3RD_LIB_LOAD_FAIL"},
    {THIRD_LIB_INIT_FAIL, "3RD_LIB_INIT_FAIL"},
    {BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
    {HOST_MEMORY, "HOST_MEMORY"},
    {CONNECT_FAIL, "CONNECT_FAIL"},
    {MUTEX_ERROR, "MUTEX_ERROR"},
    {NOT_SUPPORTED, "NOT_SUPPORTED"},
    {COMMAND_INVALID, "COMMAND_INVALID"},
    {IN_DATA_INVALID, "IN_DATA_INVALID"},
    {RECEIVE_DATA_INVALID, "RECEIVE_DATA_INVALID"},
    {REGISTER_FAIL, "REGISTER_FAIL"},
    {ENUM_FAIL, "ENUM_FAIL"},
    {DEVNAME_TOO_LONG, "DEVNAME_TOO_LONG"},
    {DEVNAME_PARSE_FAIL, "DEVNAME_PARSE_FAIL"},
    {DEVTYPE_INVALID, "DEVTYPE_INVALID"},
    {DEVDATA_BUFFER_TOO_SMALL, "DEVDATA_BUFFER_TOO_SMALL"},
    {COSTYPE_UNSUPPORT, "COSTYPE_UNSUPPORT"},
    {DISK_FORMAT_FAIL, "DISK_FORMAT_FAIL"},
    {FUNC_NOT_IMPLEMENT, "FUNC_NOT_IMPLEMENT"},
    {CRYPTO_FAIL, "CRYPTO_FAIL"},
    {DEV_TIMEOUT, "DEV_TIMEOUT"},
    {DEV_WAITING, "DEV_WAITING"},
    {DEV_BUSY, "DEV_BUSY"},
    {DEV_FUNC_INVALID, "DEV_FUNC_INVALID"},
    {DEV_FP_COMMON_ERROR, "DEV_FP_COMMON_ERROR"},
    {DEV_FP_NO_FINGER, "DEV_FP_NO_FINGER"},
    {DEV_FP_NOT_FULL_FINGER, "DEV_FP_NOT_FULL_FINGER"},
    {DEV_FP_NO_FINGER_FEATURE, "DEV_FP_NO_FINGER_FEATURE"},
    {DEV_FP_BAD_IMAGE, "DEV_FP_BAD_IMAGE"},
    {DEV_FP_REDUNDANT, "DEV_FP_REDUNDANT"},
    {DEV_FP_GOOD_FINGER, "DEV_FP_GOOD_FINGER"},
    {DEV_STORAGE_FULL, "DEV_STORAGE_FULL"},
    {DEV_SENSOR_ERROR, "DEV_SENSOR_ERROR"},
    {DEV_STORAGE_ERROR, "DEV_STORAGE_ERROR"},
    {DEV_PIN_VERIFY_FAIL, "DEV_PIN_VERIFY_FAIL"},
    {DEV_OP_CANCEL, "DEV_OP_CANCEL"},
    {DEV_NEED_PIN, "DEV_NEED_PIN"},
    {DEV_PIN_LOCKED, "DEV_PIN_LOCKED"},
    {DEV_STATE_INVALID, "DEV_STATE_INVALID"},
    {DEV_RUN_COMMAND_FAIL, "DEV_RUN_COMMAND_FAIL"},
    {DEV_AUTH_FAIL, "DEV_AUTH_FAIL"},
    {DEV_PIN_CONFIRM_FAIL, "DEV_PIN_CONFIRM_FAIL"},
    {DEV_CHECKDATA_FAIL, "DEV_CHECKDATA_FAIL"},
    {DEV_DEV_OPERATING, "DEV_DEV_OPERATING"},
    {DEV_PIN_UNINIT, "DEV_PIN_UNINIT"},
    {DEV_ALREADY_AVAILABLE, "DEV_ALREADY_AVAILABLE"},
    {DEV_DATA_NOT_FOUND, "DEV_DATA_NOT_FOUND"},
    {DATA_LEN_ERROR, "DATA_LEN_ERROR"},
    {BASEAPI_INVALID, "BASEAPI_INVALID"},
    {DEV_TYPE_UNSUPPORT, "DEV_TYPE_UNSUPPORT"},
    {CMD_COMPOSER_INVALID, "CMD_COMPOSER_INVALID"},
    {DEV_STRUCT_INVALID, "DEV_STRUCT_INVALID"},
    {DEV_P1P2_INVALID, "DEV_P1P2_INVALID"},
    {DEV_LE_INVALID, "DEV_LE_INVALID"},
    {DEV_FP_WAIT_FINGEROFF, "DEV_FP_WAIT_FINGEROFF"},
    {DEV_FP_NOT_FULL_FINGER_ACCEPT, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
    {DEV_FP_SIMILAR, "DEV_FP_SIMILAR"},
    {DEV_FP_MULTI_FINGER, "DEV_FP_MULTI_FINGER"},
    {DEV_FP_VERIFY_OK_WITHOUT_AUTH, "DEV_FP_VERIFY_OK_WITHOUT_AUTH"},
};

// Transport texts, indexed by code - 0x80000000 (index 0 unused).
constexpr const char* kDeviceIoTexts[] = {
    nullptr,
    "UNKOWN",
    "ARGUMENTBAD",
    "COMMUNICATE_FAIL",
    "3RD_LIB_LOAD_FAIL",
    "3RD_LIB_INIT_FAIL",
    "BUFFER_TOO_SMALL",
    "HOST_MEMORY",
    "CONNECT_FAIL",
    "MUTEX_ERROR",
    "CALL_NOT_SUPPORTED",
    "COMMAND_INVALID",
    "RECEIVE_DATA_INVALID",
    "REGISTER_FAIL",
    "ENUM_FAIL",
    "DEVNAME_TOO_LONG",
    "DEVNAME_PARSE_FAIL",
    "DEVTYPE_INVALID",
    "CRYPTO_FAIL",
    "TIMEOUT",
    "DEV_WAITING",
    "DEV_BUSY",
    "PERMISSION_INVALID",
    "DEV_FUNC_INVALID",
    "DEV_COMMAND_FAIL",
    "DEV_COMMUNICATE_INTER",
};

// Library code of each transport code, indexed as kDeviceIoTexts.
constexpr uint32_t kDeviceIoToCOS[] = {
    UNKOWN,               // 0x80000000 belongs to no set
    UNKOWN,
    ARGUMENTBAD,
    COMMUNICATE_FAIL,
    THIRD_LIB_LOAD_FAIL,
    THIRD_LIB_INIT_FAIL,
    BUFFER_TOO_SMALL,
    HOST_MEMORY,
    CONNECT_FAIL,
    MUTEX_ERROR,
    NOT_SUPPORTED,        // CALL_NOT_SUPPORTED
    COMMAND_INVALID,
    RECEIVE_DATA_INVALID,
    REGISTER_FAIL,
    ENUM_FAIL,
    DEVNAME_TOO_LONG,
    DEVNAME_PARSE_FAIL,
    DEVTYPE_INVALID,
    CRYPTO_FAIL,
    DEV_TIMEOUT,          // TIMEOUT
    DEV_WAITING,
    DEV_BUSY,
    PERMISSION_INVALID,
    DEV_FUNC_INVALID,
    UNKOWN,               // DEV_COMMAND_FAIL
    UNKOWN,               // DEV_COMMUNICATE_INTER
};
// Both tables are bounded by their own size and share one index. A transport code added to one
// table alone stops the build here, though two swapped rows would not.
static_assert(std::size(kDeviceIoToCOS) == std::size(kDeviceIoTexts));

constexpr uint32_t kFailureBase = 0x80000000u;

}  // namespace

// The offset from the base is the table index: 0x80000013 gives 19, which holds DEV_TIMEOUT. The
// last entry is 25, so 0x8000001A and above become UNKOWN, as does a nonzero code below the base.
extern "C" uint32_t COSCommon_DeviceIoRetConvert(uint32_t code) {
    if (code == 0) return OK;
    // The lower bound is tested first, so the unsigned subtraction cannot wrap.
    if (code < kFailureBase || code - kFailureBase >= std::size(kDeviceIoToCOS)) return UNKOWN;
    return kDeviceIoToCOS[code - kFailureBase];
}

// Several utility codes fold into one library code, so the original cannot be recovered from the
// result; log it before converting if the detail matters.
extern "C" uint32_t COSCommon_CommUtilRetConvert(uint32_t code) {
    if (code == 0) return OK;
    // The utility set is read in groups: reserved members convert like the
    // named members of their group.
    if (code == 0x80000000u || code == UTIL_UNKNOWN) return UNKOWN;
    if (code == UTIL_ARGUMENTBAD) return ARGUMENTBAD;
    // Both ends of these ranges are inclusive: 0x80000003 and 0x80000008 both give MUTEX_ERROR.
    if (code >= 0x80000003u && code <= 0x80000008u) return MUTEX_ERROR;
    if (code == UTIL_NOT_SUPPORTED) return NOT_SUPPORTED;
    if (code == UTIL_HOST_MEMORY) return HOST_MEMORY;
    if (code == UTIL_BUFFER_TOO_SMALL) return BUFFER_TOO_SMALL;
    if (code >= 0x8000000Cu && code <= 0x8000000Eu) return CRYPTO_FAIL;
    if (code >= 0x8000000Fu && code <= 0x80000012u) return MUTEX_ERROR;
    if (code >= 0x80000013u && code <= 0x8000001Bu) return CRYPTO_FAIL;
    // Reached by nonzero codes below 0x80000000 and by those from 0x8000001C up.
    return UNKOWN;
}

extern "C" const char* COSCommon_GetCOSReturnString(uint32_t code) {
    for (const CodeText& entry : kCOSReturnTexts) {
        if (entry.code == code) return entry.text;
    }
    return kUnknownText;
}

// Expects a transport code that has not yet been converted; a converted library code belongs in
// COSCommon_GetCOSReturnString.
extern "C" const char* COSCommon_GetDeviceReturnString(uint32_t code) {
    if (code == 0) return "OK";
    // The base itself is refused here, unlike in the converter, because entry 0 of the text table
    // is null.
    if (code <= kFailureBase || code - kFailureBase >= std::size(kDeviceIoTexts)) return kUnknownText;
    return kDeviceIoTexts[code - kFailureBase];
}

// Writes to standard output. The null check comes first because printing a null string with %s is
// undefined. The blank line before this message and the one after the exit message set a call's
// trace apart.
extern "C" uint32_t COSCommon_EntryStub(const char* module, const char* function, int line) {
    if (module == nullptr || function == nullptr) return ARGUMENTBAD;
    std::printf("\n%s: Enter %s, Line %d\n", module, function, line);
    return OK;
}

extern "C" uint32_t COSCommon_ExitStub(const char* module, const char* function, int line) {
    if (module == nullptr || function == nullptr) return ARGUMENTBAD;
    std::printf("%s: Exit %s, Line %d\n\n", module, function, line);
    return OK;
}
