/*
 * Turns the HID catalogue rows into libusb calls. Enumeration looks up the ids of a device type
 * and lists the matching class 3 interfaces as path strings. Connecting takes one such path, opens
 * the device and hands out a heap-allocated HID_DEVICE as an opaque pointer. The send entries cast
 * that pointer back and run its exchange, and disconnecting deletes it, so the pointer must not be
 * used after that.
 */
#include "DeviceIo/Hid.h"

#include <cstdio>
#include <new>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/CommUtilRet.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/HID_DEVICE.h"
#include "DeviceIo/LibusbCommon.h"
#include "DeviceIo/UsbMatchTable.h"

namespace {

constexpr uint8_t kHidClass = 3;
// Pause between opening the device and handing the connection out.
constexpr uint32_t kConnectSettleMs = 128;

uint32_t EnumerateRow(uint32_t devType, char* paths, uint32_t* size, uint32_t* count) {
    const UsbMatchRow* row = UsbMatch_FindRow(Hid_MatchRows(), devType);
    if (row == nullptr) return DeviceIoRet::ARGUMENTBAD;
    const LibusbEnumRule rule{row, kHidClass, LibusbColumn::Hid, nullptr};
    return LibusbCommon_EnumDevice(rule, paths, size, count);
}

// LibusbCommon_OpenPath calls this before it opens the device, so an interface lacking either
// direction is passed over. A negative value marks an endpoint that was not found.
bool HasBothInterruptEndpoints(const LibusbPathMatch& match) {
    return match.interruptIn >= 0 && match.interruptOut >= 0;
}

}  // namespace

extern "C" {

#define HID_DEFINE_ENUMERATOR(type, name, sendCmd)                                \
    uint32_t name(void* context, char* paths, uint32_t* size, uint32_t* count) { \
        (void)context;                                                            \
        return EnumerateRow(type, paths, size, count);                            \
    }
HID_ROWS(HID_DEFINE_ENUMERATOR)
#undef HID_DEFINE_ENUMERATOR

uint32_t Hid_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport) {
    (void)ctx;
    if (path == nullptr || path[0] == '\0' || transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    LibusbOpened opened;
    uint32_t rc = LibusbCommon_OpenPath(path, kHidClass, LibusbColumn::Hid, HasBothInterruptEndpoints, &opened);
    if (rc != DeviceIoRet::OK) return rc;

    // Both allocations are made before either is checked. Deleting a null pointer does nothing, so
    // one branch covers whichever of them failed.
    auto* device = new (std::nothrow) HID_DEVICE;
    unsigned char* buffer = new (std::nothrow) unsigned char[HID_DEVICE::kRecvBufferSize];
    if (device == nullptr || buffer == nullptr) {
        delete device;
        delete[] buffer;
        LibusbCommon_Release(&opened);
        return DeviceIoRet::HOST_MEMORY;
    }
    // The accept test has already turned away negative values, so narrowing keeps the address:
    // 0x81 stays 0x81.
    device->m_interruptIn = static_cast<uint8_t>(opened.match.interruptIn);
    device->m_interruptOut = static_cast<uint8_t>(opened.match.interruptOut);
    device->m_inReadyMs =
        LibusbCommon_InterruptReadyMs(libusb_get_device_speed(opened.device), opened.match.interruptInInterval);
    // From here the device owns the handle and the context, so a later failure deletes the device
    // instead of calling LibusbCommon_Release.
    device->adopt(&opened);
    // The path must be in place before initLock, which builds the lock's name from it.
    std::snprintf(device->m_path, sizeof device->m_path, "%s", path);
    device->m_recvBuffer.reset(buffer);

    rc = CommUtil_Sleep(kConnectSettleMs);
    // The sleep answers in the UTIL codes, which are converted before they leave; initLock already
    // answers in DeviceIoRet codes.
    if (rc == UTIL_OK) {
        rc = device->initLock();
    } else {
        rc = DEVComm_CommUtilRetConvert(rc);
    }
    // On failure *transport is left as the caller had it.
    if (rc != DeviceIoRet::OK) {
        delete device;  // closes the handle and ends the context
        return rc;
    }
    *transport = device;
    return DeviceIoRet::OK;
}

uint32_t Hid_DisConnect_Ex(void* transport, const _deviceContext* ctx) {
    (void)ctx;
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    delete static_cast<HID_DEVICE*>(transport);
    return DeviceIoRet::OK;
}

uint32_t Hid_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                        unsigned char* out, uint32_t* outLen) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    return static_cast<HID_DEVICE*>(transport)->exchange(ctx, in, inLen, out, outLen);
}

#define HID_DEFINE_SENDCMD(name)                                                                          \
    uint32_t name(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,   \
                  unsigned char* out, uint32_t* outLen) {                                                 \
        return Hid_SendCmd_Ex(transport, ctx, in, inLen, out, outLen);                                    \
    }
HID_NAMED_SENDCMDS(HID_DEFINE_SENDCMD)
#undef HID_DEFINE_SENDCMD

uint32_t Hid_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen) {
    (void)transport;
    (void)ctx;
    (void)out;
    (void)outLen;
    return DeviceIoRet::OK;
}

}  // extern "C"
