// What the four libusb transports (vendor-class, HID, CCID, bulk-only disk)
// share: the device names "%04x:%04x:%02x", enumeration by vendor:product id
// and interface class, matching a name back to a device and its endpoints,
// the interface claim with kernel-driver detach, and the conversion of
// libusb results into transport codes.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "DeviceIo/OwedAnswers.h"
#include "DeviceIo/UsbMatchTable.h"

// The transport whose column of the libusb code table applies.
enum class LibusbColumn { VendorClass, Hid, Ccid, Disk };

// libusb result → transport code (DeviceIoRet) in one transport's column.
uint32_t LibusbCommon_RetConvert(int libusbCode, LibusbColumn column);

// Length of "%04x:%04x:%02x" without its NUL.
constexpr size_t kLibusbPathLength = 12;
// The private name buffer of one enumeration.
constexpr size_t kLibusbEnumBufferSize = 131072;

// "%04x:%04x:%02x" of bus number, device address and interface number.
std::string LibusbCommon_Path(uint8_t bus, uint8_t address, uint8_t interfaceNumber);

// Optional tail of a name (a CCID reader adds ":" and its interface string).
// Returns 0 or a transport code that stops the enumeration.
typedef uint32_t (*LibusbPathSuffixFn)(libusb_device* device, const libusb_interface_descriptor* setting,
                                       std::string* path);

// A further condition on an alternate setting of the interface class (the
// disk transport's subclass and protocol); null accepts every setting.
typedef bool (*LibusbSettingFilterFn)(const libusb_interface_descriptor& setting);

struct LibusbEnumRule {
    const UsbMatchRow* row;        // vendor:product ids of the catalogue row
    uint8_t interfaceClass;        // first alternate setting of this class names the device
    LibusbColumn column;
    LibusbPathSuffixFn suffix;     // may be null
    LibusbSettingFilterFn filter = nullptr;
    // Every interface with a setting of the class yields a name (a reader
    // with two CCID interfaces is two devices), not only the first.
    bool everyInterface = false;
};

// The common enumeration: one name per matching device, each with its NUL,
// one more NUL after the last; size and count as the catalogue's EnumDevice
// entry describes them.
uint32_t LibusbCommon_EnumDevice(const LibusbEnumRule& rule, char* buffer, uint32_t* size, uint32_t* count);

// Endpoints and ids of the interface a name stands for.
struct LibusbPathMatch {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t interfaceNumber = 0;
    // First endpoints of the matching setting, in endpoint order.
    int bulkIn = -1;        // first non-interrupt endpoint with bit 7 set
    int bulkOut = -1;       // first non-interrupt endpoint with bit 7 clear
    int interruptIn = -1;
    int interruptOut = -1;
    uint8_t interruptInInterval = 0;  // bInterval of interruptIn
    bool matched = false;
};

// Fills match for the setting of interfaceClass whose name equals path.
// 0 when some setting matched; ENUM_FAIL when none did; a converted code when
// the descriptors cannot be read. Which endpoints a transport needs is its
// own check.
uint32_t LibusbCommon_MatchPath(libusb_device* device, const char* path, uint8_t interfaceClass, LibusbColumn column,
                                LibusbPathMatch* match, LibusbSettingFilterFn filter = nullptr);

// A device opened by name: its own library context and device list (kept so
// that the device stays valid for reopening), the device and the open handle.
struct LibusbOpened {
    libusb_context* context = nullptr;
    libusb_device** list = nullptr;
    libusb_device* device = nullptr;
    libusb_device_handle* handle = nullptr;
    LibusbPathMatch match;
};

// Opens the first device whose interface of interfaceClass has the given
// name and passes accept(match). A device whose open is not supported is
// passed over. On failure nothing is kept.
typedef bool (*LibusbMatchAcceptFn)(const LibusbPathMatch& match);
uint32_t LibusbCommon_OpenPath(const char* path, uint8_t interfaceClass, LibusbColumn column,
                               LibusbMatchAcceptFn accept, LibusbOpened* opened,
                               LibusbSettingFilterFn filter = nullptr);
// Closes the handle (when open), releases the list and ends the context.
void LibusbCommon_Release(LibusbOpened* opened);

// Marks no driver detached (255), claims the interface; when libusb answers
// busy, detaches the kernel driver (remembering the interface when that
// worked) and claims once more. A remaining failure comes back converted.
constexpr uint8_t kLibusbNoDetachedInterface = 255;
uint32_t LibusbCommon_Claim(libusb_device_handle* handle, uint8_t interfaceNumber, LibusbColumn column,
                            uint8_t* detachedInterface);

// A transfer that ended with libusbCode on endpoint: when the endpoint
// stalled, it stays halted until the host clears it, so the halt is cleared
// at once and the next transfer can work. The failure keeps its code.
void LibusbCommon_ClearStall(libusb_device_handle* handle, uint8_t endpoint, int libusbCode);

// Writes all of in to endpoint in transfers of the synchronous bulk call
// (which serves interrupt endpoints alike); *sent counts what the device
// took. A transfer that moves nothing ends the write (COMMUNICATE_FAIL)
// rather than looping for ever. With clearStall an endpoint that stalled is
// cleared (LibusbCommon_ClearStall).
uint32_t LibusbCommon_WriteAll(libusb_device_handle* handle, uint8_t endpoint, const unsigned char* in, uint64_t inLen,
                               unsigned int timeoutMs, LibusbColumn column, uint64_t* sent, bool clearStall = false);

// One read of endpoint whose bytes are dropped (what a failed command left
// to come), into buffer of size bytes; a failed read leaves its libusb code
// in *failure, and an endpoint that stalled is cleared (Stalled).
OwedAnswers::Read LibusbCommon_DiscardRead(libusb_device_handle* handle, uint8_t endpoint, unsigned char* buffer,
                                           int size, unsigned int waitMs, int* failure);
// What a bulk endpoint holds reaches the host at the next (micro)frame.
constexpr unsigned int kLibusbBulkReadyMs = 1;
// An interrupt endpoint is polled once per period, as Linux schedules it
// from the bus speed (a libusb_speed) and the endpoint's bInterval, which
// libusb hands over as the device declared it; the USB core replaces an
// invalid one before it schedules the endpoint:
//  - full and low speed: bInterval frames of 1 ms (1 to 255; 0 is 10),
//    which the host rounds down to a power of two of at most 128 frames
//    (10 is polled every 8 ms, 255 every 128 ms);
//  - high speed and faster: 2^(bInterval-1) microframes of 125 us (1 to
//    16); 0 is 8 ms, and a value above 16 is read as a full-speed one, with
//    the exponent fls(bInterval x 8) (32 is 32 ms, 255 is 128 ms);
//  - a speed libusb does not know: the longer of the two readings.
// In microseconds, and in whole milliseconds rounded up.
uint32_t LibusbCommon_PollPeriodUs(int speed, uint8_t bInterval);
unsigned int LibusbCommon_PollIntervalMs(int speed, uint8_t bInterval);
// The host polls a newly submitted interrupt transfer up to one period
// after its submit, and a full-speed device behind a high-speed hub adds
// its split transactions: a read of exactly one period can end just before
// that poll. What an interrupt IN endpoint holds is read for one period and
// this much more.
constexpr unsigned int kLibusbFirstPollRoomMs = 1;
unsigned int LibusbCommon_InterruptReadyMs(int speed, uint8_t bInterval);
// What a read that ended with libusbCode after done bytes leaves the device
// to send: the whole answer when it ran out of time with nothing, else the
// rest of an answer under way.
OwedAnswers::Owed LibusbCommon_OwedAfterRead(int libusbCode, int done);
