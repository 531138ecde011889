/*
 * Translates a status word by walking an ordered table of SW1 values and SW2 ranges. Most rows
 * give the library code directly, while the SW1 6F row hands SW2 on to a second table of
 * fingerprint states. That second lookup is also public, so a bare state byte can be mapped
 * without a status word around it. Both lookups are pure functions over constant tables and fall
 * back to UNKOWN.
 */
#include "Protocols/RecvParser_SKF.h"

#include "COSCommon.h"

namespace {

// One row covers SW2 values lo..hi under one SW1; the first matching row
// wins, so the "any other SW2" rows come after the named ones.
struct SwRow {
    uint8_t sw1;
    // Both bounds are inclusive; a row for a single SW2 value has them equal.
    uint8_t sw2Lo;
    uint8_t sw2Hi;
    uint32_t code;
};

// Marks the row whose SW2 is a fingerprint state byte.
constexpr uint32_t kByFpState = 0xFFFFFFFF;  // no library code has this value

// Each SW1 listed here ends with a 00..FF row that catches its remaining values, so a new specific
// row must go above that one or it is never reached. For example, 9000 matches the first row and
// gives OK, while 9001 falls to the second and gives UNKOWN.
constexpr SwRow kSwRows[] = {
    {0x90, 0x00, 0x00, OK},
    {0x90, 0x00, 0xFF, UNKOWN},
    {0x63, 0x00, 0xFF, DEV_PIN_VERIFY_FAIL},
    {0x64, 0x00, 0xFF, DEV_STORAGE_ERROR},
    {0x65, 0x00, 0xFF, DEV_STORAGE_ERROR},
    {0x67, 0x00, 0xFF, DATA_LEN_ERROR},
    {0x68, 0x00, 0xFF, COMMAND_INVALID},
    {0x69, 0x81, 0x81, DEV_STRUCT_INVALID},
    {0x69, 0x82, 0x82, DEV_NEED_PIN},
    {0x69, 0x83, 0x83, DEV_PIN_LOCKED},
    {0x69, 0x84, 0x84, DEV_DATA_NOT_FOUND},
    {0x69, 0x85, 0x85, DEV_STATE_INVALID},
    {0x69, 0x88, 0x88, DEV_SW_6988},
    {0x69, 0x8A, 0x8A, DEV_SW_698A},
    {0x69, 0x00, 0xFF, COMMAND_INVALID},
    {0x6A, 0x81, 0x81, NOT_SUPPORTED},
    {0x6A, 0x82, 0x82, FILE_NOT_FOUND},
    {0x6A, 0x93, 0x93, FILE_NOT_FOUND},
    {0x6A, 0x83, 0x83, DEV_DATA_NOT_FOUND},
    {0x6A, 0x88, 0x88, DEV_DATA_NOT_FOUND},
    {0x6A, 0x84, 0x84, DEV_STORAGE_FULL},
    {0x6A, 0x85, 0x85, DATA_LEN_ERROR},
    {0x6A, 0x87, 0x87, DATA_LEN_ERROR},
    {0x6A, 0x86, 0x86, DEV_P1P2_INVALID},
    {0x6A, 0x89, 0x89, DEV_SW_6A89},
    {0x6A, 0x8A, 0x8A, DEV_SW_6A8A},
    {0x6A, 0x8B, 0x8B, DEV_SW_6A8B},
    {0x6A, 0x8C, 0x8C, DEV_SW_6A8C},
    {0x6A, 0x90, 0x90, DEV_SW_6A90},
    {0x6A, 0x91, 0x91, DEV_SW_6A91},
    {0x6A, 0x94, 0x94, DEV_SW_6A91},
    {0x6A, 0x92, 0x92, FILE_EXISTS},
    {0x6A, 0x95, 0x95, DEV_SW_6A95},
    {0x6A, 0x96, 0x96, DEV_SW_6A96},
    {0x6A, 0x97, 0x97, DEV_SW_6A97},
    {0x6A, 0x98, 0x98, DEV_SW_6A98},
    {0x6A, 0x99, 0x99, DEV_SW_6A99},
    {0x6A, 0x9A, 0x9A, DEV_SW_6A9A},
    {0x6A, 0x9B, 0x9B, DEV_SW_6A9B},
    {0x6A, 0x9C, 0x9C, DEV_SW_6A9C},
    {0x6A, 0x9D, 0x9D, DEV_SW_6A9D},
    {0x6A, 0x9E, 0x9E, DEV_SW_6A9E},
    {0x6A, 0x9F, 0x9F, DEV_SW_6A9F},
    {0x6A, 0x00, 0xFF, IN_DATA_INVALID},
    {0x6B, 0x00, 0x00, DEV_SW_6B00},
    {0x6B, 0x01, 0x01, DEV_SW_6B01},
    {0x6B, 0x00, 0xFF, DEV_P1P2_INVALID},
    {0x6C, 0x00, 0xFF, DEV_LE_INVALID},
    {0x6D, 0x00, 0xFF, COMMAND_INVALID},
    {0x6E, 0x01, 0x01, DEV_SW_6E01},
    {0x6E, 0x02, 0x02, DEV_SW_6E02},
    {0x6E, 0x00, 0xFF, COMMAND_INVALID},
    {0x6F, 0x00, 0xFF, kByFpState},
};

// Matched by equality, not by range, so the order of the state rows has no effect while each state
// is listed once.
struct StateRow {
    uint8_t state;
    uint32_t code;
};

// Keys report states in three series, D0-D6, E0-EA and F0-F8, with one
// meaning per position.
constexpr StateRow kFpStateRows[] = {
    {0x00, DEV_BUSY},
    {0x03, DEV_STATE_INVALID},
    {0x05, DEV_DATA_NOT_FOUND},
    {0x08, DEV_STORAGE_ERROR},
    {0xE9, DEV_STORAGE_ERROR},
    {0xF6, DEV_STORAGE_ERROR},
    {0x09, DEV_FP_COMMON_ERROR},
    {0xE2, DEV_FP_COMMON_ERROR},
    {0xF2, DEV_FP_COMMON_ERROR},
    {0xD0, DEV_WAITING},
    {0xE0, DEV_WAITING},
    {0xF0, DEV_WAITING},
    {0xD1, OK},
    {0xE1, OK},
    {0xF1, OK},
    {0xD2, DEV_FP_BAD_IMAGE},
    {0xE6, DEV_FP_BAD_IMAGE},
    {0xD6, DEV_FP_WAIT_FINGEROFF},
    {0xE3, DEV_OP_CANCEL},
    {0xF3, DEV_OP_CANCEL},
    {0xE4, DEV_FP_GOOD_FINGER},
    {0xE5, DEV_FP_REDUNDANT},
    {0xE7, DEV_FP_NO_FINGER},
    {0xF4, DEV_FP_NO_FINGER},
    {0xE8, DEV_FP_NOT_FULL_FINGER},
    {0xF5, DEV_FP_NOT_FULL_FINGER},
    {0xEA, DEV_TIMEOUT},
    {0xF7, DEV_TIMEOUT},
    {0xF8, DEV_FP_VERIFY_OK_WITHOUT_AUTH},
};

}  // namespace

uint32_t RecvParser_SKF::receiveData2COSRet(uint16_t sw) {
    const uint8_t sw1 = static_cast<uint8_t>(sw >> 8);
    // The cast keeps the low byte: 0x6983 splits into SW1 69 and SW2 83, which gives
    // DEV_PIN_LOCKED.
    const uint8_t sw2 = static_cast<uint8_t>(sw);
    for (const SwRow& row : kSwRows) {
        if (row.sw1 == sw1 && sw2 >= row.sw2Lo && sw2 <= row.sw2Hi) {
            // The marker must be replaced here, since it is not a library code. 6F00 becomes
            // DEV_BUSY and 6FD1 becomes OK, so 9000 is not the only word that reports success.
            return row.code == kByFpState ? fpState2COSRet(sw2) : row.code;
        }
    }
    // Reached only when SW1 itself has no row, as in 6100; an unlisted SW2 under a known SW1 has
    // already met its catch-all row.
    return UNKOWN;
}

uint32_t RecvParser_SKF::fpState2COSRet(uint8_t state) {
    for (const StateRow& row : kFpStateRows) {
        if (row.state == state) return row.code;
    }
    // A 6F word with an unlisted state ends here too: 6F01 gives UNKOWN.
    return UNKOWN;
}
