/*
 * Finds CCID readers on the USB bus and turns a reader's name into a connection that the send,
 * reset and disconnect entries work on. Connect opens the device, hands it to a CCID_DEVICE and
 * returns that object as the opaque transport handle. The later entries only check the handle for
 * null and forward to the object, which does the locking and the messages. Disconnect destroys it,
 * so a handle must not be used during or after that call.
 */
#include "DeviceIo/Ccid.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "DeviceIo/CCID_DEVICE.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/CommUtilRet.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/LibusbCommon.h"
#include "DeviceIo/UsbMatchTable.h"

namespace {

constexpr uint8_t kCcidClass = 0x0B;
constexpr size_t kInterfaceTextSize = 512;
// Pause between opening the reader and handing the connection out.
constexpr uint32_t kConnectSettleMs = 100;
constexpr size_t kNameColons = 3;

// ":" and the interface's string descriptor in ASCII; any failure gives the
// empty string.
uint32_t InterfaceText(libusb_device* device, const libusb_interface_descriptor* setting, std::string* path) {
    char text[kInterfaceTextSize] = {};
    libusb_device_handle* handle = nullptr;
    // Index 0 is USB's way of saying that the interface has no string. A reader that cannot be
    // opened is still listed, with a name that ends in its third colon.
    if (setting->iInterface != 0 && libusb_open(device, &handle) == LIBUSB_SUCCESS) {
        if (libusb_get_string_descriptor_ascii(handle, setting->iInterface, reinterpret_cast<unsigned char*>(text),
                                               static_cast<int>(sizeof text)) < 0) {
            text[0] = '\0';
        }
        libusb_close(handle);
    }
    text[sizeof text - 1] = '\0';
    try {
        *path += ':';
        *path += text;
    } catch (...) {
        return DeviceIoRet::HOST_MEMORY;
    }
    return DeviceIoRet::OK;
}

uint32_t EnumerateRow(uint32_t devType, char* paths, uint32_t* size, uint32_t* count) {
    const UsbMatchRow* row = UsbMatch_FindRow(CCID_MatchRows(), devType);
    if (row == nullptr) return DeviceIoRet::ARGUMENTBAD;
    LibusbEnumRule rule{row, kCcidClass, LibusbColumn::Ccid, InterfaceText};
    // Each matching interface gets its own name, so a device with two CCID interfaces is listed
    // twice.
    rule.everyInterface = true;
    return LibusbCommon_EnumDevice(rule, paths, size, count);
}

// Connect casts both bulk addresses to uint8_t without a further test and relies on this filter to
// keep negative ones out. The interrupt endpoint is not required here.
bool HasBothBulkEndpoints(const LibusbPathMatch& match) { return match.bulkIn >= 0 && match.bulkOut >= 0; }

// The part of a name before its third colon, or false when it has fewer.
bool DeviceIdentity(const char* path, std::string* identity) {
    const char* at = path;
    for (size_t colons = 0; colons < kNameColons; ++colons) {
        at = std::strchr(at, ':');
        if (at == nullptr) return false;
        ++at;
    }
    // After the loop `at` is one past the third colon, hence the -1. For "0001:0004:00:Reader" it
    // stands at index 13, and the 12 characters "0001:0004:00" are kept.
    identity->assign(path, static_cast<size_t>(at - 1 - path));
    return true;
}

}  // namespace

extern "C" {

uint32_t CCID_EnumDevice_Ex(void* context, char* paths, uint32_t* size, uint32_t* count) {
    (void)context;
    return EnumerateRow(13, paths, size, count);
}

uint32_t CCID_EnumDevice_THMLoader_Ex(void* context, char* paths, uint32_t* size, uint32_t* count) {
    (void)context;
    return EnumerateRow(52, paths, size, count);
}

uint32_t CCID_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport) {
    (void)ctx;
    if (path == nullptr || path[0] == '\0' || transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    // At most 511 characters pass, so the copy into m_path below fits with its terminator and is
    // never cut.
    if (std::strlen(path) >= CCID_DEVICE::kPathFieldSize) return DeviceIoRet::DEVNAME_TOO_LONG;
    std::string identity;
    try {
        // A name without the interface part matches no reader.
        if (!DeviceIdentity(path, &identity)) return DeviceIoRet::UNKOWN;
    } catch (...) {
        // Building the string may throw, and no exception may leave through the C interface.
        return DeviceIoRet::HOST_MEMORY;
    }
    LibusbOpened opened;
    uint32_t rc =
        LibusbCommon_OpenPath(identity.c_str(), kCcidClass, LibusbColumn::Ccid, HasBothBulkEndpoints, &opened);
    if (rc != DeviceIoRet::OK) return rc;
    libusb_reset_device(opened.handle);

    auto* device = new (std::nothrow) CCID_DEVICE;
    unsigned char* buffer = new (std::nothrow) unsigned char[CCID_DEVICE::kRecvBufferSize];
    // The two allocations are judged together, and deleting a null pointer does nothing. The
    // device has not adopted the handle yet, so it must be released by hand here.
    if (device == nullptr || buffer == nullptr) {
        delete device;
        delete[] buffer;
        LibusbCommon_Release(&opened);
        return DeviceIoRet::HOST_MEMORY;
    }
    // 0 stands for "no interrupt endpoint"; startListening then succeeds without creating a
    // thread.
    device->m_interruptIn = opened.match.interruptIn >= 0 ? static_cast<uint8_t>(opened.match.interruptIn) : 0;
    device->m_bulkIn = static_cast<uint8_t>(opened.match.bulkIn);
    device->m_bulkOut = static_cast<uint8_t>(opened.match.bulkOut);
    // From here on the device object owns the opened handle, and deleting it is the whole
    // clean-up.
    device->adopt(&opened);
    std::snprintf(device->m_path, sizeof device->m_path, "%s", path);
    device->m_recvBuffer.reset(buffer);

    rc = CommUtil_Sleep(kConnectSettleMs);
    // The order matters: the lock names are built from m_path, which is already set, and the
    // interrupt thread takes the abort lock, so the locks must exist before it starts.
    rc = rc == UTIL_OK ? device->initLocks() : DEVComm_CommUtilRetConvert(rc);
    if (rc == DeviceIoRet::OK) rc = device->startListening();
    if (rc != DeviceIoRet::OK) {
        delete device;  // joins a started thread, closes the handle, ends the context
        return rc;
    }
    *transport = device;
    return DeviceIoRet::OK;
}

uint32_t CCID_DisConnect_Ex(void* transport, const _deviceContext* ctx) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    auto* device = static_cast<CCID_DEVICE*>(transport);
    // Power-off needs the open handle and the path lock, so it comes before the delete that ends
    // both.
    device->powerOff(ctx);
    delete device;
    return DeviceIoRet::OK;
}

uint32_t CCID_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                         unsigned char* out, uint32_t* outLen) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    // *outLen is the room in `out` on entry and the reply's length on return. BUFFER_TOO_SMALL is
    // found only after the exchange, so the card has already handled the command and a retry sends
    // it again.
    return static_cast<CCID_DEVICE*>(transport)->transferBlock(ctx, in, inLen, out, outLen);
}

uint32_t CCID_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    // Asking for the length with a null `out` also sends the power-on message, so a query followed
    // by a fetch powers the card on twice.
    return static_cast<CCID_DEVICE*>(transport)->powerOn(ctx, out, outLen);
}

}  // extern "C"
