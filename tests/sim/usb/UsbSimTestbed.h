// A umockdev testbed holding emulated USB devices. Plain libusb in this
// process, or in a child started with ChildEnvironment(), sees exactly the
// devices added here: their sysfs entries, their device nodes, and their
// answers through the usbdevfs requests that Device implements.
//
// The process must run under the umockdev preload library. Any program that
// links this kit re-executes itself with LD_PRELOAD=libumockdev-preload.so.0
// before main (and with verify_asan_link_order=0 for AddressSanitizer builds),
// and keeps its temporary files in a short folder of its own
// (sim/start/KitStart.h), so test executables need nothing else. A testbed
// that could not hold its devices' sockets throws at once, with the reason.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/usb/UsbSimDevice.h"
#include "sim/usb/UsbSimDescription.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace usbsim {

// True when the process runs under the preload library (set up before main).
bool PreloadActive();

// The variables a client process of the current testbed gets on top of
// this process's: LD_PRELOAD with umockdev's library and the kit's
// HoldLibusb.cpp, LSAN_OPTIONS with HeldLibusb.supp, and UMOCKDEV_DIR.
std::vector<std::string> ChildVariables();

struct ChildResult {
    bool exited = false;   // false: killed after the time limit
    int exitCode = -1;
    std::string output;    // standard output
};

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // False when the preload is missing and libusb would see the real bus.
    bool InMockEnvironment() const;
    std::string RootDir() const;

    // Plugs a device in (also while a client runs: an "add" event is sent).
    // Each bus number and address may be used once per testbed.
    Device& AddDevice(const DeviceDescription& desc);
    // From now on a device described on bus `described` is plugged in on
    // bus `actual` instead; its Description() and PathName() name the bus it
    // is on. A fixture whose cases describe their devices on a fixed bus
    // thus gives each case a bus of its own (FreshBus.h) without touching
    // the cases. Call it before the devices it concerns are added.
    void MoveBus(uint8_t described, uint8_t actual);
    // Pulls a device out: waiting transfers fail with ENODEV, every later
    // request too, and a "remove" event is sent. The Device object stays.
    void RemoveDevice(Device& device);
    // Pulls a device out as RemoveDevice does, at once for every client (it
    // leaves the bus listing, its node goes), and leaves umockdev's own
    // removal of it to a thread of the kit's. That removal deletes the
    // device's sysfs folder and takes half a second on a crowded machine: a
    // device that comes back in its place does not wait for it.
    void PullOut(Device& device);
    // Test hook: umockdev's removal of each device starts this long after the
    // device was pulled out, as on a machine far slower than any seen.
    void DelayClearing(std::chrono::milliseconds delay);

    // Environment for a client process: this process's, with
    // ChildVariables().
    std::vector<std::string> ChildEnvironment() const;
    // Runs a client process with that environment and collects its standard
    // output; the devices keep answering meanwhile.
    ChildResult RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit) const;

    // How many device events found a client's event socket full and waited
    // for room (umockdev would have ended the process).
    size_t FullEventSocketsMet() const;

    // Runs task on the kit's timer thread at the given time.
    void Schedule(std::chrono::steady_clock::time_point when, std::function<void()> task);

    // Called by the request handlers: remembers the thread they run on.
    struct Route;
    void NoteEmulationThread();

private:
    struct Timed {
        std::chrono::steady_clock::time_point when;
        uint64_t seq;
        std::function<void()> task;
    };
    void TimerLoop();
    void WaitForEmulationThreadsToEnd();
    // The first part of a removal, false for a device already out; `due`
    // tells when umockdev's part may start.
    bool TakeOut(Device& device, std::chrono::steady_clock::time_point* due);
    // umockdev's own removal: the device's sysfs folder goes.
    void Clear(Device& device, std::chrono::steady_clock::time_point due);
    void ClearLoop();

    UMockdevTestbed* m_testbed = nullptr;
    std::mutex m_changeMutex;  // AddDevice and RemoveDevice
    std::vector<std::unique_ptr<Device>> m_devices;
    std::vector<std::pair<uint8_t, uint8_t>> m_movedBuses;  // described, actual

    std::atomic<size_t> m_fullEventSockets{0};

    std::mutex m_threadsMutex;
    std::vector<pid_t> m_emulationThreads;

    struct Clearing {
        Device* device;
        std::chrono::steady_clock::time_point due;
    };
    std::mutex m_clearMutex;
    std::condition_variable m_clearChanged;
    std::vector<Clearing> m_clearings;  // in the order the devices left
    std::chrono::milliseconds m_clearDelay{0};
    bool m_clearStop = false;
    std::thread m_clearer;

    std::mutex m_timerMutex;
    std::condition_variable m_timerChanged;
    std::vector<Timed> m_timed;
    uint64_t m_timedSeq = 0;
    bool m_timerStop = false;
    std::thread m_timer;
};

}  // namespace usbsim
