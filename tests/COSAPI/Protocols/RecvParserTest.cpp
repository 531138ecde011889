// The receive parsers' tables, row by row.
#include <gtest/gtest.h>

#include <cstdint>

#include "COSCommon.h"
#include "Protocols/RecvParser_LockModule.h"
#include "Protocols/RecvParser_Morvek.h"
#include "Protocols/RecvParser_SKF.h"
#include "Protocols/RecvParser_SModule.h"
#include "Protocols/RecvParser_Simplest.h"

namespace {

// Pins how five receive parsers turn a device's raw answer byte or status word into a COSAPI
// return code. All but the last test hold a local table of inputs and expected codes and loop over
// it, calling one parser's static function directly, so no framer or earlier test has to run
// first. The tables mix mapped values with neighbours that must fall to the parser's default, so a
// case made too wide or too narrow shows up as a failing row. The last test puts the same bytes
// through two parsers.
struct ByteRow {
    uint8_t in;
    uint32_t code;
};

// The key's parser takes the whole 16-bit status word, SW1 in the high byte and SW2 in the low
// one, because the same SW2 means different things under different SW1 values.
struct WordRow {
    uint16_t sw;
    uint32_t code;
};

TEST(RecvParser, SkfStatusWords) {
    // The default depends on SW1. 0x9001 is UNKOWN although 0x9000 is OK, but 0x6986 falls to
    // COMMAND_INVALID with the bare 0x6900, and 0x6A8D falls to IN_DATA_INVALID with 0x6A00. For
    // 63xx the low byte makes no difference in these rows: 0x6300 and 0x63C2 both give
    // DEV_PIN_VERIFY_FAIL. 0x6A94 shares its code with 0x6A91, so a caller can't tell those two
    // apart.
    const WordRow rows[] = {
        {0x9000, OK}, {0x9001, UNKOWN}, {0x90FF, UNKOWN},
        {0x6300, DEV_PIN_VERIFY_FAIL}, {0x63C2, DEV_PIN_VERIFY_FAIL},
        {0x6400, DEV_STORAGE_ERROR}, {0x6581, DEV_STORAGE_ERROR},
        {0x6700, DATA_LEN_ERROR}, {0x6812, COMMAND_INVALID},
        {0x6981, DEV_STRUCT_INVALID}, {0x6982, DEV_NEED_PIN}, {0x6983, DEV_PIN_LOCKED},
        {0x6984, DEV_DATA_NOT_FOUND}, {0x6985, DEV_STATE_INVALID}, {0x6988, DEV_SW_6988},
        {0x698A, DEV_SW_698A}, {0x6900, COMMAND_INVALID}, {0x6986, COMMAND_INVALID}, {0x6987, COMMAND_INVALID},
        {0x6A81, NOT_SUPPORTED}, {0x6A82, FILE_NOT_FOUND}, {0x6A93, FILE_NOT_FOUND},
        {0x6A83, DEV_DATA_NOT_FOUND}, {0x6A88, DEV_DATA_NOT_FOUND}, {0x6A84, DEV_STORAGE_FULL},
        {0x6A85, DATA_LEN_ERROR}, {0x6A87, DATA_LEN_ERROR}, {0x6A86, DEV_P1P2_INVALID},
        {0x6A89, DEV_SW_6A89}, {0x6A8A, DEV_SW_6A8A}, {0x6A8B, DEV_SW_6A8B}, {0x6A8C, DEV_SW_6A8C},
        {0x6A90, DEV_SW_6A90}, {0x6A91, DEV_SW_6A91}, {0x6A94, DEV_SW_6A91}, {0x6A92, FILE_EXISTS},
        {0x6A95, DEV_SW_6A95}, {0x6A96, DEV_SW_6A96}, {0x6A97, DEV_SW_6A97}, {0x6A98, DEV_SW_6A98},
        {0x6A99, DEV_SW_6A99}, {0x6A9A, DEV_SW_6A9A}, {0x6A9B, DEV_SW_6A9B}, {0x6A9C, DEV_SW_6A9C},
        {0x6A9D, DEV_SW_6A9D}, {0x6A9E, DEV_SW_6A9E}, {0x6A9F, DEV_SW_6A9F},
        {0x6A00, IN_DATA_INVALID}, {0x6A80, IN_DATA_INVALID}, {0x6A8D, IN_DATA_INVALID},
        {0x6A8F, IN_DATA_INVALID}, {0x6AA0, IN_DATA_INVALID}, {0x6AFF, IN_DATA_INVALID},
        {0x6B00, DEV_SW_6B00}, {0x6B01, DEV_SW_6B01}, {0x6B05, DEV_P1P2_INVALID},
        {0x6C10, DEV_LE_INVALID}, {0x6D00, COMMAND_INVALID},
        {0x6E01, DEV_SW_6E01}, {0x6E02, DEV_SW_6E02}, {0x6E00, COMMAND_INVALID},
        {0x6FE4, DEV_FP_GOOD_FINGER}, {0x6FD1, OK}, {0x6F77, UNKOWN},
        {0x6110, UNKOWN}, {0x6200, UNKOWN}, {0x6600, UNKOWN}, {0x0000, UNKOWN}, {0xFFFF, UNKOWN},
    };
    for (const WordRow& row : rows) {
        // EXPECT lets the loop go on after a mismatch, so one run reports each wrong row, and the
        // hex word in the message tells which one it was.
        EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(row.sw), row.code) << std::hex << row.sw;
    }
}

TEST(RecvParser, SkfFingerprintStates) {
    // Zero is not success here: state 0x00 gives DEV_BUSY, and only 0xD1, 0xE1 and 0xF1 give OK.
    // Equal low digits don't promise equal codes, since 0xE2 and 0xF2 are common errors while 0xD2
    // is a bad image. 0xD3 to 0xD5 must stay UNKOWN.
    const ByteRow rows[] = {
        {0x00, DEV_BUSY}, {0x03, DEV_STATE_INVALID}, {0x05, DEV_DATA_NOT_FOUND},
        {0x08, DEV_STORAGE_ERROR}, {0xE9, DEV_STORAGE_ERROR}, {0xF6, DEV_STORAGE_ERROR},
        {0x09, DEV_FP_COMMON_ERROR}, {0xE2, DEV_FP_COMMON_ERROR}, {0xF2, DEV_FP_COMMON_ERROR},
        {0xD0, DEV_WAITING}, {0xE0, DEV_WAITING}, {0xF0, DEV_WAITING},
        {0xD1, OK}, {0xE1, OK}, {0xF1, OK},
        {0xD2, DEV_FP_BAD_IMAGE}, {0xE6, DEV_FP_BAD_IMAGE}, {0xD6, DEV_FP_WAIT_FINGEROFF},
        {0xE3, DEV_OP_CANCEL}, {0xF3, DEV_OP_CANCEL}, {0xE4, DEV_FP_GOOD_FINGER}, {0xE5, DEV_FP_REDUNDANT},
        {0xE7, DEV_FP_NO_FINGER}, {0xF4, DEV_FP_NO_FINGER}, {0xE8, DEV_FP_NOT_FULL_FINGER},
        {0xF5, DEV_FP_NOT_FULL_FINGER}, {0xEA, DEV_TIMEOUT}, {0xF7, DEV_TIMEOUT},
        {0xF8, DEV_FP_VERIFY_OK_WITHOUT_AUTH},
        {0x01, UNKOWN}, {0xD3, UNKOWN}, {0xD4, UNKOWN}, {0xD5, UNKOWN}, {0xEB, UNKOWN}, {0xF9, UNKOWN},
        {0xFF, UNKOWN},
    };
    for (const ByteRow& row : rows) {
        // The cast to int matters for the message: a uint8_t would be streamed as a character, not
        // as a hex number.
        EXPECT_EQ(RecvParser_SKF::fpState2COSRet(row.in), row.code) << std::hex << int(row.in);
        // A 6Fxx status word carries the same state in SW2.
        EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(0x6F00 | row.in)), row.code);
    }
}

TEST(RecvParser, ModuleStatusBytes) {
    // In contrast to the key's states, 0x00 is OK here and 0xD3 to 0xD5 have codes of their own.
    // 0xF8 is UNKOWN, though the key's table gives it a success without authentication, so the two
    // switches can't be merged.
    const ByteRow rows[] = {
        {0x00, OK}, {0xD1, OK}, {0xE1, OK}, {0xF1, OK},
        {0xD0, DEV_WAITING}, {0xE0, DEV_WAITING}, {0xF0, DEV_WAITING},
        {0xD2, DEV_FP_COMMON_ERROR}, {0xE2, DEV_FP_COMMON_ERROR}, {0xF2, DEV_FP_COMMON_ERROR},
        {0xD3, DEV_OP_CANCEL}, {0xE3, DEV_OP_CANCEL}, {0xF3, DEV_OP_CANCEL},
        {0xD4, DEV_FP_NO_FINGER}, {0xE7, DEV_FP_NO_FINGER}, {0xF4, DEV_FP_NO_FINGER},
        {0xD5, DEV_FP_NOT_FULL_FINGER}, {0xE8, DEV_FP_NOT_FULL_FINGER}, {0xF5, DEV_FP_NOT_FULL_FINGER},
        {0xD6, DEV_FP_WAIT_FINGEROFF}, {0xEB, DEV_FP_WAIT_FINGEROFF},
        {0xE4, DEV_FP_GOOD_FINGER}, {0xE5, DEV_FP_REDUNDANT}, {0xE6, DEV_FP_BAD_IMAGE},
        {0xE9, DEV_STORAGE_ERROR}, {0xF6, DEV_STORAGE_ERROR}, {0xEA, DEV_TIMEOUT}, {0xF7, DEV_TIMEOUT},
        {0xEC, DEV_FP_MULTI_FINGER}, {0xFA, DEV_STATE_INVALID}, {0xFB, DEV_STATE_INVALID},
        {0xFC, COMMAND_INVALID}, {0xFF, DEV_FP_RETRY},
        {0x01, UNKOWN}, {0xD7, UNKOWN}, {0xED, UNKOWN}, {0xF8, UNKOWN}, {0xF9, UNKOWN}, {0xFD, UNKOWN},
        {0xFE, UNKOWN},
    };
    for (const ByteRow& row : rows) {
        EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(row.in), row.code) << std::hex << int(row.in);
    }
}

TEST(RecvParser, DiskSectorStatusAndState) {
    // The disk's answer needs two inputs, because one status value gets its meaning from the state
    // byte.
    struct Row {
        uint8_t state;
        uint8_t status;
        uint32_t code;
    };
    // Only status 0x0F is split by state: 0x83 gives DEV_NEED_PIN, 0xD3 gives DEV_PIN_LOCKED and
    // 0x82 gives DEV_STATE_INVALID. The same state 0x83 leaves status 0x00 at OK and 0x04 at
    // DEV_RUN_COMMAND_FAIL. A status without a mapping, such as 0xFF, also ends in
    // DEV_RUN_COMMAND_FAIL and not in UNKOWN.
    const Row rows[] = {
        {0x00, 0x00, OK}, {0x83, 0x00, OK}, {0x00, 0x01, DEV_FP_COMMON_ERROR}, {0x00, 0x02, DEV_OP_CANCEL},
        {0x00, 0x03, DEV_FP_NO_FINGER}, {0x00, 0x27, DEV_FP_NO_FINGER},
        {0x00, 0x05, DEV_FP_NOT_FULL_FINGER}, {0x00, 0x28, DEV_FP_NOT_FULL_FINGER},
        {0x00, 0x06, DEV_FP_NO_FINGER_FEATURE}, {0x00, 0x20, DEV_FP_NO_FINGER_FEATURE},
        {0x00, 0x07, DEV_FP_BAD_IMAGE}, {0x00, 0x08, DEV_STORAGE_FULL}, {0x00, 0x0A, DEV_SENSOR_ERROR},
        {0x00, 0x0B, IN_DATA_INVALID}, {0x00, 0x0C, DEV_STORAGE_ERROR}, {0x00, 0x0D, DEV_PIN_VERIFY_FAIL},
        {0x00, 0x0E, COMMAND_INVALID},
        {0x81, 0x0F, DEV_NEED_PIN}, {0x83, 0x0F, DEV_NEED_PIN}, {0xD0, 0x0F, DEV_NEED_PIN},
        {0xD3, 0x0F, DEV_PIN_LOCKED}, {0xD4, 0x0F, DEV_PIN_LOCKED},
        {0x82, 0x0F, DEV_STATE_INVALID}, {0x00, 0x0F, DEV_STATE_INVALID},
        {0x00, 0x19, DEV_FP_REDUNDANT}, {0x00, 0x21, DEV_FP_GOOD_FINGER}, {0x00, 0x25, DEV_WAITING},
        {0x00, 0x04, DEV_RUN_COMMAND_FAIL}, {0x83, 0x04, DEV_RUN_COMMAND_FAIL},
        {0x00, 0x09, DEV_RUN_COMMAND_FAIL}, {0x00, 0xFF, DEV_RUN_COMMAND_FAIL},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RecvParser_Morvek::receiveData2COSRet(row.state, row.status), row.code)
            << std::hex << int(row.state) << "/" << int(row.status);
    }
}

TEST(RecvParser, LockModuleCodes) {
    // Gaps between mapped codes must stay gaps: 0x11 and 0x18 are storage errors, yet 0x12 between
    // them is UNKOWN.
    const ByteRow rows[] = {
        {0x00, OK}, {0x01, COMMUNICATE_FAIL}, {0x04, DEV_FP_BAD_IMAGE}, {0x05, DEV_FP_BAD_IMAGE},
        {0x06, DEV_FP_BAD_IMAGE}, {0x07, DEV_FP_NO_FINGER_FEATURE}, {0x10, DEV_STORAGE_ERROR},
        {0x11, DEV_STORAGE_ERROR}, {0x18, DEV_STORAGE_ERROR}, {0x26, DEV_TIMEOUT},
        {0x33, DEV_FP_NOT_FULL_FINGER}, {0x02, UNKOWN}, {0x03, UNKOWN}, {0x12, UNKOWN}, {0xFF, UNKOWN},
    };
    for (const ByteRow& row : rows) {
        EXPECT_EQ(RecvParser_LockModule::receiveData2COSRet(row.in), row.code) << std::hex << int(row.in);
    }
}

TEST(RecvParser, SimplestStatus) {
    const ByteRow rows[] = {
        {0x00, OK}, {0x01, DEV_RUN_COMMAND_FAIL}, {0x02, DEV_TIMEOUT}, {0x03, UNKOWN}, {0xFF, UNKOWN},
    };
    for (const ByteRow& row : rows) {
        EXPECT_EQ(RecvParser_Simplest::receiveData2COSRet(row.in), row.code) << std::hex << int(row.in);
    }
}

// The key and module tables stay distinct where the devices differ.
TEST(RecvParser, KeyAndModuleTablesDiffer) {
    // One byte, two meanings: a reply given to the wrong parser would report a different
    // fingerprint fault.
    EXPECT_EQ(RecvParser_SKF::fpState2COSRet(0xD2), DEV_FP_BAD_IMAGE);
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(0xD2), DEV_FP_COMMON_ERROR);
    // Mixing up the parsers is worse for zero, as a busy key would then be taken for a finished
    // operation.
    EXPECT_EQ(RecvParser_SKF::fpState2COSRet(0x00), DEV_BUSY);
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(0x00), OK);
}

}  // namespace
