/*
 * Translates a module status byte through one constant table in which several bytes can share a
 * result, with UNKOWN for a byte without a row.
 */
#include "Protocols/RecvParser_SModule.h"

#include "COSCommon.h"
#include "Protocols/ByteCodeTable.h"

namespace {

// These bytes overlap the fingerprint states of RecvParser_SKF but do not always mean the same, so
// the tables cannot be merged: 00 is OK here and DEV_BUSY there, and D2 is DEV_FP_COMMON_ERROR
// here and DEV_FP_BAD_IMAGE there.
constexpr ByteCodeRow kStatusRows[] = {
    {0x00, OK},
    {0xD1, OK},
    {0xE1, OK},
    {0xF1, OK},
    {0xD0, DEV_WAITING},
    {0xE0, DEV_WAITING},
    {0xF0, DEV_WAITING},
    {0xD2, DEV_FP_COMMON_ERROR},
    {0xE2, DEV_FP_COMMON_ERROR},
    {0xF2, DEV_FP_COMMON_ERROR},
    {0xD3, DEV_OP_CANCEL},
    {0xE3, DEV_OP_CANCEL},
    {0xF3, DEV_OP_CANCEL},
    {0xD4, DEV_FP_NO_FINGER},
    {0xE7, DEV_FP_NO_FINGER},
    {0xF4, DEV_FP_NO_FINGER},
    {0xD5, DEV_FP_NOT_FULL_FINGER},
    {0xE8, DEV_FP_NOT_FULL_FINGER},
    {0xF5, DEV_FP_NOT_FULL_FINGER},
    {0xD6, DEV_FP_WAIT_FINGEROFF},
    {0xEB, DEV_FP_WAIT_FINGEROFF},
    {0xE4, DEV_FP_GOOD_FINGER},
    {0xE5, DEV_FP_REDUNDANT},
    {0xE6, DEV_FP_BAD_IMAGE},
    {0xE9, DEV_STORAGE_ERROR},
    {0xF6, DEV_STORAGE_ERROR},
    {0xEA, DEV_TIMEOUT},
    {0xF7, DEV_TIMEOUT},
    {0xEC, DEV_FP_MULTI_FINGER},
    {0xFA, DEV_STATE_INVALID},
    {0xFB, DEV_STATE_INVALID},
    {0xFC, COMMAND_INVALID},
    {0xFF, DEV_FP_RETRY},  // the module asks for the command again
};

}  // namespace

uint32_t RecvParser_SModule::receiveData2COSRet(uint8_t status) {
    return ByteCodeTable_Lookup(kStatusRows, status, UNKOWN);
}
