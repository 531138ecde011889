/*
 * Exposes USB devices with a vendor-class interface and two bulk endpoints as a transport with C
 * linkage. Connecting opens the path through the shared libusb helpers, moves the opened objects
 * into a USB_WBF_DEVICE and returns that object as an opaque pointer. Sending and disconnecting
 * cast the pointer back, so they accept only what a successful connect returned. The enumerators
 * differ only in the device type they pass to EnumerateRow.
 */
#include "DeviceIo/USBWBF.h"

#include <cstdio>
#include <new>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/LibusbCommon.h"
#include "DeviceIo/USB_WBF_DEVICE.h"
#include "DeviceIo/UsbMatchTable.h"

namespace {

constexpr uint8_t kVendorClass = 0xFF;
// Pause between opening the device and claiming its interface.
constexpr uint32_t kConnectSettleMs = 100;

uint32_t EnumerateRow(uint32_t devType, char* paths, uint32_t* size, uint32_t* count) {
    const UsbMatchRow* row = UsbMatch_FindRow(USBWBF_MatchRows(), devType);
    if (row == nullptr) return DeviceIoRet::ARGUMENTBAD;
    const LibusbEnumRule rule{row, kVendorClass, LibusbColumn::VendorClass, nullptr};
    return LibusbCommon_EnumDevice(rule, paths, size, count);
}

// USBWBF_Connect_Ex narrows both values to uint8_t, where -1 would turn into 255, so negative ones
// have to be ruled out beforehand.
bool HasBothBulkEndpoints(const LibusbPathMatch& match) { return match.bulkIn >= 0 && match.bulkOut >= 0; }

}  // namespace

extern "C" {

// Expands to one exported function per entry of USBWBF_ENUMERATORS, with the device type fixed at
// compile time.
#define USBWBF_DEFINE_ENUMERATOR(type, name)                                           \
    uint32_t name(void* context, char* paths, uint32_t* size, uint32_t* count) {      \
        (void)context;                                                                 \
        return EnumerateRow(type, paths, size, count);                                 \
    }
USBWBF_ENUMERATORS(USBWBF_DEFINE_ENUMERATOR)
#undef USBWBF_DEFINE_ENUMERATOR

uint32_t USBWBF_Inner_Ret_Libusb2DeviceIo(int libusbCode) {
    return LibusbCommon_RetConvert(libusbCode, LibusbColumn::VendorClass);
}

// On success the caller owns *transport and must give it to USBWBF_DisConnect_Ex; on failure
// *transport is not written.
uint32_t USBWBF_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport) {
    (void)ctx;
    if (path == nullptr || path[0] == '\0' || transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    LibusbOpened opened;
    uint32_t rc = LibusbCommon_OpenPath(path, kVendorClass, LibusbColumn::VendorClass, HasBothBulkEndpoints, &opened);
    if (rc != DeviceIoRet::OK) return rc;

    auto* device = new (std::nothrow) USB_WBF_DEVICE;
    unsigned char* buffer = new (std::nothrow) unsigned char[USB_WBF_DEVICE::kRecvBufferSize];
    // Deleting a null pointer does nothing, so one branch covers either allocation failing. The
    // libusb objects still belong to opened here and need their own release.
    if (device == nullptr || buffer == nullptr) {
        delete device;
        delete[] buffer;
        LibusbCommon_Release(&opened);
        return DeviceIoRet::HOST_MEMORY;
    }
    // From here on the device owns the libusb objects, so the later error paths delete the device
    // and must not release opened as well.
    device->m_context = opened.context;
    device->m_list = opened.list;
    device->m_device = opened.device;
    device->m_handle = opened.handle;
    // A path longer than m_path is cut short but still null-terminated.
    std::snprintf(device->m_path, sizeof device->m_path, "%s", path);
    device->m_vendorId = opened.match.vendorId;
    device->m_productId = opened.match.productId;
    device->m_interface = opened.match.interfaceNumber;
    device->m_bulkIn = static_cast<uint8_t>(opened.match.bulkIn);
    device->m_bulkOut = static_cast<uint8_t>(opened.match.bulkOut);
    device->m_recvBuffer.reset(buffer);
    device->m_recvLength = USB_WBF_DEVICE::kRecvBufferSize;

    rc = CommUtil_Sleep(kConnectSettleMs);
    if (rc != UTIL_OK) {
        delete device;  // closes the handle, releases the list and the context
        return DEVComm_CommUtilRetConvert(rc);
    }
    LibusbCommon_Claim(device->m_handle, device->m_interface, LibusbColumn::VendorClass, &device->m_detachedInterface);
    rc = device->init_mutex();
    // The pointer is handed out only after the mutex exists, so a caller never receives a
    // half-built device.
    if (rc != DeviceIoRet::OK) {
        delete device;
        return rc;
    }
    *transport = device;
    return DeviceIoRet::OK;
}

// Frees the device, so the pointer must not be used again or passed here twice.
uint32_t USBWBF_DisConnect_Ex(void* transport, const _deviceContext* ctx) {
    (void)ctx;
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    auto* device = static_cast<USB_WBF_DEVICE*>(transport);
    device->closeHandle();
    delete device;
    return DeviceIoRet::OK;
}

uint32_t USBWBF_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                           unsigned char* out, uint32_t* outLen) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    return static_cast<USB_WBF_DEVICE*>(transport)->exchange(ctx, in, inLen, out, outLen);
}

// Nothing is sent to the device: the call succeeds even for a null transport and leaves out and
// *outLen unwritten.
uint32_t USBWBF_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen) {
    (void)transport;
    (void)ctx;
    (void)out;
    (void)outLen;
    return DeviceIoRet::OK;
}

}  // extern "C"
