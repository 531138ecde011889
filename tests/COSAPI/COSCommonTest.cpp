/*
 * Pins how numeric result codes are translated: device and utility codes into library codes, and
 * codes into text. Expected values are spelled out as literals instead of being computed, so a
 * change in numbering shows up as a mismatch against a fixed row. The conversion tests loop over
 * from/to pairs, and the text tests compare strings by content. The tests share no state and can
 * run in any order; the last one also captures standard output to check what the stubs print.
 */
#include "COSCommon.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `from` uses the numbering of the device or utility layer and `to` the library numbering, so the
// same number can mean different errors in the two fields.
struct ConvertRow {
    uint32_t from;
    uint32_t to;
};

// Device and library codes share the 0x8000xxxx range but not the numbering, and no constant
// offset links them: 0x80000004 becomes 0x80000006, while 0x80000016 becomes 0x80000004. Zero
// stays zero, and the rows from 0x80000018 up, like those without the high bit, fall back to
// UNKOWN.
TEST(COSCommon, DeviceIoRetConvertTable) {
    const ConvertRow rows[] = {
        {0, 0},
        {0x80000000, UNKOWN},
        {0x80000001, UNKOWN},
        {0x80000002, ARGUMENTBAD},
        {0x80000003, COMMUNICATE_FAIL},
        {0x80000004, 0x80000006},  // 3RD_LIB_LOAD_FAIL
        {0x80000005, 0x80000007},
        {0x80000006, BUFFER_TOO_SMALL},
        {0x80000007, HOST_MEMORY},
        {0x80000008, CONNECT_FAIL},
        {0x80000009, MUTEX_ERROR},
        {0x8000000A, NOT_SUPPORTED},
        {0x8000000B, COMMAND_INVALID},
        {0x8000000C, RECEIVE_DATA_INVALID},
        {0x8000000D, REGISTER_FAIL},
        {0x8000000E, ENUM_FAIL},
        {0x8000000F, DEVNAME_TOO_LONG},
        {0x80000010, DEVNAME_PARSE_FAIL},
        {0x80000011, DEVTYPE_INVALID},
        {0x80000012, CRYPTO_FAIL},
        {0x80000013, DEV_TIMEOUT},
        {0x80000014, DEV_WAITING},
        {0x80000015, DEV_BUSY},
        {0x80000016, 0x80000004},  // PERMISSION_INVALID moves down
        {0x80000017, DEV_FUNC_INVALID},
        {0x80000018, UNKOWN},
        {0x80000019, UNKOWN},
        {0x8000001A, UNKOWN},
        {5, UNKOWN},
        {0x7FFFFFFF, UNKOWN},
        {0xFFFFFFFF, UNKOWN},
    };
    for (const ConvertRow& row : rows) {
        // The streamed part is printed only on failure; it names the input in hex, because
        // EXPECT_EQ shows the two results in decimal.
        EXPECT_EQ(COSCommon_DeviceIoRetConvert(row.from), row.to) << std::hex << row.from;
    }
}

// Several utility codes collapse into one library code, so the input cannot be recovered from the
// result: 0x80000003, 0x80000004 and 0x80000008 all give MUTEX_ERROR. The rows 0x8000001B and
// 0x8000001C mark the upper edge, where CRYPTO_FAIL gives way to UNKOWN.
TEST(COSCommon, CommUtilRetConvertTable) {
    const ConvertRow rows[] = {
        {0, 0},
        {0x80000000, UNKOWN},
        {0x80000001, UNKOWN},
        {0x80000002, ARGUMENTBAD},
        {0x80000003, MUTEX_ERROR},
        {0x80000004, MUTEX_ERROR},
        {0x80000005, MUTEX_ERROR},
        {0x80000008, MUTEX_ERROR},
        {0x80000009, NOT_SUPPORTED},
        {0x8000000A, HOST_MEMORY},
        {0x8000000B, BUFFER_TOO_SMALL},
        {0x8000000C, CRYPTO_FAIL},
        {0x8000000D, CRYPTO_FAIL},
        {0x8000000E, CRYPTO_FAIL},
        {0x8000000F, MUTEX_ERROR},
        {0x80000012, MUTEX_ERROR},
        {0x80000013, CRYPTO_FAIL},
        {0x8000001B, CRYPTO_FAIL},
        {0x8000001C, UNKOWN},
        {1, UNKOWN},
        {0xFFFFFFFF, UNKOWN},
    };
    for (const ConvertRow& row : rows) {
        EXPECT_EQ(COSCommon_CommUtilRetConvert(row.from), row.to) << std::hex << row.from;
    }
}

// Position in the array decides the expected code: index 0 is 0x80000001 and index 5 is
// 0x80000006. A name inserted or dropped in the middle shifts the code expected for the names
// after it.
TEST(COSCommon, EveryNamedLibraryCodeHasItsText) {
    // Named members are contiguous from 0x80000001 to 0x8000003B.
    const char* const names[] = {
        "UNKOWN", "ARGUMENTBAD", "COMMUNICATE_FAIL", "PERMISSION_INVALID", "FILE_NOT_FOUND",
        "3RD_LIB_LOAD_FAIL", "3RD_LIB_INIT_FAIL", "BUFFER_TOO_SMALL", "HOST_MEMORY",
        "CONNECT_FAIL", "MUTEX_ERROR", "NOT_SUPPORTED", "COMMAND_INVALID", "IN_DATA_INVALID",
        "RECEIVE_DATA_INVALID", "REGISTER_FAIL", "ENUM_FAIL", "DEVNAME_TOO_LONG",
        "DEVNAME_PARSE_FAIL", "DEVTYPE_INVALID", "DEVDATA_BUFFER_TOO_SMALL", "COSTYPE_UNSUPPORT",
        "DISK_FORMAT_FAIL", "FUNC_NOT_IMPLEMENT", "CRYPTO_FAIL", "DEV_TIMEOUT", "DEV_WAITING",
        "DEV_BUSY", "DEV_FUNC_INVALID", "DEV_FP_COMMON_ERROR", "DEV_FP_NO_FINGER",
        "DEV_FP_NOT_FULL_FINGER", "DEV_FP_NO_FINGER_FEATURE", "DEV_FP_BAD_IMAGE",
        "DEV_FP_REDUNDANT", "DEV_FP_GOOD_FINGER", "DEV_STORAGE_FULL", "DEV_SENSOR_ERROR",
        "DEV_STORAGE_ERROR", "DEV_PIN_VERIFY_FAIL", "DEV_OP_CANCEL", "DEV_NEED_PIN",
        "DEV_PIN_LOCKED", "DEV_STATE_INVALID", "DEV_RUN_COMMAND_FAIL", "DEV_AUTH_FAIL",
        "DEV_PIN_CONFIRM_FAIL", "DEV_CHECKDATA_FAIL", "DEV_DEV_OPERATING", "DEV_PIN_UNINIT",
        "DEV_ALREADY_AVAILABLE", "DEV_DATA_NOT_FOUND", "DATA_LEN_ERROR", "BASEAPI_INVALID",
        "DEV_TYPE_UNSUPPORT", "CMD_COMPOSER_INVALID", "DEV_STRUCT_INVALID", "DEV_P1P2_INVALID",
        "DEV_LE_INVALID",
    };
    uint32_t code = 0x80000001;
    for (const char* name : names) {
        EXPECT_STREQ(COSCommon_GetCOSReturnString(code), name) << std::hex << code;
        ++code;
    }
    // Guards the array's length: 59 names starting at 0x80000001 end at 0x8000003B, leaving the
    // counter one past it. Without this check, a name missing from the tail would go unnoticed.
    EXPECT_EQ(code, 0x8000003Cu);
    EXPECT_STREQ(COSCommon_GetCOSReturnString(0), "OK");
}

TEST(COSCommon, LibraryTextsAfterTheStatusWords) {
    const struct {
        uint32_t code;
        const char* text;
    } rows[] = {
        {0x80000055, "DEV_FP_WAIT_FINGEROFF"},
        {0x8000005E, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
        {0x8000005F, "DEV_FP_SIMILAR"},
        {0x80000060, "DEV_FP_MULTI_FINGER"},
        {0x80000061, "DEV_FP_VERIFY_OK_WITHOUT_AUTH"},
        // Members without a text, unassigned values and values outside the set.
        {0x8000003C, "unknown error type"},
        {0x80000044, "unknown error type"},
        {0x80000052, "unknown error type"},
        {0x80000056, "unknown error type"},
        {0x80000057, "unknown error type"},
        {0x8000005D, "unknown error type"},
        {0x80000000, "unknown error type"},
        {0x80000062, "unknown error type"},
        {1, "unknown error type"},
        {0x7FFFFFFF, "unknown error type"},
    };
    // The rows 0x80000000 and 0x80000062 sit just outside the range of codes that have texts. Such
    // codes must yield the fallback string, not a null pointer, which EXPECT_STREQ would report as
    // a mismatch.
    for (const auto& row : rows) {
        EXPECT_STREQ(COSCommon_GetCOSReturnString(row.code), row.text) << std::hex << row.code;
    }
}

// Device texts follow the device numbering: 0x80000004 gives here what the library lookup gives
// for 0x80000006. Having a text does not imply a matching library code, since 0x80000019 has one
// and still converts to UNKOWN.
TEST(COSCommon, DeviceReturnStrings) {
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(0), "OK");
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(0x80000001), "UNKOWN");
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(0x80000004), "3RD_LIB_LOAD_FAIL");
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(0x8000000A), "CALL_NOT_SUPPORTED");
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(0x80000013), "TIMEOUT");
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(0x80000019), "DEV_COMMUNICATE_INTER");
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(0x8000001A), "unknown error type");
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(0x80000000), "unknown error type");
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(3), "unknown error type");
}

TEST(COSCommon, StubsPrintOnlyWithBothTexts) {
    // gtest allows one capture of stdout at a time, so GetCapturedStdout has to close this one
    // before the next begins.
    testing::internal::CaptureStdout();
    EXPECT_EQ(COSCommon_EntryStub("mod", nullptr, 1), ARGUMENTBAD);
    EXPECT_EQ(COSCommon_ExitStub(nullptr, "fn", 1), ARGUMENTBAD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    EXPECT_EQ(COSCommon_EntryStub("mod", "fn", 7), OK);
    EXPECT_EQ(COSCommon_ExitStub("mod", "fn", 9), OK);
    // Both outputs are compared as one string, so the enter call must come before the exit call,
    // and the empty lines around the pair count too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nmod: Enter fn, Line 7\nmod: Exit fn, Line 9\n\n");
}

}  // namespace
