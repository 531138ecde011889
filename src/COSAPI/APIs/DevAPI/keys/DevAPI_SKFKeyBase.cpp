/*
 * Fills the caller's device information group by group as the mask asks: the serial number and
 * state word are read from the key's record, the other groups come from the constants below.
 */
#include "APIs/DevAPI/keys/DevAPI_SKFKeyBase.h"

#include <cstring>

namespace {

// What the keys report for the groups their record does not hold.
constexpr uint32_t kMaxRecordCount = 10;
constexpr uint32_t kStartEnrollIndex = 0;
constexpr uint32_t kEnrollPressCount = 10;
constexpr uint32_t kEnrollAcceptCount = 8;

// Together these bits make up kSupportedMask, 0x121818; a group added here must be added there
// too, or getDeviceInfo refuses it.
constexpr uint32_t kGroupSerial = 0x8;
constexpr uint32_t kGroupState = 0x10;
constexpr uint32_t kGroupMaxRecords = 0x800;
constexpr uint32_t kGroupStartIndex = 0x1000;
constexpr uint32_t kGroupEnrollCounts = 0x20000 | 0x100000;

}  // namespace

uint32_t SKFKeyDeviceInfo::fill(uint32_t mask, const uint8_t* record, uint64_t length, _COSAPI_DevInfo* info) {
    // One length test serves both groups, so a 196-byte record is refused even for the serial
    // number alone, which ends at byte 196.
    if ((mask & (kGroupSerial | kGroupState)) != 0 && (record == nullptr || length < kRecordMinBytes)) {
        return RECEIVE_DATA_INVALID;
    }
    if ((mask & kGroupSerial) != 0) {
        static_assert(sizeof info->serialNumber == kSerialBytes);
        std::memcpy(info->serialNumber, record + kSerialOffset, kSerialBytes);
    }
    if ((mask & kGroupState) != 0) {
        // The version word as it lies in the record, read little-endian.
        info->stateWord = static_cast<uint32_t>(record[kVersionOffset]) |
                          static_cast<uint32_t>(record[kVersionOffset + 1]) << 8;
    }
    if ((mask & kGroupMaxRecords) != 0) info->maxRecordCount = kMaxRecordCount;
    if ((mask & kGroupStartIndex) != 0) info->startEnrollIndex = kStartEnrollIndex;
    // Either of the two bits fills both counts.
    if ((mask & kGroupEnrollCounts) != 0) {
        info->enrollPressCount = kEnrollPressCount;
        info->enrollAcceptCount = kEnrollAcceptCount;
    }
    return OK;
}
