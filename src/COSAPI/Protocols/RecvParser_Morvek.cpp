/*
 * Translates a disk answer through one of two tables. The status byte picks the table: 0F sends
 * the state byte to the state table, and any other status is looked up itself while the state is
 * ignored.
 */
#include "Protocols/RecvParser_Morvek.h"

#include "COSCommon.h"
#include "Protocols/ByteCodeTable.h"

namespace {

// The one status whose meaning depends on the state byte.
constexpr uint8_t kStatusByState = 0x0F;

// Rows with the same result stand together rather than in byte order. 0F has no row here because
// it is handled before this table is consulted.
constexpr ByteCodeRow kStatusRows[] = {
    {0x00, OK},
    {0x01, DEV_FP_COMMON_ERROR},
    {0x02, DEV_OP_CANCEL},
    {0x03, DEV_FP_NO_FINGER},
    {0x27, DEV_FP_NO_FINGER},
    {0x05, DEV_FP_NOT_FULL_FINGER},
    {0x28, DEV_FP_NOT_FULL_FINGER},
    {0x06, DEV_FP_NO_FINGER_FEATURE},
    {0x20, DEV_FP_NO_FINGER_FEATURE},
    {0x07, DEV_FP_BAD_IMAGE},
    {0x08, DEV_STORAGE_FULL},
    {0x0A, DEV_SENSOR_ERROR},
    {0x0B, IN_DATA_INVALID},
    {0x0C, DEV_STORAGE_ERROR},
    {0x0D, DEV_PIN_VERIFY_FAIL},
    {0x0E, COMMAND_INVALID},
    {0x19, DEV_FP_REDUNDANT},
    {0x21, DEV_FP_GOOD_FINGER},
    {0x25, DEV_WAITING},
};

constexpr ByteCodeRow kStateRows[] = {
    {0x81, DEV_NEED_PIN},
    {0x83, DEV_NEED_PIN},
    {0xD0, DEV_NEED_PIN},
    {0xD3, DEV_PIN_LOCKED},
    {0xD4, DEV_PIN_LOCKED},
};

}  // namespace

uint32_t RecvParser_Morvek::receiveData2COSRet(uint8_t state, uint8_t status) {
    // Status 0F with state D3 gives DEV_PIN_LOCKED; with state 00, which has no row, it gives
    // DEV_STATE_INVALID.
    if (status == kStatusByState) return ByteCodeTable_Lookup(kStateRows, state, DEV_STATE_INVALID);
    return ByteCodeTable_Lookup(kStatusRows, status, DEV_RUN_COMMAND_FAIL);
}
