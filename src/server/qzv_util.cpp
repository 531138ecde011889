/*
 * Names return codes, handling FILE_EXISTS itself and leaving the rest to COSCommon.
 */
#include "qzv_util.h"

#include "COSCommon.h"

const char* QZV_Util_GetCOSAPIRetString(uint32_t code) {
    if (code == FILE_EXISTS) return "FILE_EXISTS";
    return COSCommon_GetCOSReturnString(code);
}
