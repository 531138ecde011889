#include "sim/module/usb/UsbModule.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <utility>

namespace modulesim {

namespace {

// A restarting module that owes no answer finishes the transfer it is in
// before it leaves the bus.
constexpr std::chrono::milliseconds kSettleBeforeLeaving{20};
// How long a restart waits for the host to read the last answer.
constexpr std::chrono::milliseconds kAnswerReadLimit{1000};
// The highest priority a thread can take without a real-time policy.
constexpr int kRestartNice = -20;

}  // namespace

UsbModule::UsbModule(usbsim::Testbed& testbed, ModuleEngine& engine, uint8_t bus, uint8_t firstAddress)
    : m_testbed(testbed), m_engine(engine), m_adapter(engine), m_bus(bus), m_nextAddress(firstAddress)
{
    m_adapter.setSwitchListener([this](ModuleMode mode) { onSwitch(mode); });
    plug(m_engine.mode());
    m_worker = std::thread([this] { restartLoop(); });
}

UsbModule::~UsbModule()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_worker.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (usbsim::Device* device : m_plugged) device->SetOutHandler({});
}

usbsim::Device& UsbModule::device()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return *m_device;
}

std::string UsbModule::pathName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    char name[16];
    std::snprintf(name, sizeof name, "%04x:%04x:%02x", m_bus, m_device->Description().deviceAddress, 0);
    return name;
}

ModuleMode UsbModule::presentedMode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_presented;
}

size_t UsbModule::restarts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restarts;
}

int UsbModule::outEndedByLeaving() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const usbsim::Device* device : m_plugged) count += device->Counters().outEndedByLeaving;
    return count;
}

bool UsbModule::waitForMode(ModuleMode mode, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout,
                              [&] { return m_pendingRestarts.empty() && !m_restarting && m_presented == mode; });
}

void UsbModule::powerCycle()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingRestarts.push_back({m_engine.mode(), false, 0, std::chrono::steady_clock::now()});
    }
    m_changed.notify_all();
}

void UsbModule::setRestartDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartDelay = delay;
}

void UsbModule::holdRestarts(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = hold;
    }
    m_changed.notify_all();
}

void UsbModule::holdSwitchTransferPastLeaving(bool hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdSwitchTransfer = hold;
}

void UsbModule::setOutFilter(std::function<void(usbsim::Bytes&)> filter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outFilter = std::move(filter);
}

void UsbModule::answerNextLate(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.late = delay;
}

void UsbModule::answerNextOverLong(size_t extraBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.overLongBy = extraBytes;
}

void UsbModule::answerNextFillingTo(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.fillTo = bytes;
}

void UsbModule::answerNextAfterJunk(Bytes junk)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.junkBefore = std::move(junk);
}

void UsbModule::keepUnreadAnswers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keepUnread = true;
}

void UsbModule::loseNextAnswer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.lost = true;
}

void UsbModule::holdAnswer(std::function<bool(const ReceivedCommand&)> when)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdWhen = std::move(when);
}

bool UsbModule::waitForHeldAnswer(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_holding; });
}

void UsbModule::releaseHeldAnswer()
{
    std::vector<Bytes> held;
    usbsim::Device* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.swap(m_heldAnswer);
        m_holding = false;
        device = m_device;
    }
    for (Bytes& in : held) device->QueueIn(kInEndpoint, std::move(in));
}

usbsim::OutResult UsbModule::onOut(usbsim::Device& device, uint8_t endpoint, const usbsim::Bytes& data)
{
    std::function<void(usbsim::Bytes&)> filter;
    std::function<bool(const ReceivedCommand&)> holdWhen;
    size_t switchesBefore;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A device that has left no longer reaches the module.
        if (&device != m_device || endpoint != kOutEndpoint) return usbsim::OutResult::Accept();
        filter = m_outFilter;
        holdWhen = m_holdWhen;
        switchesBefore = m_unansweredSwitches;
    }
    size_t before = m_adapter.commandsHandled();
    if (filter) {
        usbsim::Bytes changed = data;
        filter(changed);
        m_adapter.writeOut(changed);
    } else {
        m_adapter.writeOut(data);
    }
    usbsim::AnswerFault fault;
    bool hold = false;
    if (m_adapter.commandsHandled() != before) {
        bool keepUnread;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            fault = m_next.take();
            if (fault.any()) m_keepUnread = true;
            keepUnread = m_keepUnread;
        }
        if (!keepUnread) device.ClearIn(kInEndpoint);
        if (holdWhen) {
            std::optional<ReceivedCommand> command = m_engine.lastReceived();
            hold = command && holdWhen(*command);
        }
    }
    std::vector<Bytes> answer;
    while (std::optional<Bytes> in = m_adapter.readIn(std::numeric_limits<size_t>::max())) {
        answer.push_back(std::move(*in));
    }
    if (!answer.empty()) fault.stretch(answer.front());
    if (hold) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holdWhen = nullptr;
            m_heldAnswer = std::move(answer);
            m_holding = true;
        }
        m_changed.notify_all();
        return usbsim::OutResult::Accept();
    }
    if (!fault.junkBefore.empty() && !answer.empty()) device.QueueIn(kInEndpoint, fault.junkBefore);
    if (!fault.lost) {
        for (Bytes& in : answer) device.QueueIn(kInEndpoint, std::move(in), fault.late);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_holdSwitchTransfer && m_unansweredSwitches != switchesBefore) return usbsim::OutResult::TakenUntilLeaving();
    return usbsim::OutResult::Accept();
}

// Runs inside the OUT transfer that made the module switch, after its answer
// (if any) was queued in the adapter.
void UsbModule::onSwitch(ModuleMode mode)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool answered = m_adapter.hasIn();
        m_pendingRestarts.push_back({mode, answered, m_device->Counters().inServed, std::chrono::steady_clock::now()});
        if (!answered) ++m_unansweredSwitches;
    }
    m_changed.notify_all();
}

void UsbModule::plug(ModuleMode mode)
{
    ModuleConfig config = m_engine.config();
    UsbIds ids = mode == ModuleMode::UserFirmware ? config.userIds : config.loaderIds;
    uint8_t address;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        address = m_nextAddress++;
    }
    usbsim::DeviceDescription shape = usbsim::DeviceDescription::VendorBulk(ids.vendorId, ids.productId, m_bus, address);
    shape.manufacturer = "m7081 simulated module";
    shape.product = mode == ModuleMode::UserFirmware ? "fingerprint module" : "fingerprint module loader";
    usbsim::Device& device = m_testbed.AddDevice(shape);
    device.SetOutHandler([this](usbsim::Device& d, uint8_t endpoint, const usbsim::Bytes& data) {
        return onOut(d, endpoint, data);
    });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_device = &device;
        m_plugged.push_back(&device);
        m_presented = mode;
    }
    m_changed.notify_all();
}

void UsbModule::restartLoop()
{
    // A real module restarts on a processor of its own. Where the process
    // may, the restarts run ahead of everything else on a crowded machine,
    // so that the device is back well inside the host's fixed waits.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRestartNice);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || (!m_pendingRestarts.empty() && !m_held); });
        if (m_stop) return;
        Restart restart = m_pendingRestarts.front();
        m_pendingRestarts.pop_front();
        m_restarting = true;
        usbsim::Device* leaving = m_device;
        std::chrono::milliseconds delay = m_restartDelay;
        lock.unlock();

        // Each step is timed from the switch, not from this thread's last
        // turn: a thread scheduled late does not add its lateness again.
        if (restart.answerQueued) {
            auto deadline = restart.at + kAnswerReadLimit;
            while (leaving->Counters().inServed <= restart.servedBefore && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            std::this_thread::sleep_until(restart.at + kSettleBeforeLeaving);
        }
        // Off the bus at once; umockdev clears the old device away on the
        // kit's thread, which a crowded machine may take longer over than
        // the host waits for the device to come back.
        m_testbed.PullOut(*leaving);
        lock.lock();
        // Counted as the device leaves: whoever finds it back sees the restart.
        ++m_restarts;
        // A long absence ends early when the module goes away with the test.
        if (m_changed.wait_for(lock, delay, [&] { return m_stop; })) return;
        lock.unlock();
        plug(restart.mode);

        lock.lock();
        m_restarting = false;
        m_changed.notify_all();
    }
}

}  // namespace modulesim
