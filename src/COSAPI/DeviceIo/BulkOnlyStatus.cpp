#include "DeviceIo/BulkOnlyStatus.h"

#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/MassStorageLibusb.h"

namespace {

constexpr uint8_t kStatusPassed = 0;
constexpr uint8_t kStatusFailed = 1;
constexpr uint64_t kTagAt = 4;
constexpr uint64_t kStatusAt = 12;
// Tags this far below the current one count as earlier; the counter wraps.
constexpr uint32_t kEarlierTagWindow = 0x80000000u;

uint32_t GetLe32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

uint32_t BulkOnly_CheckStatusWrapper(const unsigned char* csw, uint64_t len, uint32_t tag) {
    if (csw == nullptr) return DeviceIoRet::ARGUMENTBAD;
    // A wrapper of another size, without its signature or with another
    // command's tag is not this command's status: the device and the host
    // are out of step.
    if (len != kBulkOnlyCswBytes) return DeviceIoRet::RECEIVE_DATA_INVALID;
    if (GetLe32(csw) != kBulkOnlyCswSignature || GetLe32(csw + kTagAt) != tag) {
        return DeviceIoRet::RECEIVE_DATA_INVALID;
    }
    switch (csw[kStatusAt]) {
        case kStatusPassed: return DeviceIoRet::OK;
        case kStatusFailed: return DeviceIoRet::COMMAND_INVALID;
        default: return DeviceIoRet::COMMUNICATE_FAIL;
    }
}

bool BulkOnly_IsEarlierStatus(const unsigned char* csw, uint64_t len, uint32_t tag) {
    if (csw == nullptr || len != kBulkOnlyCswBytes || GetLe32(csw) != kBulkOnlyCswSignature) return false;
    const uint32_t behind = tag - GetLe32(csw + kTagAt);
    return behind != 0 && behind < kEarlierTagWindow;
}
