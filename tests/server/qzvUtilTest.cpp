// The names of failed bus replies: the library's names plus FILE_EXISTS.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "qzv_util.h"

namespace {

// Pins the text that the lookup returns for result codes, using this map as the expected answer.
// One test walks the whole failure range and takes a code missing from the map to mean the
// fallback text; the other probes values outside that range. A name added to the lookup within the
// range therefore needs a row here too, or the walk fails. Names are compared letter by letter, so
// spellings must match exactly.
const std::map<uint32_t, std::string> kNames = {
    {0x00000000, "OK"},
    {0x80000001, "UNKOWN"},
    {0x80000002, "ARGUMENTBAD"},
    {0x80000003, "COMMUNICATE_FAIL"},
    {0x80000004, "PERMISSION_INVALID"},
    {0x80000005, "FILE_NOT_FOUND"},
    {0x80000006, "3RD_LIB_LOAD_FAIL"},
    {0x80000007, "3RD_LIB_INIT_FAIL"},
    {0x80000008, "BUFFER_TOO_SMALL"},
    {0x80000009, "HOST_MEMORY"},
    {0x8000000A, "CONNECT_FAIL"},
    {0x8000000B, "MUTEX_ERROR"},
    {0x8000000C, "NOT_SUPPORTED"},
    {0x8000000D, "COMMAND_INVALID"},
    {0x8000000E, "IN_DATA_INVALID"},
    {0x8000000F, "RECEIVE_DATA_INVALID"},
    {0x80000010, "REGISTER_FAIL"},
    {0x80000011, "ENUM_FAIL"},
    {0x80000012, "DEVNAME_TOO_LONG"},
    {0x80000013, "DEVNAME_PARSE_FAIL"},
    {0x80000014, "DEVTYPE_INVALID"},
    {0x80000015, "DEVDATA_BUFFER_TOO_SMALL"},
    {0x80000016, "COSTYPE_UNSUPPORT"},
    {0x80000017, "DISK_FORMAT_FAIL"},
    {0x80000018, "FUNC_NOT_IMPLEMENT"},
    {0x80000019, "CRYPTO_FAIL"},
    {0x8000001A, "DEV_TIMEOUT"},
    {0x8000001B, "DEV_WAITING"},
    {0x8000001C, "DEV_BUSY"},
    {0x8000001D, "DEV_FUNC_INVALID"},
    {0x8000001E, "DEV_FP_COMMON_ERROR"},
    {0x8000001F, "DEV_FP_NO_FINGER"},
    {0x80000020, "DEV_FP_NOT_FULL_FINGER"},
    {0x80000021, "DEV_FP_NO_FINGER_FEATURE"},
    {0x80000022, "DEV_FP_BAD_IMAGE"},
    {0x80000023, "DEV_FP_REDUNDANT"},
    {0x80000024, "DEV_FP_GOOD_FINGER"},
    {0x80000025, "DEV_STORAGE_FULL"},
    {0x80000026, "DEV_SENSOR_ERROR"},
    {0x80000027, "DEV_STORAGE_ERROR"},
    {0x80000028, "DEV_PIN_VERIFY_FAIL"},
    {0x80000029, "DEV_OP_CANCEL"},
    {0x8000002A, "DEV_NEED_PIN"},
    {0x8000002B, "DEV_PIN_LOCKED"},
    {0x8000002C, "DEV_STATE_INVALID"},
    {0x8000002D, "DEV_RUN_COMMAND_FAIL"},
    {0x8000002E, "DEV_AUTH_FAIL"},
    {0x8000002F, "DEV_PIN_CONFIRM_FAIL"},
    {0x80000030, "DEV_CHECKDATA_FAIL"},
    {0x80000031, "DEV_DEV_OPERATING"},
    {0x80000032, "DEV_PIN_UNINIT"},
    {0x80000033, "DEV_ALREADY_AVAILABLE"},
    {0x80000034, "DEV_DATA_NOT_FOUND"},
    {0x80000035, "DATA_LEN_ERROR"},
    {0x80000036, "BASEAPI_INVALID"},
    {0x80000037, "DEV_TYPE_UNSUPPORT"},
    {0x80000038, "CMD_COMPOSER_INVALID"},
    {0x80000039, "DEV_STRUCT_INVALID"},
    {0x8000003A, "DEV_P1P2_INVALID"},
    {0x8000003B, "DEV_LE_INVALID"},
    {0x80000044, "FILE_EXISTS"},
    {0x80000055, "DEV_FP_WAIT_FINGEROFF"},
    {0x8000005E, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
    {0x8000005F, "DEV_FP_SIMILAR"},
    {0x80000060, "DEV_FP_MULTI_FINGER"},
    {0x80000061, "DEV_FP_VERIFY_OK_WITHOUT_AUTH"},
};

TEST(qzvUtilTest, EveryCodeOfTheRangeHasItsName) {
    // Both ends are included, 98 codes in all. The first, 0x80000000, has no row and so expects
    // the fallback.
    for (uint32_t code = 0x80000000; code <= 0x80000061; ++code) {
        auto named = kNames.find(code);
        // Gaps are checked as strictly as names: 0x80000044 expects FILE_EXISTS, while 0x8000003C,
        // just after the run ending at 0x8000003B, expects the fallback.
        const char* expected = named != kNames.end() ? named->second.c_str() : "unknown error type";
        EXPECT_STREQ(QZV_Util_GetCOSAPIRetString(code), expected) << std::hex << code;
    }
    // Success lies outside the walked range, so it needs its own check.
    EXPECT_STREQ(QZV_Util_GetCOSAPIRetString(0), "OK");
}

TEST(qzvUtilTest, CodesOutsideTheRangeAreUnknown) {
    // 0x80000062 is one past the last named code. The value 1 shares its low byte with 0x80000001,
    // so a lookup that dropped the high bits would answer with a name and fail. The u suffixes
    // give the list a single element type, which the loop needs to deduce it.
    for (uint32_t code : {1u, 0x7FFFFFFFu, 0x80000062u, 0x800000FFu, 0xFFFFFFFFu}) {
        EXPECT_STREQ(QZV_Util_GetCOSAPIRetString(code), "unknown error type") << std::hex << code;
    }
}

}  // namespace
