#include "DeviceIo/MassStorageLibusb.h"

#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "DeviceIo/BulkOnlyStatus.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/LibusbCommon.h"
#include "DeviceIo/MassStorageCommand.h"
#include "DeviceIo/UsbMatchTable.h"

namespace {

using namespace DeviceIoRet;

constexpr uint8_t kMassStorageClass = 0x08;
constexpr uint8_t kSubclassRbc = 0x01;
constexpr uint8_t kSubclassScsi = 0x06;
constexpr uint8_t kProtocolBulkOnly = 0x50;
constexpr uint8_t kFlagsToDevice = 0x00;
constexpr uint8_t kFlagsFromDevice = 0x80;
// Attempts of one transfer while the endpoint stalls.
constexpr int kStallAttempts = 5;
// Pause between opening the device and first use.
constexpr uint32_t kConnectSettleMs = 100;
// Bulk-only mass storage reset, the class request that aborts a command.
// Class request to the interface, host to device.
constexpr uint8_t kBulkOnlyResetRequestType = 0x21;
constexpr uint8_t kBulkOnlyResetRequest = 0xFF;
constexpr unsigned int kResetTimeoutMs = 1000;
// Empty packets read past before a status wrapper.
constexpr int kEmptyPacketReads = 5;

// The transport handle of one connection.
struct BulkOnlyDisk {
    LibusbOpened usb;
    void* lock = nullptr;  // named lock "MassStorage_Lock_" + path
    char path[kDeviceIoPathSize] = {};
    uint8_t interfaceNumber = 0;
    uint8_t detachedInterface = kLibusbNoDetachedInterface;
    uint8_t bulkIn = 0;
    uint8_t bulkOut = 0;
    uint8_t defaultLun = 0;
    uint32_t tag = 1;  // changed only under the lock
};

bool IsBulkOnlySetting(const libusb_interface_descriptor& setting) {
    return (setting.bInterfaceSubClass == kSubclassRbc || setting.bInterfaceSubClass == kSubclassScsi) &&
           setting.bInterfaceProtocol == kProtocolBulkOnly;
}

bool HasBothBulkEndpoints(const LibusbPathMatch& match) { return match.bulkIn >= 0 && match.bulkOut >= 0; }

uint32_t EnumerateRow(uint32_t devType, char* paths, uint32_t* size, uint32_t* count) {
    const UsbMatchRow* row = UsbMatch_FindRow(MassStorageLibusb_MatchRows(), devType);
    if (row == nullptr) return ARGUMENTBAD;
    const LibusbEnumRule rule{row, kMassStorageClass, LibusbColumn::Disk, nullptr, IsBulkOnlySetting};
    return LibusbCommon_EnumDevice(rule, paths, size, count);
}

void PutLe32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

using Clock = std::chrono::steady_clock;

// The time one exchange has, shared by its phases.
class Deadline {
public:
    explicit Deadline(unsigned int ms) : m_end(Clock::now() + std::chrono::milliseconds(ms)) {}
    // Milliseconds left, at least 1 while any time is left (libusb reads 0
    // as no limit); 0 once the time is up.
    unsigned int Left() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now()).count();
        return left > 0 ? static_cast<unsigned int>(left) : 0;
    }

private:
    Clock::time_point m_end;
};

struct Transfer {
    int rc = LIBUSB_SUCCESS;
    int done = 0;
};

Transfer Bulk(BulkOnlyDisk* disk, uint8_t endpoint, unsigned char* data, int length, const Deadline& deadline) {
    Transfer t;
    const unsigned int left = deadline.Left();
    if (left == 0) {
        t.rc = LIBUSB_ERROR_TIMEOUT;
        return t;
    }
    t.rc = libusb_bulk_transfer(disk->usb.handle, endpoint, data, length, &t.done, left);
    if (t.done < 0) t.done = 0;
    return t;
}

// The code of a failed transfer: the kernel's disk driver holding the
// interface shows as an I/O error with EBUSY.
uint32_t TransferFailure(int rc) {
    if (rc == LIBUSB_ERROR_IO && errno == EBUSY) return DEV_BUSY;
    return LibusbCommon_RetConvert(rc, LibusbColumn::Disk);
}

// Bulk-only reset recovery: the class reset makes the device drop the command
// in hand and whatever it still had to send, then both bulk endpoints lose
// their halt. The next command starts from a clean wrapper. A device that is
// gone fails these requests; the next command tells.
void ResetRecovery(BulkOnlyDisk* disk) {
    libusb_control_transfer(disk->usb.handle, kBulkOnlyResetRequestType, kBulkOnlyResetRequest, 0, disk->interfaceNumber, nullptr, 0, kResetTimeoutMs);
    libusb_clear_halt(disk->usb.handle, disk->bulkIn);
    libusb_clear_halt(disk->usb.handle, disk->bulkOut);
}

// Ends an exchange the device took part in. After anything but a status of
// passed or failed, host and device no longer agree on where they are: a
// late status or data left over would be taken by the next command.
uint32_t Settle(BulkOnlyDisk* disk, uint32_t rc) {
    if (rc != OK && rc != COMMAND_INVALID) ResetRecovery(disk);
    return rc;
}

// Sends the 31 bytes. A transfer that took only part of them is continued
// from where it stopped, never started over: the device counts the bytes it
// took. *started tells whether any byte reached the device.
uint32_t SendWrapperOnce(BulkOnlyDisk* disk, unsigned char* cbw, const Deadline& deadline, bool* started) {
    constexpr int kBytes = static_cast<int>(kBulkOnlyCbwBytes);
    int sent = 0;
    int stalls = 0;
    while (sent < kBytes) {
        const Transfer t = Bulk(disk, disk->bulkOut, cbw + sent, kBytes - sent, deadline);
        sent += t.done;
        if (sent > 0) *started = true;
        if (t.rc == LIBUSB_ERROR_PIPE && sent == 0) {
            libusb_clear_halt(disk->usb.handle, disk->bulkOut);
            if (++stalls == kStallAttempts) return UNKOWN;
            continue;
        }
        if (t.rc != LIBUSB_SUCCESS) return TransferFailure(t.rc);
        if (t.done == 0) return COMMUNICATE_FAIL;
    }
    return OK;
}

// Sends the command block wrapper; when the kernel's driver turns it away,
// takes the interface over and sends it once more.
uint32_t SendWrapper(BulkOnlyDisk* disk, uint32_t tag, uint32_t dataLen, uint8_t flags, uint8_t lun,
                     const MassStorageCommand& command, const Deadline& deadline, bool* started) {
    if ((disk->bulkOut & LIBUSB_ENDPOINT_IN) != 0) return ARGUMENTBAD;
    unsigned char cbw[kBulkOnlyCbwBytes] = {};
    PutLe32(cbw, kBulkOnlyCbwSignature);
    PutLe32(cbw + 4, tag);
    PutLe32(cbw + 8, dataLen);
    cbw[12] = flags;
    cbw[13] = lun;
    cbw[14] = command.cdbLen;
    std::memcpy(cbw + 15, command.cdb, command.cdbLen);
    uint32_t rc = SendWrapperOnce(disk, cbw, deadline, started);
    if (!*started && (rc == COMMUNICATE_FAIL || rc == DEV_BUSY)) {
        LibusbCommon_Claim(disk->usb.handle, disk->interfaceNumber, LibusbColumn::Disk, &disk->detachedInterface);
        rc = SendWrapperOnce(disk, cbw, deadline, started);
    }
    return rc;
}

// Reads this command's status wrapper on its own. A stall is cleared and the
// wrapper read again; an empty packet (some devices close their data phase
// with one) is read past; a status of an earlier command, come after that
// command gave up, is dropped and the next one read, within the exchange's
// time.
uint32_t ReadStatusWrapper(BulkOnlyDisk* disk, uint32_t tag, const Deadline& deadline) {
    unsigned char csw[kBulkOnlyCswBytes] = {};
    int stalls = 0;
    int emptyPackets = 0;
    for (;;) {
        const Transfer t = Bulk(disk, disk->bulkIn, csw, kBulkOnlyCswBytes, deadline);
        if (t.rc == LIBUSB_ERROR_PIPE) {
            libusb_clear_halt(disk->usb.handle, disk->bulkIn);
            if (++stalls == kStallAttempts) return COMMUNICATE_FAIL;
            continue;
        }
        if (t.rc == LIBUSB_ERROR_IO) return errno == EBUSY ? DEV_BUSY : COMMUNICATE_FAIL;
        if (t.rc != LIBUSB_SUCCESS) return COMMUNICATE_FAIL;
        if (t.done == 0 && ++emptyPackets < kEmptyPacketReads) continue;
        if (BulkOnly_IsEarlierStatus(csw, static_cast<uint64_t>(t.done), tag)) continue;
        return BulkOnly_CheckStatusWrapper(csw, static_cast<uint64_t>(t.done), tag);
    }
}

uint8_t LunFor(const BulkOnlyDisk* disk, const _deviceContext* ctx) {
    return ctx->lunValid != 0 ? static_cast<uint8_t>(ctx->lun) : disk->defaultLun;
}

uint32_t Write(BulkOnlyDisk* disk, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen) {
    MassStorageCommand command;
    uint32_t rc = MassStorage_ParseCommand(in, inLen, false, &command);
    if (rc != OK) return rc;
    // A data phase libusb cannot carry in one transfer would be cut.
    if (command.dataLen > INT_MAX) return ARGUMENTBAD;
    const Deadline deadline(MassStorage_TimeoutMs(ctx));
    const uint32_t tag = disk->tag++;
    bool started = false;
    rc = SendWrapper(disk, tag, command.dataLen, kFlagsToDevice, LunFor(disk, ctx), command, deadline, &started);
    if (rc != OK) return started ? Settle(disk, rc) : rc;
    if (command.dataLen > 0) {
        const Transfer t = Bulk(disk, disk->bulkOut, const_cast<unsigned char*>(command.data),
                                static_cast<int>(command.dataLen), deadline);
        // A stall ends the data phase; the device's status still follows and
        // must be read, or the next command would take it for its own.
        if (t.rc == LIBUSB_ERROR_PIPE) {
            libusb_clear_halt(disk->usb.handle, disk->bulkOut);
        } else if (t.rc != LIBUSB_SUCCESS) {
            return Settle(disk, TransferFailure(t.rc));
        }
    }
    return Settle(disk, ReadStatusWrapper(disk, tag, deadline));
}

uint32_t Read(BulkOnlyDisk* disk, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
              unsigned char* out, uint32_t* outLen) {
    MassStorageCommand command;
    uint32_t rc = MassStorage_ParseCommand(in, inLen, true, &command);
    if (rc != OK) return rc;
    const uint32_t wanted = *outLen;
    // The data phase is read in one transfer, which libusb must be able to
    // ask for.
    if (wanted > INT_MAX) return ARGUMENTBAD;
    const Deadline deadline(MassStorage_TimeoutMs(ctx));
    const uint32_t tag = disk->tag++;
    bool started = false;
    rc = SendWrapper(disk, tag, wanted, kFlagsFromDevice, LunFor(disk, ctx), command, deadline, &started);
    if (rc != OK) return started ? Settle(disk, rc) : rc;

    // The data phase ends after `wanted` bytes or at a short packet; the
    // status wrapper is read after it on its own, so that a device that
    // sends less than asked (and says so in the residue) is understood.
    int received = 0;
    if (wanted > 0) {
        const Transfer t = Bulk(disk, disk->bulkIn, out, static_cast<int>(wanted), deadline);
        received = t.done;
        if (t.rc == LIBUSB_ERROR_PIPE) {
            // The device ended the data phase early; its status tells whether
            // the bytes that came are the answer.
            libusb_clear_halt(disk->usb.handle, disk->bulkIn);
        } else if (t.rc != LIBUSB_SUCCESS) {
            return Settle(disk, TransferFailure(t.rc));
        } else if (received < static_cast<int>(wanted) && received == static_cast<int>(kBulkOnlyCswBytes)) {
            // Exactly a status wrapper with this command's tag: the device
            // skipped its data phase and sent its status at once.
            rc = BulkOnly_CheckStatusWrapper(out, kBulkOnlyCswBytes, tag);
            if (rc != RECEIVE_DATA_INVALID) {
                std::memset(out, 0, kBulkOnlyCswBytes);
                if (rc == OK) *outLen = 0;
                return Settle(disk, rc);
            }
        }
    }
    rc = ReadStatusWrapper(disk, tag, deadline);
    if (rc != OK) return Settle(disk, rc);
    *outLen = static_cast<uint32_t>(received);
    return OK;
}

void ReleaseDisk(BulkOnlyDisk* disk) {
    if (disk->usb.handle != nullptr) {
        libusb_release_interface(disk->usb.handle, disk->interfaceNumber);
        if (disk->detachedInterface != kLibusbNoDetachedInterface) {
            libusb_attach_kernel_driver(disk->usb.handle, disk->detachedInterface);
        }
    }
    LibusbCommon_Release(&disk->usb);
    if (disk->lock != nullptr) CommUtil_Mutex_Destroy(disk->lock);
    delete disk;
}

}  // namespace

extern "C" {

#define MASSSTORAGE_LIBUSB_DEFINE_ENUMERATOR(type, name)                           \
    uint32_t name(void* context, char* paths, uint32_t* size, uint32_t* count) {  \
        (void)context;                                                             \
        return EnumerateRow(type, paths, size, count);                             \
    }
MASSSTORAGE_LIBUSB_ENUMERATORS(MASSSTORAGE_LIBUSB_DEFINE_ENUMERATOR)
#undef MASSSTORAGE_LIBUSB_DEFINE_ENUMERATOR

uint32_t MassStorage_Connect_Ex_Libusb(const char* path, const _cosDeviceContext* ctx, void** transport) {
    (void)ctx;
    if (path == nullptr || path[0] == '\0' || transport == nullptr) return ARGUMENTBAD;
    if (std::strlen(path) >= kDeviceIoPathSize) return ARGUMENTBAD;
    LibusbOpened opened;
    uint32_t rc = LibusbCommon_OpenPath(path, kMassStorageClass, LibusbColumn::Disk, HasBothBulkEndpoints, &opened,
                                        IsBulkOnlySetting);
    if (rc != OK) return rc;
    auto* disk = new (std::nothrow) BulkOnlyDisk;
    if (disk == nullptr) {
        LibusbCommon_Release(&opened);
        return HOST_MEMORY;
    }
    disk->usb = opened;
    std::snprintf(disk->path, sizeof disk->path, "%s", path);
    disk->interfaceNumber = opened.match.interfaceNumber;
    disk->bulkIn = static_cast<uint8_t>(opened.match.bulkIn);
    disk->bulkOut = static_cast<uint8_t>(opened.match.bulkOut);

    rc = DEVComm_CommUtilRetConvert(CommUtil_Sleep(kConnectSettleMs));
    if (rc == OK) rc = MassStorage_InitLock(path, &disk->lock);
    if (rc != OK) {
        ReleaseDisk(disk);
        return rc;
    }
    *transport = disk;
    return OK;
}

uint32_t MassStorage_DisConnect_Ex_Libusb(void* transport, const _deviceContext* ctx) {
    (void)ctx;
    if (transport == nullptr) return ARGUMENTBAD;
    ReleaseDisk(static_cast<BulkOnlyDisk*>(transport));
    return OK;
}

uint32_t MassStorage_SendCmd_Ex_Libusb(void* transport, const _deviceContext* ctx, const unsigned char* in,
                                       uint32_t inLen, unsigned char* out, uint32_t* outLen) {
    auto* disk = static_cast<BulkOnlyDisk*>(transport);
    if (disk == nullptr || in == nullptr || out == nullptr || outLen == nullptr) return ARGUMENTBAD;
    return MassStorage_Locked(disk->lock, [&] {
        if (ctx != nullptr && ctx->mode == kDevCtxModeWriteOnly) return Write(disk, ctx, in, inLen);
        if (ctx != nullptr && ctx->mode == kDevCtxModeReadOnly) return Read(disk, ctx, in, inLen, out, outLen);
        return static_cast<uint32_t>(CALL_NOT_SUPPORTED);
    });
}

uint32_t MassStorage_Reset_Ex_Libusb(void* transport, const _deviceContext* ctx, unsigned char* out,
                                     uint32_t* outLen) {
    (void)transport;
    (void)ctx;
    (void)out;
    (void)outLen;
    return OK;
}

}  // extern "C"
