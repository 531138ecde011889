/*
 * Translates a package's confirmation byte through one constant table, with UNKOWN as the
 * fallback.
 */
#include "Protocols/RecvParser_LockModule.h"

#include "COSCommon.h"
#include "Protocols/ByteCodeTable.h"

namespace {

// Several codes share one result, so the original byte cannot be recovered from it: 04, 05 and 06
// all give DEV_FP_BAD_IMAGE.
constexpr ByteCodeRow kCodeRows[] = {
    {0x00, OK},
    {0x01, COMMUNICATE_FAIL},
    {0x04, DEV_FP_BAD_IMAGE},
    {0x05, DEV_FP_BAD_IMAGE},
    {0x06, DEV_FP_BAD_IMAGE},
    {0x07, DEV_FP_NO_FINGER_FEATURE},
    {0x10, DEV_STORAGE_ERROR},
    {0x11, DEV_STORAGE_ERROR},
    {0x18, DEV_STORAGE_ERROR},
    {0x26, DEV_TIMEOUT},
    {0x33, DEV_FP_NOT_FULL_FINGER},
};

}  // namespace

uint32_t RecvParser_LockModule::receiveData2COSRet(uint8_t code) {
    return ByteCodeTable_Lookup(kCodeRows, code, UNKOWN);
}
