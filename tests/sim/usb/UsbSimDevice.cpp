/*
 * Plays the kernel's usbfs side of one emulated USB device: ioctls that umockdev intercepts arrive
 * in HandleIoctl and are answered from the description, the installed handlers and the queued IN
 * answers. A submitted URB completes its ioctl at once and then waits, is answered or is kept
 * silent; Finish sets its status and Deliver hands it to a reap of the same client. Submits and
 * queued answers meet in Pump, finished transfers and parked reaps meet in Deliver, so either side
 * may come first. One mutex guards all this state, and it is released around test handlers and
 * calls to Pump, which locks it itself. Shutdown drops everything that is still held, while Unplug
 * ends it as a device that left.
 */
#include "sim/usb/UsbSimDevice.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sim/usb/UsbSimTestbed.h"

namespace usbsim {

namespace {

// libusb polls the node, which is always ready, so an empty non-blocking reap
// is held back this long (or until a transfer of its client ends) to keep it
// from spinning. The one exception is the reap that libusb sends right after
// picking up a transfer, to learn that nothing else has ended: holding that
// one back would only delay the transfer's end.
constexpr auto kParkedReapTime = std::chrono::milliseconds(5);

// With these flags libusb passes a bulk transfer down as one URB instead of cutting it into 16 KB
// pieces, so one URB here matches one transfer of the host. The zero-packet flag lets it accept
// transfers that ask for a closing empty packet.
constexpr uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

// A control URB's buffer starts with this many setup bytes; its data stage follows in the same
// buffer.
constexpr size_t kSetupSize = 8;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorString = 3;

// Follows the client pointer stored at offset in data and gives a local copy of length bytes
// behind it. For an ioctl argument offset 0 is the pointer itself; for a URB the offset is that of
// its buffer field. The caller owns the returned reference and must unref it. A failed lookup
// gives nullptr, with the GError freed, and callers turn that into EFAULT.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error != nullptr) {
        g_clear_error(&error);
        if (child != nullptr) g_object_unref(child);
        return nullptr;
    }
    return child;
}

}  // namespace

// One submitted transfer, owned by whoever holds the raw pointer: at any time that is the method
// working on it or one of m_waitingIn, m_silentOut and m_finished. Code that takes it out of a
// list must pass it to Finish or delete it, or its three references leak.
struct Device::Urb {
    UMockdevIoctlClient* client = nullptr;  // ref held
    UMockdevIoctlData* urb = nullptr;       // the usbdevfs_urb, ref held
    UMockdevIoctlData* buffer = nullptr;    // its data buffer, ref held; IN data: only once reaped
    uint8_t type = 0;
    uint8_t endpoint = 0;
    size_t length = 0;
    // Kept apart from buffer because the client's memory is not fetched at submit for IN data;
    // Deliver copies it over.
    Bytes answer;  // IN data for the buffer, written when the transfer is reaped
    std::chrono::steady_clock::time_point submittedAt = std::chrono::steady_clock::now();

    ~Urb() {
        if (buffer != nullptr) g_object_unref(buffer);
        if (urb != nullptr) g_object_unref(urb);
        if (client != nullptr) g_object_unref(client);
    }
    usbdevfs_urb* Raw() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
};

// The descriptors and strings are built from m_spec, since desc has already been moved from. That
// needs m_spec to be declared before both in the class, because members are initialized in
// declaration order.
Device::Device(Testbed& testbed, DeviceDescription desc)
    : m_testbed(testbed), m_spec(std::move(desc)), m_descriptors(BuildDescriptors(m_spec)),
      m_strings(BuildStringTable(m_spec)) {
    // m_drivers holds the current binding and changes with detach, claim and attach; the
    // description keeps the plug-in driver so that a later USBDEVFS_CONNECT can bind it again.
    for (const auto& iface : m_spec.interfaces) {
        if (!iface.kernelDriver.empty()) m_drivers[iface.number] = iface.kernelDriver;
    }
}

// Shutdown goes first so that the URBs and parked reaps release their umockdev references before
// the handler is let go.
Device::~Device() {
    Shutdown();
    if (m_handler != nullptr) g_object_unref(m_handler);
}

// Drops all transfers and parked reaps without completing them, unlike Unplug. Once m_shutdown is
// set, HandleIoctl answers ENODEV to every request, reaps included, so the lists stay empty. A
// second call finds nothing left to free.
void Device::Shutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = true;
    for (auto& [ep, urbs] : m_waitingIn) {
        for (Urb* urb : urbs) delete urb;
        urbs.clear();
    }
    for (Urb* urb : m_silentOut) delete urb;
    m_silentOut.clear();
    for (auto& [client, urbs] : m_finished) {
        for (Urb* urb : urbs) delete urb;
    }
    m_finished.clear();
    for (auto& parked : m_parked) {
        g_object_unref(parked.arg);
        g_object_unref(parked.client);
    }
    m_parked.clear();
    m_pickedUp.clear();
}

// Bus and address are three-digit decimals here: bus 1, address 16 gives "/dev/bus/usb/001/016".
std::string Device::DevNode() const {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", m_spec.busNumber, m_spec.deviceAddress);
    return node;
}

// The same numbers in hexadecimal, so bus 1, address 16, interface 0 gives "0001:0010:00". The
// twelve characters and the terminator fit the buffer.
std::string Device::PathName(uint8_t interfaceNumber) const {
    char name[16];
    std::snprintf(name, sizeof name, "%04x:%04x:%02x", m_spec.busNumber, m_spec.deviceAddress, interfaceNumber);
    return name;
}

bool Device::Present() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_present;
}

void Device::SetOutHandler(OutHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outHandler = std::move(handler);
}

void Device::SetControlHandler(ControlHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_controlHandler = std::move(handler);
}

// The delay runs from this call, not from the end of the answer before it. Answers still leave in
// queue order: one queued with 50 ms and then one with 0 ms both go out after 50 ms, given enough
// waiting transfers. The inner scope releases the mutex before Pump takes it again.
void Device::QueueIn(uint8_t endpoint, Bytes data, std::chrono::milliseconds delay) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inAnswers[endpoint].push_back({std::move(data), false, false, std::chrono::steady_clock::now() + delay});
    }
    Pump(endpoint);
}

// Stalls a single IN transfer; the endpoint is not halted and the next queued answer is served as
// usual.
void Device::QueueInStall(uint8_t endpoint, std::chrono::milliseconds delay) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inAnswers[endpoint].push_back({{}, true, false, std::chrono::steady_clock::now() + delay});
    }
    Pump(endpoint);
}

// Like QueueInStall, but the endpoint then stays halted until the host clears it, and the
// transfers waiting behind the stalled one stall too.
void Device::QueueInHalt(uint8_t endpoint, std::chrono::milliseconds delay) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inAnswers[endpoint].push_back({{}, true, true, std::chrono::steady_clock::now() + delay});
    }
    Pump(endpoint);
}

// Ends one IN transfer with a chosen error. urbErrno is given as a positive errno, since Pump
// negates it for the URB status.
void Device::QueueInFailure(uint8_t endpoint, int urbErrno, std::chrono::milliseconds delay) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        InAnswer failure{{}, false, false, std::chrono::steady_clock::now() + delay};
        failure.urbErrno = urbErrno;
        m_inAnswers[endpoint].push_back(std::move(failure));
    }
    Pump(endpoint);
}

// Halts the endpoint so that it takes times clears to lift it. With times 3, two extra halts are
// stored: the first two clears only use those up and the third lifts the halt. A value of 1 or
// less needs one clear.
void Device::Halt(uint8_t endpoint, int times) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_halted.insert(endpoint);
        m_haltsAfterClear[endpoint] = times > 1 ? times - 1 : 0;
    }
    Pump(endpoint);
}

bool Device::Halted(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_halted.count(endpoint) != 0;
}

// Stalls IN transfers until an OUT transfer reaches the device. USBDEVFS_CLEAR_HALT does not end
// this state; only HandleOut empties the set.
void Device::StallInUntilOut(uint8_t endpoint) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stallInUntilOut.insert(endpoint);
    }
    Pump(endpoint);
}

// Takes effect after the next OUT transfer that the device takes, so the command itself still gets
// through.
void Device::HaltAtNextOut(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_haltAtNextOut.insert(endpoint);
}

std::vector<InServed> Device::ServedIn(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_servedIn.find(endpoint);
    return it == m_servedIn.end() ? std::vector<InServed>{} : it->second;
}

// Drops the queued answers only. Transfers of the host keep waiting, a halt stays, and a Pump
// already scheduled for a dropped answer finds nothing to serve.
void Device::ClearIn(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inAnswers[endpoint].clear();
}

std::vector<OutRecord> Device::OutTransfers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outRecords;
}

void Device::ClearOutTransfers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outRecords.clear();
}

// Returns true as soon as count records exist, or false at the timeout. Records count from the
// last ClearOutTransfers, and those already there satisfy the wait at once. The mutex is released
// while waiting, so ioctls go on.
bool Device::WaitForOutTransfers(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_outRecords.size() >= count; });
}

size_t Device::WaitingInTransfers(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_waitingIn.find(endpoint);
    return it == m_waitingIn.end() ? 0 : it->second.size();
}

// Counts transfers waiting at this moment, not all that were ever submitted. One that is answered
// or stalled straight after its submit may be gone before the waiting thread looks.
bool Device::WaitForWaitingIn(uint8_t endpoint, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        auto it = m_waitingIn.find(endpoint);
        return it != m_waitingIn.end() && it->second.size() >= count;
    });
}

DeviceCounters Device::Counters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counters;
}

std::vector<std::chrono::microseconds> Device::DiscardedInTimes(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_discardedIn.find(endpoint);
    return it == m_discardedIn.end() ? std::vector<std::chrono::microseconds>{} : it->second;
}

std::vector<std::chrono::steady_clock::time_point> Device::DiscardedInAt(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_discardedInAt.find(endpoint);
    return it == m_discardedInAt.end() ? std::vector<std::chrono::steady_clock::time_point>{} : it->second;
}

std::string Device::BoundDriver(uint8_t interfaceNumber) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_drivers.find(interfaceNumber);
    return it == m_drivers.end() ? std::string() : it->second;
}

// Takes over the caller's reference to handler, which the destructor releases.
void Device::MarkPlugged(std::string sysPath, UMockdevIoctlBase* handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sysPath = std::move(sysPath);
    m_handler = handler;
    m_present = true;
}

// Ends every open transfer with ENODEV before it answers the parked reaps. With three waiting IN
// transfers and one parked reap, that reap gets the first transfer, the other two stay in
// m_finished for later reaps, and only then do reaps fail with ENODEV.
void Device::Unplug() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_present = false;
    std::vector<Urb*> ended;
    // The transfers are first moved out of their lists, because Finish may deliver and delete them
    // and no list may keep such a pointer.
    for (auto& [ep, urbs] : m_waitingIn) {
        ended.insert(ended.end(), urbs.begin(), urbs.end());
        urbs.clear();
    }
    m_counters.outEndedByLeaving += static_cast<int>(m_silentOut.size());
    ended.insert(ended.end(), m_silentOut.begin(), m_silentOut.end());
    m_silentOut.clear();
    for (Urb* urb : ended) Finish(urb, -ENODEV, nullptr, 0, 0);
    // Reaps that found nothing now learn that the device is gone.
    for (auto& parked : m_parked) {
        umockdev_ioctl_client_complete(parked.client, -1, ENODEV);
        g_object_unref(parked.arg);
        g_object_unref(parked.client);
    }
    m_parked.clear();
    m_pickedUp.clear();
    m_changed.notify_all();
}

const InterfaceDescription* Device::InterfaceFor(uint8_t number) const {
    for (const auto& iface : m_spec.interfaces) {
        if (iface.number == number) return &iface;
    }
    return nullptr;
}

// Endpoint 0 exists in both directions without being described. Other addresses are looked up in
// all alternate settings, whichever one the host has chosen.
bool Device::EndpointExists(uint8_t address) const {
    if ((address & 0x7F) == 0) return true;
    for (const auto& iface : m_spec.interfaces) {
        for (const auto& alt : iface.altSettings) {
            for (const auto& ep : alt.endpoints) {
                if (ep.address == address) return true;
            }
        }
    }
    return false;
}

// Index 0 is the list of languages; index i is strings[i-1], and an index past the table gives
// empty bytes, which the caller turns into a stall. Each character becomes a two-byte
// little-endian unit: "AB" gives 6, 3, 'A', 0, 'B', 0. The one-byte length field has room for 126
// characters.
Bytes Device::StringDescriptor(uint16_t index) const {
    if (index == 0) return {4, kDescriptorString, 0x09, 0x04};  // English (US)
    if (index > m_strings.strings.size()) return {};
    const std::string& text = m_strings.strings[index - 1];
    Bytes out{static_cast<uint8_t>(2 + 2 * text.size()), kDescriptorString};
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// Either completes the client with a result or leaves it parked in a reap, and returns true in
// both cases to tell umockdev that the request is handled. m_mutex is held throughout, apart from
// the stretches where submit and clear-halt release it.
bool Device::HandleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // A device that left still hands out the transfers it ended.
    if (m_shutdown || (!m_present && !reap)) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }

    // Ends a request: drops the resolved data, if any, and completes the client. Whatever the
    // client is to read must be written into data before this call. err matters only with a result
    // of -1.
    auto completeInt = [&](UMockdevIoctlData* data, long result, int err) {
        if (data != nullptr) g_object_unref(data);
        umockdev_ioctl_client_complete(client, result, err);
        return true;
    };

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = Resolve(arg, 0, sizeof(uint32_t));
        if (caps == nullptr) return completeInt(nullptr, -1, EFAULT);
        std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        // libusb asks for the capabilities when it opens a device, so this request stands for an
        // open.
        ++m_counters.opens;
        return completeInt(caps, 0, 0);
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* data = Resolve(arg, 0, sizeof(unsigned int));
        if (data == nullptr) return completeInt(nullptr, -1, EFAULT);
        unsigned int number = 0;
        std::memcpy(&number, data->data, sizeof number);
        if (number > 0xFF || InterfaceFor(static_cast<uint8_t>(number)) == nullptr) return completeInt(data, -1, ENOENT);
        // An empty name means that nothing is bound. The interface was checked first, so the
        // lookup cannot add an entry for an interface the device does not have.
        std::string& driver = m_drivers[static_cast<uint8_t>(number)];
        if (request == USBDEVFS_CLAIMINTERFACE) {
            // A kernel driver holds the interface until it is detached.
            if (!driver.empty() && driver != "usbfs") return completeInt(data, -1, EBUSY);
            driver = "usbfs";
            ++m_counters.claims;
        } else {
            // Only an interface held through usbfs can be released. It is then unbound; the kernel
            // driver does not come back until USBDEVFS_CONNECT.
            if (driver != "usbfs") return completeInt(data, -1, EINVAL);
            driver.clear();
            ++m_counters.releases;
        }
        return completeInt(data, 0, 0);
    }
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_getdriver));
        if (data == nullptr) return completeInt(nullptr, -1, EFAULT);
        auto* query = reinterpret_cast<usbdevfs_getdriver*>(data->data);
        if (query->interface > 0xFF || InterfaceFor(static_cast<uint8_t>(query->interface)) == nullptr) {
            return completeInt(data, -1, EINVAL);
        }
        const std::string& driver = m_drivers[static_cast<uint8_t>(query->interface)];
        if (driver.empty()) return completeInt(data, -1, ENODATA);
        // Clearing the field and copying at most its size minus one keeps the name terminated,
        // even if it has to be cut.
        std::memset(query->driver, 0, sizeof query->driver);
        std::memcpy(query->driver, driver.data(), std::min(driver.size(), sizeof query->driver - 1));
        return completeInt(data, 0, 0);
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
        if (data == nullptr) return completeInt(nullptr, -1, EFAULT);
        auto* command = reinterpret_cast<usbdevfs_ioctl*>(data->data);
        const InterfaceDescription* iface =
            command->ifno >= 0 && command->ifno <= 0xFF ? InterfaceFor(static_cast<uint8_t>(command->ifno)) : nullptr;
        if (iface == nullptr) return completeInt(data, -1, EINVAL);
        std::string& driver = m_drivers[iface->number];
        if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            if (driver.empty()) return completeInt(data, -1, ENODATA);
            driver.clear();
            ++m_counters.detaches;
            return completeInt(data, 0, 0);
        }
        // The result tells libusb what happened: 1 means that a driver was bound, 0 that there was
        // none to bind or one is bound already. A claimed interface gives EBUSY, so the host has
        // to release it before attaching.
        if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            if (driver == "usbfs") return completeInt(data, -1, EBUSY);
            if (!driver.empty() || iface->kernelDriver.empty()) return completeInt(data, 0, 0);
            driver = iface->kernelDriver;
            ++m_counters.attaches;
            return completeInt(data, 1, 0);
        }
        return completeInt(data, -1, ENOTTY);
    }
    // Detach and claim in one step, which cannot fail with EBUSY as a plain claim does. A detach
    // is counted only if a real kernel driver was bound, not for an interface already held by
    // usbfs.
    case USBDEVFS_DISCONNECT_CLAIM: {
        UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_disconnect_claim));
        if (data == nullptr) return completeInt(nullptr, -1, EFAULT);
        auto* claim = reinterpret_cast<usbdevfs_disconnect_claim*>(data->data);
        if (claim->interface > 0xFF || InterfaceFor(static_cast<uint8_t>(claim->interface)) == nullptr) {
            return completeInt(data, -1, ENOENT);
        }
        std::string& driver = m_drivers[static_cast<uint8_t>(claim->interface)];
        if (!driver.empty() && driver != "usbfs") {
            driver.clear();
            ++m_counters.detaches;
        }
        driver = "usbfs";
        ++m_counters.claims;
        return completeInt(data, 0, 0);
    }
    // Counted without reading the argument; the description's single configuration stays in force.
    case USBDEVFS_SETCONFIGURATION:
        ++m_counters.setConfigurations;
        return completeInt(nullptr, 0, 0);
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_RESETEP:
        return completeInt(nullptr, 0, 0);
    case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData* data = Resolve(arg, 0, sizeof(unsigned int));
        if (data == nullptr) return completeInt(nullptr, -1, EFAULT);
        unsigned int endpoint = 0;
        std::memcpy(&endpoint, data->data, sizeof endpoint);
        if (endpoint > 0xFF || !EndpointExists(static_cast<uint8_t>(endpoint))) return completeInt(data, -1, EINVAL);
        ++m_counters.clearHalts;
        // Uses up one of the further halts that Halt stored, in which case the endpoint stays
        // halted although the request succeeds.
        int& haltsLeft = m_haltsAfterClear[static_cast<uint8_t>(endpoint)];
        if (haltsLeft > 0) {
            --haltsLeft;
        } else {
            m_halted.erase(static_cast<uint8_t>(endpoint));
        }
        completeInt(data, 0, 0);
        // What waited behind the halt may go now.
        if ((endpoint & 0x80) != 0) {
            // Pump locks m_mutex itself, so calling it with the lock held would deadlock. OUT
            // endpoints need no Pump, as their transfers do not wait behind a halt.
            lock.unlock();
            Pump(static_cast<uint8_t>(endpoint));
        }
        return true;
    }
    // Only counted: claims, halts, queued answers and open transfers stay as they are.
    case USBDEVFS_RESET:
        ++m_counters.resets;
        return completeInt(nullptr, 0, 0);
    case USBDEVFS_SUBMITURB:
        HandleSubmit(client, arg, lock);
        return true;
    case USBDEVFS_DISCARDURB:
        // Success means only that the transfer was ended; the client still has to reap it. EINVAL
        // tells libusb that the URB is no longer pending, as when it has ended already.
        if (HandleDiscard(client, arg)) {
            ++m_counters.discards;
            return completeInt(nullptr, 0, 0);
        }
        return completeInt(nullptr, -1, EINVAL);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        HandleReap(client, arg, request == USBDEVFS_REAPURB);
        return true;
    default:
        return completeInt(nullptr, -1, ENOTTY);
    }
}

// Checks the URB, completes the submit ioctl and passes the transfer on by kind: control and OUT
// are worked off here, IN waits for an answer. The lock is held on entry and on return but may be
// released in between.
void Device::HandleSubmit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, std::unique_lock<std::mutex>& lock) {
    UMockdevIoctlData* urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (urbData == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* raw = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // Only control, bulk and interrupt URBs are known. A refused submit creates no transfer, so
    // there is nothing to reap for it.
    if (raw->buffer_length < 0 || !EndpointExists(raw->endpoint) ||
        (raw->type != USBDEVFS_URB_TYPE_CONTROL && raw->type != USBDEVFS_URB_TYPE_BULK &&
         raw->type != USBDEVFS_URB_TYPE_INTERRUPT)) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, raw->buffer_length < 0 ? EINVAL : ENOENT);
        return;
    }
    // The client's buffer of a bulk or interrupt IN transfer is fetched only
    // when the transfer is reaped, and only as far as the answer goes: copying
    // the whole of it (often 100 KB) each way was most of the emulation's work.
    const bool inData = raw->type != USBDEVFS_URB_TYPE_CONTROL && (raw->endpoint & 0x80) != 0;
    UMockdevIoctlData* buffer = nullptr;
    if (raw->buffer_length > 0 && !inData) {
        // Control and OUT data must be fetched now, while the client still waits in the submit and
        // its memory can be reached.
        buffer = Resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(raw->buffer_length));
        if (buffer == nullptr) {
            g_object_unref(urbData);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }
    auto* urb = new Urb;
    // The client reference keeps the pointer valid as the key that later matches this transfer to
    // its client's reaps and discards.
    urb->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    urb->urb = urbData;
    urb->buffer = buffer;
    urb->type = raw->type;
    urb->endpoint = raw->endpoint;
    urb->length = static_cast<size_t>(raw->buffer_length);
    // The URB is left as the client filled it until it ends: what umockdev
    // syncs back at the reap is the difference from that.
    // The submit itself succeeds at once; the transfer ends later and is
    // picked up by a reap.
    umockdev_ioctl_client_complete(client, 0, 0);

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        HandleControl(urb, lock);
    } else if ((urb->endpoint & 0x80) == 0) {
        HandleOut(urb, lock);
    } else {
        // The transfer joins the queue before Pump looks at it, so immediate and later answers
        // take the same path.
        m_waitingIn[urb->endpoint].push_back(urb);
        m_changed.notify_all();
        // Copied because another thread may end and delete urb once the lock is released.
        const uint8_t endpoint = urb->endpoint;
        lock.unlock();
        Pump(endpoint);
        lock.lock();
    }
}

// Answers standard descriptor requests from the description and gives all others to the control
// handler. The lock is released only while that handler runs.
void Device::HandleControl(Urb* urb, std::unique_lock<std::mutex>& lock) {
    if (urb->length < kSetupSize) {
        Finish(urb, -EINVAL, nullptr, 0, 0);
        return;
    }
    const uint8_t* setupBytes = urb->buffer->data;
    // Setup fields are little-endian. The bytes 80 06 00 01 00 00 12 00 give value 0x0100, so
    // descriptor type 1 with index 0, and length 18.
    ControlSetup setup;
    setup.requestType = setupBytes[0];
    setup.request = setupBytes[1];
    setup.value = static_cast<uint16_t>(setupBytes[2] | (setupBytes[3] << 8));
    setup.index = static_cast<uint16_t>(setupBytes[4] | (setupBytes[5] << 8));
    setup.length = static_cast<uint16_t>(setupBytes[6] | (setupBytes[7] << 8));
    const bool in = (setup.requestType & 0x80) != 0;
    // The data stage is bounded by both the setup packet and the buffer: a setup length of 255 in
    // a 72-byte buffer leaves room for 64 bytes.
    const size_t room = std::min<size_t>(setup.length, urb->length - kSetupSize);

    ControlResult result;
    if (setup.requestType == 0x80 && setup.request == 6) {  // standard GET_DESCRIPTOR
        const uint8_t kind = static_cast<uint8_t>(setup.value >> 8);
        const uint8_t index = static_cast<uint8_t>(setup.value & 0xFF);
        Bytes answer;
        if (kind == kDescriptorDevice) {
            // m_descriptors starts with the device descriptor, which is 18 bytes long by the USB
            // standard; the configuration with all its parts is the rest. Only configuration index
            // 0 exists.
            answer.assign(m_descriptors.begin(), m_descriptors.begin() + 18);
        } else if (kind == kDescriptorConfiguration && index == 0) {
            answer.assign(m_descriptors.begin() + 18, m_descriptors.end());
        } else if (kind == kDescriptorString) {
            answer = StringDescriptor(index);
        }
        // An unknown or absent descriptor stalls, which is how a device refuses a control request.
        result = answer.empty() ? ControlResult::Stall() : ControlResult::Data(std::move(answer));
    } else if (m_controlHandler) {
        Bytes outData;
        if (!in) outData.assign(setupBytes + kSetupSize, setupBytes + kSetupSize + room);
        // The handler is copied and called unlocked, so it may call QueueIn, Halt or Unplug, which
        // take the mutex, and SetControlHandler may replace the original meanwhile.
        ControlHandler handler = m_controlHandler;
        lock.unlock();
        result = handler(*this, setup, outData);
        lock.lock();
    }
    if (result.stall) {
        Finish(urb, -EPIPE, nullptr, 0, 0);
    } else if (in) {
        // A host that asks for 9 bytes of a longer descriptor gets the first 9. The offset puts
        // the data behind the setup bytes, and the reported length does not include those.
        Finish(urb, 0, result.data.data(), std::min(room, result.data.size()), kSetupSize);
    } else {
        Finish(urb, 0, nullptr, room, kSetupSize);
    }
}

// Lets the OUT handler decide how the transfer ends and records it. A transfer refused by a halted
// endpoint reaches neither the handler nor the records.
void Device::HandleOut(Urb* urb, std::unique_lock<std::mutex>& lock) {
    // A halted endpoint takes nothing until the host clears it.
    if (m_halted.count(urb->endpoint) != 0 && m_present) {
        ++m_counters.stalls;
        Finish(urb, -EPIPE, nullptr, 0, 0);
        return;
    }
    // A command reaches the device: it may be read again.
    m_stallInUntilOut.clear();
    Bytes data;
    if (urb->buffer != nullptr) data.assign(urb->buffer->data, urb->buffer->data + urb->length);
    OutResult result;
    if (m_outHandler) {
        // Called on a copy and without the lock, as in HandleControl, so the handler can queue the
        // reply to this command right away. The URB is in no list during the call, so neither
        // Unplug nor a discard can touch it.
        OutHandler handler = m_outHandler;
        lock.unlock();
        result = handler(*this, urb->endpoint, data);
        lock.lock();
    }
    size_t accepted = 0;
    switch (result.kind) {
    case OutResult::Kind::Accept:
    case OutResult::Kind::TakenUntilLeaving:
        accepted = data.size();
        break;
    case OutResult::Kind::Partial:
        accepted = std::min(result.accepted, data.size());
        break;
    default:
        break;
    }
    // Recorded before the transfer ends, so a host that has seen the end also finds the record.
    // Stalled, failed and silent transfers are recorded too, with 0 bytes accepted.
    m_outRecords.push_back({urb->endpoint, std::move(data), accepted});
    m_changed.notify_all();
    // The device may have left while the handler ran. Unplug could not see this transfer then, so
    // it has to be ended here.
    if (!m_present) {
        if (result.kind == OutResult::Kind::TakenUntilLeaving) ++m_counters.outEndedByLeaving;
        Finish(urb, -ENODEV, nullptr, 0, 0);
        return;
    }
    switch (result.kind) {
    case OutResult::Kind::Accept:
    case OutResult::Kind::Partial:
        Finish(urb, 0, nullptr, accepted, 0);
        break;
    case OutResult::Kind::Stall:
        ++m_counters.stalls;
        Finish(urb, -EPIPE, nullptr, 0, 0);
        break;
    case OutResult::Kind::Fail:
        Finish(urb, -result.urbErrno, nullptr, 0, 0);
        break;
    case OutResult::Kind::Silence:
    case OutResult::Kind::TakenUntilLeaving:
        // Stays open until the host discards it or the device is unplugged.
        m_silentOut.push_back(urb);
        break;
    }
    // An endpoint set to halt at this transfer halts now that the device
    // has taken it; what waits on it stalls.
    const bool took = result.kind == OutResult::Kind::Accept || result.kind == OutResult::Kind::Partial ||
                      result.kind == OutResult::Kind::TakenUntilLeaving;
    if (took && !m_haltAtNextOut.empty()) {
        // Emptying the set here makes the halt apply once. A transfer that was stalled, failed or
        // left in silence does not trigger it, and the set waits for the next one.
        const std::set<uint8_t> halting = std::exchange(m_haltAtNextOut, {});
        for (uint8_t endpoint : halting) {
            m_halted.insert(endpoint);
            m_haltsAfterClear[endpoint] = 0;
        }
        lock.unlock();
        for (uint8_t endpoint : halting) Pump(endpoint);
        lock.lock();
    }
}

// Matches queued answers with waiting IN transfers, oldest first on both sides, until one side
// runs out or the next answer is not yet due. It runs after each change that could make a match
// and must be called without m_mutex held.
void Device::Pump(uint8_t endpoint) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto& answers = m_inAnswers[endpoint];
    auto& waiting = m_waitingIn[endpoint];
    // A halted endpoint stalls every transfer at once; what is queued waits.
    const bool stalling = m_halted.count(endpoint) != 0 || m_stallInUntilOut.count(endpoint) != 0;
    // Queued answers are untouched here and are served once the stall state has ended.
    while (stalling && !waiting.empty() && m_present) {
        Urb* urb = waiting.front();
        waiting.pop_front();
        ++m_counters.stalls;
        Finish(urb, -EPIPE, nullptr, 0, 0);
    }
    while (!stalling && !answers.empty() && !waiting.empty() && m_present) {
        InAnswer& answer = answers.front();
        if (answer.readyAt > std::chrono::steady_clock::now()) {
            // Only the front answer is looked at, which keeps the order. Pump then comes back when
            // it is due; an extra call does no harm, since everything is checked anew.
            m_testbed.Schedule(answer.readyAt, [this, endpoint] { Pump(endpoint); });
            break;
        }
        Urb* urb = waiting.front();
        waiting.pop_front();
        ++m_counters.inServed;
        // Answers that stall are left out of the ServedIn records, while failures are kept with
        // their errno and 0 bytes.
        if (!answer.stall) {
            const auto now = std::chrono::steady_clock::now();
            // The last field of the record tells when the host was there to pick up the data: now
            // if one of its reaps is parked, else the time of its last reap, or now if it has
            // never reaped.
            const bool hostWaits = std::any_of(m_parked.begin(), m_parked.end(),
                                               [urb](const ParkedReap& p) { return p.client == urb->client; });
            const auto asked = m_lastReapAt.find(urb->client);
            m_servedIn[endpoint].push_back(
                {now, answer.urbErrno, std::min(urb->length, answer.data.size()), urb->submittedAt, answer.readyAt,
                 hostWaits || asked == m_lastReapAt.end() ? now : asked->second});
        }
        if (answer.urbErrno != 0) {
            // Copied first, because answer refers to the queue element that pop_front destroys.
            const int urbErrno = answer.urbErrno;
            answers.pop_front();
            Finish(urb, -urbErrno, nullptr, 0, 0);
            continue;
        }
        if (answer.stall) {
            const bool halt = answer.halt;
            answers.pop_front();
            ++m_counters.stalls;
            Finish(urb, -EPIPE, nullptr, 0, 0);
            if (halt) {
                m_halted.insert(endpoint);
                // stalling was worked out before this halt, so the transfers still waiting have to
                // be stalled here.
                while (!waiting.empty()) {
                    Urb* next = waiting.front();
                    waiting.pop_front();
                    ++m_counters.stalls;
                    Finish(next, -EPIPE, nullptr, 0, 0);
                }
                break;
            }
            continue;
        }
        // An answer longer than the transfer is spread over several: 100 bytes for a 64-byte
        // transfer give 64 now and leave 36 for the next. An empty answer ends one transfer with
        // length 0 and is removed.
        const size_t n = std::min(urb->length, answer.data.size());
        Finish(urb, 0, answer.data.data(), n, 0);
        if (n == answer.data.size()) {
            answers.pop_front();
        } else {
            answer.data.erase(answer.data.begin(), answer.data.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    m_changed.notify_all();
}

// Ends a transfer with a status of 0 or a negative errno and queues it for its client. m_mutex
// must be held. Deliver may delete urb at once, so callers must not use it afterwards. length
// becomes the reported length even without data, as for OUT transfers.
void Device::Finish(Urb* urb, int status, const uint8_t* data, size_t length, size_t dataOffset) {
    if (data != nullptr && length > 0) {
        if (urb->buffer != nullptr) {
            std::memcpy(urb->buffer->data + dataOffset, data, length);
        } else {
            urb->answer.assign(data, data + length);
        }
    }
    usbdevfs_urb* raw = urb->Raw();
    raw->status = status;
    raw->actual_length = static_cast<int>(length);
    m_finished[urb->client].push_back(urb);
    Deliver(urb->client);
}

// Hands the client's oldest finished transfer to its first parked reap and does nothing if either
// is missing. It is called both when a transfer ends and when a reap arrives, so the order of the
// two does not matter. Each call delivers at most one transfer, as one reap picks up one URB.
void Device::Deliver(UMockdevIoctlClient* client) {
    auto finished = m_finished.find(client);
    if (finished == m_finished.end() || finished->second.empty()) return;
    auto parked = std::find_if(m_parked.begin(), m_parked.end(), [&](const ParkedReap& p) { return p.client == client; });
    if (parked == m_parked.end()) return;
    Urb* urb = finished->second.front();
    finished->second.pop_front();
    // The client waits in this reap, so its memory can be reached now.
    if (!urb->answer.empty()) {
        // Only the answer's own size is fetched and written: 32 bytes for a 32-byte answer, even
        // in a 100 KB buffer.
        urb->buffer = Resolve(urb->urb, offsetof(usbdevfs_urb, buffer), urb->answer.size());
        if (urb->buffer != nullptr) {
            std::memcpy(urb->buffer->data, urb->answer.data(), urb->answer.size());
        } else {
            // The transfer is still handed out, but as failed and with no data, so the host does
            // not read bytes that never arrived.
            urb->Raw()->status = -EFAULT;
            urb->Raw()->actual_length = 0;
        }
    }
    UMockdevIoctlData* pointer = Resolve(parked->arg, 0, sizeof(void*));
    if (pointer != nullptr) {
        // The reap returns the URB's address as the client knows it, by which libusb finds its
        // transfer again.
        umockdev_ioctl_data_set_ptr(pointer, 0, urb->urb);
        umockdev_ioctl_client_complete(parked->client, 0, 0);
        g_object_unref(pointer);
        // Marks that the client's next non-blocking reap, if nothing else has ended, is to be
        // answered at once.
        m_pickedUp.insert(client);
    } else {
        umockdev_ioctl_client_complete(parked->client, -1, EFAULT);
    }
    g_object_unref(parked->arg);
    g_object_unref(parked->client);
    m_parked.erase(parked);
    delete urb;
}

// Parks the reap and lets Deliver complete it at once if a transfer has ended already. A gone
// device first hands out what is left and then answers ENODEV.
void Device::HandleReap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool block) {
    m_lastReapAt[client] = std::chrono::steady_clock::now();
    if (!m_present) {
        auto finished = m_finished.find(client);
        if (finished == m_finished.end() || finished->second.empty()) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
    }
    // The mark is erased as it is read, so it covers one reap only; the next empty one is held
    // back. If another transfer has ended, the reap goes on to Deliver.
    if (!block && m_pickedUp.erase(client) > 0) {
        auto finished = m_finished.find(client);
        if (finished == m_finished.end() || finished->second.empty()) {
            ++m_counters.emptyReapsAtOnce;
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return;
        }
    }
    // The timer finds its reap by this id, because entries of m_parked move and the same client
    // may have parked a newer reap by then.
    const uint64_t id = m_nextParkId++;
    m_parked.push_back({static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
                        static_cast<UMockdevIoctlData*>(g_object_ref(arg)), id});
    Deliver(client);
    // A blocking reap gets no timer and waits for a transfer or for Unplug. If Deliver has just
    // completed this reap, the timer later finds no such id and does nothing.
    if (!block) m_testbed.Schedule(std::chrono::steady_clock::now() + kParkedReapTime, [this, id] { ExpireReap(id); });
}

// Ends a non-blocking reap that got no transfer in time. EAGAIN tells libusb that nothing is
// ready, so it polls again.
void Device::ExpireReap(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto parked = std::find_if(m_parked.begin(), m_parked.end(), [&](const ParkedReap& p) { return p.id == id; });
    if (parked == m_parked.end()) return;
    if (m_present) ++m_counters.emptyReapsHeldBack;
    umockdev_ioctl_client_complete(parked->client, -1, m_present ? EAGAIN : ENODEV);
    g_object_unref(parked->arg);
    g_object_unref(parked->client);
    m_parked.erase(parked);
}

// Ends a transfer that is still open, either a waiting IN or an OUT kept in silence, and returns
// false for anything else, including one that has finished but is not yet reaped.
bool Device::HandleDiscard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the client's own address of the URB.
    const gulong address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    // Both parts are needed, since two clients are separate processes or handles that can use the
    // same URB address.
    auto matches = [&](Urb* urb) { return urb->client == client && urb->urb->client_addr == address; };
    for (auto& [ep, urbs] : m_waitingIn) {
        auto it = std::find_if(urbs.begin(), urbs.end(), matches);
        if (it != urbs.end()) {
            Urb* urb = *it;
            urbs.erase(it);
            const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
            // Keeps how long the transfer had been open and, in the next list, when it was
            // discarded, so that tests can check the host's timeouts.
            m_discardedIn[ep].push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - urb->submittedAt));
            m_discardedInAt[ep].push_back(now);
            // ENOENT is the status usbfs gives a discarded URB; libusb takes it as a cancelled
            // transfer when it reaps it.
            Finish(urb, -ENOENT, nullptr, 0, 0);
            return true;
        }
    }
    auto it = std::find_if(m_silentOut.begin(), m_silentOut.end(), matches);
    if (it != m_silentOut.end()) {
        Urb* urb = *it;
        m_silentOut.erase(it);
        Finish(urb, -ENOENT, nullptr, 0, 0);
        return true;
    }
    return false;
}

}  // namespace usbsim
