/*
 * Translates the bridge's status byte through a three-row table.
 */
#include "Protocols/RecvParser_Simplest.h"

#include "COSCommon.h"
#include "Protocols/ByteCodeTable.h"

namespace {

constexpr ByteCodeRow kStatusRows[] = {
    {0x00, OK},
    {0x01, DEV_RUN_COMMAND_FAIL},
    {0x02, DEV_TIMEOUT},
};

}  // namespace

uint32_t RecvParser_Simplest::receiveData2COSRet(uint8_t status) {
    // A status from 03 upwards has no row and gives UNKOWN.
    return ByteCodeTable_Lookup(kStatusRows, status, UNKOWN);
}
