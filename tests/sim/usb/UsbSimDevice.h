// One emulated USB device on a Testbed. It answers the usbdevfs requests that
// libusb sends to its device node, and lets test code play the device: see
// every OUT transfer, queue IN answers (now or late), stall, stay silent,
// answer control requests, and leave the bus while a client runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/usb/UsbSimDescription.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace usbsim {

class Testbed;

// What the device does with one OUT transfer (bulk or interrupt).
struct OutResult {
    enum class Kind { Accept, Partial, Stall, Silence, Fail, TakenUntilLeaving };
    Kind kind = Kind::Accept;
    size_t accepted = 0;  // Partial: bytes taken before the transfer ended
    int urbErrno = 0;     // Fail: the transfer ends with status -urbErrno

    static OutResult Accept() { return {}; }
    static OutResult Partial(size_t n) { return {Kind::Partial, n, 0}; }
    static OutResult Stall() { return {Kind::Stall, 0, 0}; }
    // The transfer never completes; the client's time-out discards it.
    static OutResult Silence() { return {Kind::Silence, 0, 0}; }
    static OutResult Fail(int err) { return {Kind::Fail, 0, err}; }
    // The device takes the bytes, but the transfer ends only as the device
    // leaves the bus, failing with the device gone (or when the client
    // discards it first): a device that restarts on the command before the
    // host saw the transfer end.
    static OutResult TakenUntilLeaving() { return {Kind::TakenUntilLeaving, 0, 0}; }
};

struct ControlSetup {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

struct ControlResult {
    bool stall = true;  // the default: an unknown request stalls
    Bytes data;         // IN data (cut to the request's length)
    static ControlResult Stall() { return {}; }
    static ControlResult Data(Bytes bytes) { return {false, std::move(bytes)}; }
};

// One OUT transfer as the device saw it.
struct OutRecord {
    uint8_t endpoint = 0;
    Bytes data;           // everything the client offered
    size_t accepted = 0;  // what the device took
};

// One IN transfer the device answered from its queue: with data, or with
// the failure queued for it (QueueInFailure).
struct InServed {
    std::chrono::steady_clock::time_point at;  // when the device ended the transfer
    int urbErrno = 0;                          // the failure it ended with; 0: data
    size_t length = 0;                         // the bytes it carried
    // When the host submitted the transfer, and when the answer it carried
    // became ready: a transfer submitted after its answer was ready found
    // that answer waiting.
    std::chrono::steady_clock::time_point submittedAt;
    std::chrono::steady_clock::time_point readyAt;
    // When the host last asked for its ended transfers before this one
    // ended: `at` itself while such a request of its waited. A host that
    // asked nothing since before its transfer's limit ran out was held up
    // and never saw the limit pass.
    std::chrono::steady_clock::time_point hostAskedAt;
};

struct DeviceCounters {
    int opens = 0;        // device node opened by a client (capability query)
    int claims = 0;       // successful interface claims
    int releases = 0;
    int detaches = 0;     // kernel driver detached
    int attaches = 0;
    int resets = 0;
    int clearHalts = 0;
    int stalls = 0;       // transfers ended with a stall
    int setConfigurations = 0;
    int discards = 0;     // transfers cancelled by the client (time-outs)
    int inServed = 0;     // IN transfers answered
    int outEndedByLeaving = 0;  // OUT transfers still open when the device left
    // Non-blocking reaps that found nothing ended: at once, right after the
    // client's previous reap picked up a transfer, or after being held back.
    int emptyReapsAtOnce = 0;
    int emptyReapsHeldBack = 0;
};

class Device {
public:
    using OutHandler = std::function<OutResult(Device&, uint8_t endpoint, const Bytes& data)>;
    using ControlHandler = std::function<ControlResult(Device&, const ControlSetup&, const Bytes& outData)>;

    Device(Testbed& testbed, DeviceDescription desc);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceDescription& Description() const { return m_spec; }
    const std::string& SysPath() const { return m_sysPath; }
    // The node path as the client sees it, "/dev/bus/usb/BBB/DDD".
    std::string DevNode() const;
    // "%04x:%04x:%02x" of bus, address and interface: the name the library
    // gives a libusb device.
    std::string PathName(uint8_t interfaceNumber) const;
    bool Present() const;

    // Called for every OUT transfer, on the emulation thread; it may queue IN
    // answers. Without a handler every OUT transfer is accepted whole.
    void SetOutHandler(OutHandler handler);
    // Called for control requests other than the standard descriptor reads.
    void SetControlHandler(ControlHandler handler);

    // One answer per IN transfer, in order. A delayed answer becomes visible
    // only after the delay. Longer answers than the client's buffer are cut
    // at the buffer's size and the rest stays queued.
    void QueueIn(uint8_t endpoint, Bytes data, std::chrono::milliseconds delay = {});
    void QueueInStall(uint8_t endpoint, std::chrono::milliseconds delay = {});
    // The IN transfer this answer ends stalls, and the endpoint stays
    // halted, as USB endpoints do: every transfer on it stalls at once, and
    // the answers queued behind wait, until the host clears the halt.
    void QueueInHalt(uint8_t endpoint, std::chrono::milliseconds delay = {});
    // The IN transfer this answer ends fails with status -urbErrno (EIO: an
    // I/O error of the bus).
    void QueueInFailure(uint8_t endpoint, int urbErrno, std::chrono::milliseconds delay = {});
    // The endpoint (IN or OUT) is halted from now until the host clears it;
    // with times above 1 it halts again at once after each clear, until the
    // host has cleared it that many times (a device that takes nothing on
    // the host's retry either).
    void Halt(uint8_t endpoint, int times = 1);
    bool Halted(uint8_t endpoint) const;
    // Every IN transfer on the endpoint stalls at once, whatever the host
    // clears, until an OUT transfer reaches the device (a device that
    // refuses to be read until it is given a command).
    void StallInUntilOut(uint8_t endpoint);
    // The endpoint halts as the next OUT transfer reaches the device, once
    // the device took it: an IN endpoint that halts while the command just
    // written waits for its answer, whatever the test's threads are doing.
    void HaltAtNextOut(uint8_t endpoint);
    void ClearIn(uint8_t endpoint);

    std::vector<OutRecord> OutTransfers() const;
    void ClearOutTransfers();
    // Waits until at least count OUT transfers were seen.
    bool WaitForOutTransfers(size_t count, std::chrono::milliseconds timeout) const;
    // IN transfers of clients waiting on the endpoint for an answer.
    size_t WaitingInTransfers(uint8_t endpoint) const;
    bool WaitForWaitingIn(uint8_t endpoint, size_t count, std::chrono::milliseconds timeout) const;

    DeviceCounters Counters() const;
    // How long each IN transfer on the endpoint that its client discarded
    // (a read that ran out of time) stood, from its submit to its discard,
    // in order.
    std::vector<std::chrono::microseconds> DiscardedInTimes(uint8_t endpoint) const;
    // When the device saw each of those discards, in order.
    std::vector<std::chrono::steady_clock::time_point> DiscardedInAt(uint8_t endpoint) const;
    // Each IN transfer on the endpoint that the device answered from its
    // queue (data or a queued failure, not a stall), in order: the device's
    // own record of when what it sent reached the host's transfer.
    std::vector<InServed> ServedIn(uint8_t endpoint) const;
    // The driver bound to an interface now: the desc's kernel driver, "usbfs"
    // while a client holds a claim, or empty.
    std::string BoundDriver(uint8_t interfaceNumber) const;

    // Emulation entry points (used by the Testbed).
    bool HandleIoctl(UMockdevIoctlClient* client);
    void MarkPlugged(std::string sysPath, UMockdevIoctlBase* handler);
    void Unplug();
    void Shutdown();

private:
    struct Urb;
    struct InAnswer {
        Bytes data;
        bool stall = false;
        bool halt = false;  // the stall leaves the endpoint halted
        std::chrono::steady_clock::time_point readyAt;
        int urbErrno = 0;  // the transfer fails with this instead
    };
    struct ParkedReap {
        UMockdevIoctlClient* client = nullptr;
        UMockdevIoctlData* arg = nullptr;
        uint64_t id = 0;
    };

    void HandleSubmit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, std::unique_lock<std::mutex>& lock);
    void HandleControl(Urb* urb, std::unique_lock<std::mutex>& lock);
    void HandleOut(Urb* urb, std::unique_lock<std::mutex>& lock);
    void HandleReap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool block);
    bool HandleDiscard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Pump(uint8_t endpoint);
    void Finish(Urb* urb, int status, const uint8_t* data, size_t length, size_t dataOffset);
    void Deliver(UMockdevIoctlClient* client);
    void ExpireReap(uint64_t id);
    const InterfaceDescription* InterfaceFor(uint8_t number) const;
    bool EndpointExists(uint8_t address) const;
    Bytes StringDescriptor(uint16_t index) const;

    Testbed& m_testbed;
    const DeviceDescription m_spec;
    const Bytes m_descriptors;
    const StringTable m_strings;
    std::string m_sysPath;
    UMockdevIoctlBase* m_handler = nullptr;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_present = false;
    bool m_shutdown = false;
    OutHandler m_outHandler;
    ControlHandler m_controlHandler;
    std::map<uint8_t, std::deque<InAnswer>> m_inAnswers;
    std::map<uint8_t, std::deque<Urb*>> m_waitingIn;
    std::set<uint8_t> m_halted;
    std::map<uint8_t, int> m_haltsAfterClear;  // halts still to come after a clear
    std::set<uint8_t> m_stallInUntilOut;
    std::vector<Urb*> m_silentOut;
    std::map<UMockdevIoctlClient*, std::deque<Urb*>> m_finished;
    std::vector<ParkedReap> m_parked;
    uint64_t m_nextParkId = 1;
    // Clients whose last reap picked up a transfer.
    std::set<UMockdevIoctlClient*> m_pickedUp;
    // When each client's last reap reached the device.
    std::map<UMockdevIoctlClient*, std::chrono::steady_clock::time_point> m_lastReapAt;
    std::vector<OutRecord> m_outRecords;
    std::map<uint8_t, std::vector<std::chrono::microseconds>> m_discardedIn;
    std::map<uint8_t, std::vector<std::chrono::steady_clock::time_point>> m_discardedInAt;
    std::map<uint8_t, std::string> m_drivers;
    std::set<uint8_t> m_haltAtNextOut;
    std::map<uint8_t, std::vector<InServed>> m_servedIn;
    DeviceCounters m_counters;
};

}  // namespace usbsim
