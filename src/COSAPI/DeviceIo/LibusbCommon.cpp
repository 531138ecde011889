/*
 * Shared libusb layer of the transports: it names interfaces by path, finds and opens them again
 * from that path, and moves bytes over their endpoints. Enumeration uses a context of its own and
 * closes it before returning, so a path string is all that passes from it to opening.
 * LibusbCommon_OpenPath compares the path with the devices present and fills a LibusbOpened, which
 * holds context, device list and handle until LibusbCommon_Release. Failures of libusb calls
 * mostly go through one table, whose column selects the transport's own code. The last functions
 * work out polling times for interrupt endpoints.
 */
#include "DeviceIo/LibusbCommon.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DeviceIo/DeviceIoRet.h"

namespace {

using namespace DeviceIoRet;

// One row per libusb result; columns vendor-class, HID, CCID, disk.
struct LibusbRetRow {
    int libusbCode;
    // Indexed by the numeric value of LibusbColumn, so the order here and in that enum must stay
    // the same.
    uint32_t codes[4];
};

// The columns differ on purpose-sensitive codes: LIBUSB_ERROR_NO_DEVICE is COMMUNICATE_FAIL for
// vendor-class but UNKOWN for HID. A code without a row, such as LIBUSB_ERROR_OTHER, ends as
// UNKOWN.
constexpr LibusbRetRow kLibusbRetTable[] = {
    {LIBUSB_SUCCESS, {OK, OK, OK, OK}},
    {LIBUSB_ERROR_IO, {COMMUNICATE_FAIL, COMMUNICATE_FAIL, COMMUNICATE_FAIL, COMMUNICATE_FAIL}},
    {LIBUSB_ERROR_INVALID_PARAM, {ARGUMENTBAD, ARGUMENTBAD, ARGUMENTBAD, ARGUMENTBAD}},
    {LIBUSB_ERROR_ACCESS, {PERMISSION_INVALID, PERMISSION_INVALID, PERMISSION_INVALID, PERMISSION_INVALID}},
    {LIBUSB_ERROR_NO_DEVICE, {COMMUNICATE_FAIL, UNKOWN, UNKOWN, UNKOWN}},
    {LIBUSB_ERROR_NOT_FOUND, {COMMUNICATE_FAIL, COMMUNICATE_FAIL, UNKOWN, UNKOWN}},
    {LIBUSB_ERROR_BUSY, {DEV_BUSY, DEV_BUSY, DEV_BUSY, DEV_BUSY}},
    {LIBUSB_ERROR_TIMEOUT, {TIMEOUT, TIMEOUT, TIMEOUT, TIMEOUT}},
    {LIBUSB_ERROR_OVERFLOW, {UNKOWN, UNKOWN, UNKOWN, UNKOWN}},
    {LIBUSB_ERROR_PIPE, {COMMUNICATE_FAIL, UNKOWN, UNKOWN, UNKOWN}},
    {LIBUSB_ERROR_INTERRUPTED, {COMMUNICATE_FAIL, COMMUNICATE_FAIL, DEV_COMMUNICATE_INTER, COMMUNICATE_FAIL}},
    {LIBUSB_ERROR_NO_MEM, {HOST_MEMORY, HOST_MEMORY, HOST_MEMORY, HOST_MEMORY}},
    {LIBUSB_ERROR_NOT_SUPPORTED, {CALL_NOT_SUPPORTED, CALL_NOT_SUPPORTED, CALL_NOT_SUPPORTED, CALL_NOT_SUPPORTED}},
};

constexpr uint8_t kEndpointDirectionIn = 0x80;

bool IsInterrupt(const libusb_endpoint_descriptor& endpoint) {
    return (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
}

bool SettingMatches(const libusb_interface_descriptor& setting, uint8_t interfaceClass,
                    LibusbSettingFilterFn filter) {
    return setting.bInterfaceClass == interfaceClass && (filter == nullptr || filter(setting));
}

}  // namespace

uint32_t LibusbCommon_RetConvert(int libusbCode, LibusbColumn column) {
    for (const LibusbRetRow& row : kLibusbRetTable) {
        if (row.libusbCode == libusbCode) return row.codes[static_cast<size_t>(column)];
    }
    return UNKOWN;
}

// Bus 1, address 5, interface 0 gives "0001:0005:00". The address is assigned when the device is
// attached, so a path may no longer fit after replugging.
std::string LibusbCommon_Path(uint8_t bus, uint8_t address, uint8_t interfaceNumber) {
    char path[kLibusbPathLength + 1];
    std::snprintf(path, sizeof path, "%04x:%04x:%02x", bus, address, interfaceNumber);
    return path;
}

// Collects the paths as NUL-terminated strings with one more NUL at the end: two paths of 12
// characters need 13 + 13 + 1 = 27 bytes. A null buffer asks for the size alone. With no match the
// call succeeds with size and count 0.
uint32_t LibusbCommon_EnumDevice(const LibusbEnumRule& rule, char* buffer, uint32_t* size, uint32_t* count) {
    if (rule.row == nullptr || size == nullptr || count == nullptr) return ARGUMENTBAD;
    std::vector<char> names;
    try {
        // Reserving the full limit up front means the inserts below, which are checked against the
        // same limit, never reallocate.
        names.reserve(kLibusbEnumBufferSize);
    } catch (...) {
        return HOST_MEMORY;
    }

    libusb_context* context = nullptr;
    int rc = libusb_init(&context);
    if (rc != LIBUSB_SUCCESS) return LibusbCommon_RetConvert(rc, rule.column);
    libusb_device** list = nullptr;
    const ssize_t devices = libusb_get_device_list(context, &list);
    if (devices < 0) {
        libusb_exit(context);
        return ENUM_FAIL;
    }

    uint32_t result = OK;
    uint32_t paths = 0;
    // An error on one matching device ends the whole enumeration, and the paths gathered so far
    // are not delivered.
    for (ssize_t i = 0; i < devices && result == OK; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor{};
        rc = libusb_get_device_descriptor(device, &descriptor);
        if (rc != LIBUSB_SUCCESS) {
            result = LibusbCommon_RetConvert(rc, rule.column);
            break;
        }
        if (!UsbMatch_Accepts(*rule.row, descriptor.idVendor, descriptor.idProduct)) continue;
        libusb_config_descriptor* config = nullptr;
        // Index 0 is the device's first configuration descriptor, whichever configuration is
        // active.
        rc = libusb_get_config_descriptor(device, 0, &config);
        if (rc != LIBUSB_SUCCESS) {
            result = LibusbCommon_RetConvert(rc, rule.column);
            break;
        }
        bool namedOne = false;
        // Unless the rule asks for every interface, a device contributes its first matching
        // interface and no more.
        for (int f = 0; f < config->bNumInterfaces && result == OK && (rule.everyInterface || !namedOne); ++f) {
            const libusb_interface& iface = config->interface[f];
            const libusb_interface_descriptor* chosen = nullptr;
            for (int a = 0; a < iface.num_altsetting; ++a) {
                if (SettingMatches(iface.altsetting[a], rule.interfaceClass, rule.filter)) {
                    chosen = &iface.altsetting[a];
                    break;
                }
            }
            if (chosen == nullptr) continue;
            namedOne = true;
            std::string path =
                LibusbCommon_Path(libusb_get_bus_number(device), libusb_get_device_address(device), chosen->bInterfaceNumber);
            // The suffix callback may extend the path, so the length is checked after it. A
            // failure it reports stops the enumeration.
            if (rule.suffix != nullptr) result = rule.suffix(device, chosen, &path);
            if (result == OK) {
                if (names.size() + path.size() + 1 > kLibusbEnumBufferSize) {
                    result = BUFFER_TOO_SMALL;
                } else {
                    names.insert(names.end(), path.begin(), path.end());
                    names.push_back('\0');
                    ++paths;
                }
            }
        }
        libusb_free_config_descriptor(config);
    }
    // The 1 also drops the list's reference on each device; this has to happen before the context
    // ends.
    libusb_free_device_list(list, 1);
    libusb_exit(context);
    if (result != OK) return result;

    // The closing NUL is added when at least two bytes of the limit are still free.
    if (paths > 0 && names.size() <= kLibusbEnumBufferSize - 2) names.push_back('\0');
    const uint32_t used = static_cast<uint32_t>(names.size());
    *count = paths;
    // *count is already set here, so a caller whose buffer is too small learns both the number of
    // paths and the size needed.
    if (buffer != nullptr && *size < used) {
        *size = used;
        return BUFFER_TOO_SMALL;
    }
    if (buffer != nullptr && used > 0) std::memcpy(buffer, names.data(), used);
    *size = used;
    return OK;
}

// Rebuilds the path of each matching setting and compares the whole string, so the device need not
// be opened. Without a match it answers ENUM_FAIL and leaves *match in its default state.
uint32_t LibusbCommon_MatchPath(libusb_device* device, const char* path, uint8_t interfaceClass, LibusbColumn column,
                                LibusbPathMatch* match, LibusbSettingFilterFn filter) {
    if (device == nullptr || path == nullptr || path[0] == '\0' || match == nullptr) return ARGUMENTBAD;
    *match = LibusbPathMatch{};
    libusb_device_descriptor descriptor{};
    int rc = libusb_get_device_descriptor(device, &descriptor);
    if (rc != LIBUSB_SUCCESS) return LibusbCommon_RetConvert(rc, column);
    libusb_config_descriptor* config = nullptr;
    rc = libusb_get_config_descriptor(device, 0, &config);
    if (rc != LIBUSB_SUCCESS) return LibusbCommon_RetConvert(rc, column);

    const uint8_t bus = libusb_get_bus_number(device);
    const uint8_t address = libusb_get_device_address(device);
    for (int f = 0; f < config->bNumInterfaces; ++f) {
        const libusb_interface& iface = config->interface[f];
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = iface.altsetting[a];
            if (!SettingMatches(setting, interfaceClass, filter)) continue;
            if (LibusbCommon_Path(bus, address, setting.bInterfaceNumber) != path) continue;
            LibusbPathMatch found;
            found.matched = true;
            found.vendorId = descriptor.idVendor;
            found.productId = descriptor.idProduct;
            found.interfaceNumber = setting.bInterfaceNumber;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                const bool in = (endpoint.bEndpointAddress & kEndpointDirectionIn) != 0;
                // Picks the slot by type and direction; anything that is not interrupt counts as
                // bulk. Interrupt address 0x81 goes to interruptIn, 0x02 to interruptOut. The
                // first endpoint of a kind keeps the slot.
                int& slot = IsInterrupt(endpoint) ? (in ? found.interruptIn : found.interruptOut)
                                                  : (in ? found.bulkIn : found.bulkOut);
                if (slot >= 0) continue;
                slot = endpoint.bEndpointAddress;
                // Reached just for the endpoint that took the slot, so the interval belongs to the
                // stored address.
                if (in && IsInterrupt(endpoint)) found.interruptInInterval = endpoint.bInterval;
            }
            *match = found;
            break;  // go on with the next interface
        }
    }
    libusb_free_config_descriptor(config);
    return match->matched ? OK : ENUM_FAIL;
}

// On success the caller owns everything in *opened and must release it; on failure it is already
// released. The list stays alive with the handle because opened->device points into it.
uint32_t LibusbCommon_OpenPath(const char* path, uint8_t interfaceClass, LibusbColumn column,
                               LibusbMatchAcceptFn accept, LibusbOpened* opened, LibusbSettingFilterFn filter) {
    if (path == nullptr || path[0] == '\0' || opened == nullptr) return ARGUMENTBAD;
    *opened = LibusbOpened{};
    int rc = libusb_init(&opened->context);
    if (rc != LIBUSB_SUCCESS) {
        opened->context = nullptr;
        return LibusbCommon_RetConvert(rc, column);
    }
    const ssize_t devices = libusb_get_device_list(opened->context, &opened->list);
    if (devices < 0) {
        opened->list = nullptr;
        LibusbCommon_Release(opened);
        return ENUM_FAIL;
    }
    if (devices == 0) {
        LibusbCommon_Release(opened);
        return UNKOWN;
    }
    for (ssize_t i = 0; i < devices; ++i) {
        LibusbPathMatch match;
        // A device whose descriptors cannot be read is skipped here, whereas enumeration stops on
        // it.
        if (LibusbCommon_MatchPath(opened->list[i], path, interfaceClass, column, &match, filter) != OK) continue;
        if (accept != nullptr && !accept(match)) continue;
        rc = libusb_open(opened->list[i], &opened->handle);
        // A device libusb cannot drive on this platform does not end the search; other open errors
        // do, and their code is returned.
        if (rc == LIBUSB_ERROR_NOT_SUPPORTED) {
            opened->handle = nullptr;
            continue;
        }
        if (rc != LIBUSB_SUCCESS) {
            opened->handle = nullptr;
            LibusbCommon_Release(opened);
            return LibusbCommon_RetConvert(rc, column);
        }
        opened->device = opened->list[i];
        opened->match = match;
        return OK;
    }
    LibusbCommon_Release(opened);
    return UNKOWN;
}

// The handle goes first and the context last, since both handle and list belong to the context.
// Resetting the struct makes a second call harmless.
void LibusbCommon_Release(LibusbOpened* opened) {
    if (opened == nullptr) return;
    if (opened->handle != nullptr) libusb_close(opened->handle);
    if (opened->list != nullptr) libusb_free_device_list(opened->list, 1);
    if (opened->context != nullptr) libusb_exit(opened->context);
    *opened = LibusbOpened{};
}

// If a kernel driver holds the interface, it is detached and the claim tried once more.
// *detachedInterface records this so that the driver can be attached again later; it keeps the
// "none" value when nothing was detached.
uint32_t LibusbCommon_Claim(libusb_device_handle* handle, uint8_t interfaceNumber, LibusbColumn column,
                            uint8_t* detachedInterface) {
    if (detachedInterface != nullptr) *detachedInterface = kLibusbNoDetachedInterface;
    if (handle == nullptr) return ARGUMENTBAD;
    int rc = libusb_claim_interface(handle, interfaceNumber);
    if (rc == LIBUSB_ERROR_BUSY) {
        if (libusb_detach_kernel_driver(handle, interfaceNumber) == LIBUSB_SUCCESS && detachedInterface != nullptr) {
            *detachedInterface = interfaceNumber;
        }
        // Tried even if detaching failed; the code of this second claim is the one reported.
        rc = libusb_claim_interface(handle, interfaceNumber);
    }
    return LibusbCommon_RetConvert(rc, column);
}

// A halted bulk or interrupt endpoint keeps failing until the halt is cleared, which is why a
// stall is dealt with right after the failed transfer.
void LibusbCommon_ClearStall(libusb_device_handle* handle, uint8_t endpoint, int libusbCode) {
    // What the clearing answers changes nothing: the failed transfer keeps
    // its code either way, and a halt still there fails the next transfer.
    if (libusbCode == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle, endpoint);
}

// Repeats transfers until all bytes are taken. The time-out applies to each transfer, not to the
// whole write. With inLen 0 nothing is sent and the answer is OK.
uint32_t LibusbCommon_WriteAll(libusb_device_handle* handle, uint8_t endpoint, const unsigned char* in, uint64_t inLen,
                               unsigned int timeoutMs, LibusbColumn column, uint64_t* sent, bool clearStall) {
    *sent = 0;
    while (*sent < inLen) {
        const uint64_t left = inLen - *sent;
        const int chunk = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        int done = 0;
        const int rc = libusb_bulk_transfer(handle, endpoint, const_cast<unsigned char*>(in) + *sent, chunk, &done,
                                            timeoutMs);
        // Counted before the result is checked, because a failed or timed-out transfer may have
        // moved some bytes and *sent must include them.
        if (done > 0) *sent += static_cast<uint64_t>(done);
        if (rc != LIBUSB_SUCCESS) {
            if (clearStall) LibusbCommon_ClearStall(handle, endpoint, rc);
            return LibusbCommon_RetConvert(rc, column);
        }
        // A success that moved nothing would otherwise keep the loop running forever.
        if (done <= 0) return DeviceIoRet::COMMUNICATE_FAIL;
    }
    return DeviceIoRet::OK;
}

// *failure is written for Stalled and Failed alone; on Data and Quiet it keeps its earlier value.
OwedAnswers::Read LibusbCommon_DiscardRead(libusb_device_handle* handle, uint8_t endpoint, unsigned char* buffer,
                                           int size, unsigned int waitMs, int* failure) {
    int done = 0;
    const int rc = libusb_bulk_transfer(handle, endpoint, buffer, size, &done, waitMs);
    // A transfer cut by its time-out may still have carried bytes.
    if (done > 0) return OwedAnswers::Read::Data;
    if (rc == LIBUSB_SUCCESS || rc == LIBUSB_ERROR_TIMEOUT) return OwedAnswers::Read::Quiet;
    LibusbCommon_ClearStall(handle, endpoint, rc);
    *failure = rc;
    return rc == LIBUSB_ERROR_PIPE ? OwedAnswers::Read::Stalled : OwedAnswers::Read::Failed;
}

// At full speed bInterval counts 1 ms frames: 10 rounds down to 8, giving 8000 us. At high speed
// it is an exponent over 125 us microframes: 4 gives 2^3 * 125 = 1000 us.
uint32_t LibusbCommon_PollPeriodUs(int speed, uint8_t bInterval) {
    constexpr uint32_t kFrameUs = 1000;
    constexpr uint32_t kMicroframeUs = 125;
    // The host polls a full- or low-speed endpoint at the power of two at
    // or below its frames, at most 128 (the USB core rounds it so on submit).
    constexpr unsigned int kMaxFullSpeedFrames = 128;
    const unsigned int frames = bInterval == 0 ? 10u : bInterval;
    const uint32_t fullSpeedUs = std::min(kMaxFullSpeedFrames, std::bit_floor(frames)) * kFrameUs;
    unsigned int exponent = bInterval;
    if (bInterval == 0) {
        exponent = 7;
    } else if (bInterval > 16) {
        // Values above 16 are no valid exponent and are read as milliseconds: 32 * 8 = 256
        // microframes has bit width 9, giving 2^8 * 125 = 32000 us.
        exponent = static_cast<unsigned int>(std::bit_width(bInterval * 8u));
    }
    const uint32_t highSpeedUs = (1u << (exponent - 1)) * kMicroframeUs;
    if (speed >= LIBUSB_SPEED_HIGH) return highSpeedUs;
    if (speed == LIBUSB_SPEED_LOW || speed == LIBUSB_SPEED_FULL) return fullSpeedUs;
    // With the speed unknown the longer period is taken, so a wait is not too short: bInterval 10
    // gives max(8000, 64000) = 64000 us.
    return std::max(fullSpeedUs, highSpeedUs);
}

// Rounds up, so 125 us becomes 1 ms and not 0, while 8000 us stays 8 ms.
unsigned int LibusbCommon_PollIntervalMs(int speed, uint8_t bInterval) {
    return (LibusbCommon_PollPeriodUs(speed, bInterval) + 999) / 1000;
}

unsigned int LibusbCommon_InterruptReadyMs(int speed, uint8_t bInterval) {
    return LibusbCommon_PollIntervalMs(speed, bInterval) + kLibusbFirstPollRoomMs;
}

// Whole means the read timed out with no byte received. A time-out after some bytes, or another
// error, leaves Rest.
OwedAnswers::Owed LibusbCommon_OwedAfterRead(int libusbCode, int done) {
    return libusbCode == LIBUSB_ERROR_TIMEOUT && done <= 0 ? OwedAnswers::Owed::Whole : OwedAnswers::Owed::Rest;
}
