/*
 * Offers a minimal device interface in which the only command sent is a restart, reached through
 * clearCOS or reboot. Connecting uses the caller's exchange object just to set up the
 * communication mutex, while the restart goes through a simple disk exchange that this object
 * creates and owns.
 */
#include "APIs/DevAPI/disks/DevAPI_FPDiskTestCOS.h"

#include <new>

#include "APIs/DevAPI/disks/SecureDiskBlocks.h"
#include "Protocols/CmdSet_MEV.h"

namespace {
constexpr uint8_t kCmdReboot = 0xC1;
constexpr uint8_t kRebootData[] = {0x00, 0x00, 0x01, 0x00};
}  // namespace

// A failed allocation leaves m_simpleDisk null instead of throwing; reboot then returns
// BASEAPI_INVALID.
DevAPI_FPDiskTestCOS::DevAPI_FPDiskTestCOS(BaseAPIEx_DulkZQ* exchange)
    : m_exchange(exchange), m_simpleDisk(new (std::nothrow) BaseAPIEx_SimpleDisk) {}

uint32_t DevAPI_FPDiskTestCOS::getSupportedDevInfo(uint32_t* mask) { return secure_disk::StoreMask(mask, 0); }

uint32_t DevAPI_FPDiskTestCOS::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI_FPDiskTestCOS::initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName,
                                          size_t length) {
    if (m_exchange == nullptr) return BASEAPI_INVALID;
    return m_exchange->initCommunicateMutex(deviceName, length);
}

uint32_t DevAPI_FPDiskTestCOS::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return reboot(handle, settings);
}

uint32_t DevAPI_FPDiskTestCOS::reboot(void* handle, const _cosDeviceContext* settings) {
    if (!m_simpleDisk) return BASEAPI_INVALID;
    CmdSet_MEV set;
    const uint32_t rc = set.compose(kCmdReboot, kRebootData, sizeof kRebootData, nullptr, 0);
    if (rc != OK) return rc;
    ProtocalParam_SimpleDisk param;
    // Sent without channel parameters, and no reply is read, so OK speaks for the sending alone.
    return m_simpleDisk->sendOutput(handle, settings, nullptr, nullptr, &param, &set);
}
