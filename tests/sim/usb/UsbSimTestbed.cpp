#include "sim/usb/UsbSimTestbed.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/ThreadEnd.h"
#include "sim/start/KitStart.h"
#include "support/ChildProcess.h"

extern char** environ;

namespace usbsim {

// Where one device's usbdevfs requests go, and which testbed learns the
// thread that runs them.
struct Testbed::Route {
    Testbed* testbed;
    Device* device;
};

namespace {

bool PreloadNamed(const char* value) {
    return value != nullptr && std::strstr(value, simstart::kPreloadLibrary) != nullptr;
}

void WriteFile(const std::filesystem::path& path, const Bytes& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("usbsim: cannot write " + path.string());
}

std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x\n", value);
    return text;
}

std::string Dec(unsigned value) { return std::to_string(value) + "\n"; }

// umockdev lets its worker thread end on its own once the testbed is gone;
// this long at most is waited for it.
constexpr auto kEmulationThreadEndLimit = std::chrono::seconds(5);

gboolean OnHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    const auto* route = static_cast<const Testbed::Route*>(user);
    route->testbed->NoteEmulationThread();
    return route->device->HandleIoctl(client) ? TRUE : FALSE;
}

void FreeRoute(gpointer route, GClosure*) { delete static_cast<Testbed::Route*>(route); }

// umockdev sends each device event to every client's event socket
// (ROOT/eventN, one for each libusb context of a client process) without
// waiting, and ends the whole process when one is full: a datagram socket
// holds about ten events (net.unix.max_dgram_qlen), and a client that a
// crowded machine holds up a second reads none. So each event first waits
// for room in every one of them: a client held up costs time, not the run.
// One held up this long has stopped for good.
constexpr auto kEventRoomLimit = std::chrono::seconds(20);

// True when a socket was full at first, and the event had to wait.
bool WaitForEventRoom(const std::string& root) {
    glob_t found{};
    const std::string pattern = root + "/event[0-9]*";
    if (glob(pattern.c_str(), 0, nullptr, &found) != 0) {
        globfree(&found);
        return false;  // no client listens
    }
    std::vector<pollfd> full;
    std::vector<std::string> names;
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::strlen(found.gl_pathv[i]) >= sizeof address.sun_path) continue;
        std::strcpy(address.sun_path, found.gl_pathv[i]);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        // One that refuses has no client left (umockdev skips it too).
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            continue;
        }
        full.push_back({fd, POLLOUT, 0});
        names.emplace_back(found.gl_pathv[i]);
    }
    globfree(&found);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kEventRoomLimit;
    bool waited = false;
    while (!full.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        for (pollfd& entry : full) entry.revents = 0;
        const int ready = poll(full.data(), full.size(), waited ? static_cast<int>(left.count()) : 0);
        if (ready < 0 && errno != EINTR) break;
        if (ready == 0) waited = true;
        // Room, or a client gone (an error or a hang-up): no longer waited for.
        for (size_t i = full.size(); i-- > 0;) {
            if (full[i].revents == 0) continue;
            close(full[i].fd);
            full.erase(full.begin() + static_cast<std::ptrdiff_t>(i));
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (full.empty()) return waited;
    std::string which;
    for (size_t i = 0; i < full.size(); ++i) {
        close(full[i].fd);
        which += (i == 0 ? "" : ", ") + names[i];
    }
    const std::string why = "usbsim: a client has read no device event for " +
                            std::to_string(kEventRoomLimit.count()) + " s and its event socket is full (" + which +
                            "); umockdev would end the process on the next event, so it is not sent";
    std::fprintf(stderr, "%s\n", why.c_str());
    throw std::runtime_error(why);
}

}  // namespace

bool PreloadActive() { return simstart::PreloadActive(); }

Testbed::Testbed() {
    // Without room for its sockets umockdev would abort the program at the
    // first device, or leave its clients waiting for good.
    if (const std::string& why = simstart::TemporaryFolderProblem(); !why.empty()) {
        throw std::runtime_error("usbsim: no folder for the testbed: " + why);
    }
    m_testbed = simstart::NewTestbed();
    if (const std::string why = simstart::SocketRoomProblem(RootDir(), simstart::kOtherNodes); !why.empty()) {
        simstart::DropTestbed(m_testbed);
        throw std::runtime_error("usbsim: " + why);
    }
    std::filesystem::create_directories(RootDir() + "/dev/bus/usb");
    m_timer = std::thread([this] { TimerLoop(); });
    m_clearer = std::thread([this] { ClearLoop(); });
}

Testbed::~Testbed() {
    for (auto& device : m_devices) device->Shutdown();
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        m_timerStop = true;
    }
    m_timerChanged.notify_all();
    m_timer.join();
    // What is still to be cleared goes with the testbed's folder.
    {
        std::lock_guard<std::mutex> lock(m_clearMutex);
        m_clearStop = true;
    }
    m_clearChanged.notify_all();
    m_clearer.join();
    simstart::DropTestbed(m_testbed);
    m_devices.clear();
    WaitForEmulationThreadsToEnd();
}

void Testbed::NoteEmulationThread() {
    const pid_t tid = gettid();
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    if (std::find(m_emulationThreads.begin(), m_emulationThreads.end(), tid) == m_emulationThreads.end()) {
        m_emulationThreads.push_back(tid);
    }
}

// The per-thread state that the device handlers left in umockdev's worker
// (OpenSSL's random generators, for one) goes only when the thread ends.
void Testbed::WaitForEmulationThreadsToEnd() {
    std::vector<pid_t> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        threads.swap(m_emulationThreads);
    }
    simthreads::WaitForEnd(threads, kEmulationThreadEndLimit, "usbsim");
}

size_t Testbed::FullEventSocketsMet() const { return m_fullEventSockets.load(); }

bool Testbed::InMockEnvironment() const { return umockdev_in_mock_environment() != FALSE; }

std::string Testbed::RootDir() const {
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    std::string text = root;
    g_free(root);
    return text;
}

void Testbed::MoveBus(uint8_t described, uint8_t actual) {
    for (auto& moved : m_movedBuses) {
        if (moved.first == described) {
            moved.second = actual;
            return;
        }
    }
    m_movedBuses.emplace_back(described, actual);
}

Device& Testbed::AddDevice(const DeviceDescription& described) {
    // Modules restart on threads of their own: one change of the testbed at
    // a time.
    std::lock_guard<std::mutex> lock(m_changeMutex);
    DeviceDescription desc = described;
    for (const auto& moved : m_movedBuses) {
        if (moved.first == described.busNumber) desc.busNumber = moved.second;
    }
    for (const auto& other : m_devices) {
        if (other->Description().busNumber == desc.busNumber && other->Description().deviceAddress == desc.deviceAddress) {
            throw std::invalid_argument("usbsim: bus number and address already used on this testbed");
        }
    }
    auto device = std::make_unique<Device>(*this, desc);
    const std::string ports = desc.ports.empty() ? std::to_string(desc.deviceAddress) : desc.ports;
    const std::string name = std::to_string(desc.busNumber) + "-" + ports;

    gchar* sysDir = umockdev_testbed_get_sys_dir(m_testbed);
    const std::filesystem::path deviceDir = std::filesystem::path(sysDir) / "devices" / name;
    g_free(sysDir);
    const std::string node = device->DevNode();
    if (const std::string why = simstart::SocketRoomProblem(RootDir(), node); !why.empty()) {
        throw std::runtime_error("usbsim: " + why);
    }
    // libusb's hotplug thread reads the descriptors as soon as the device
    // appears, so they are in place first.
    WriteFile(deviceDir / "descriptors", BuildDescriptors(desc));
    WriteFile(RootDir() + node, {});

    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(OnHandleIoctl), new Route{this, device.get()}, FreeRoute,
                          GConnectFlags{});
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, node.c_str(), handler, &error)) {
        std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        g_object_unref(handler);
        throw std::runtime_error("usbsim: attach_ioctl failed: " + message);
    }

    char busText[8];
    char devText[8];
    std::snprintf(busText, sizeof busText, "%03u", desc.busNumber);
    std::snprintf(devText, sizeof devText, "%03u", desc.deviceAddress);
    char productText[32];
    std::snprintf(productText, sizeof productText, "%x/%x/%x", desc.vendorId, desc.productId, desc.bcdDevice);
    const std::string vid = Hex4(desc.vendorId);
    const std::string pid = Hex4(desc.productId);
    const std::string bus = Dec(desc.busNumber);
    const std::string dev = Dec(desc.deviceAddress);
    const std::string config = Dec(desc.configurationValue);
    const std::string interfaces = Dec(static_cast<unsigned>(desc.interfaces.size()));
    const std::string speed = desc.speed + "\n";
    const std::string manufacturer = desc.manufacturer + "\n";
    const std::string product = desc.product + "\n";
    const std::string serial = desc.serialNumber + "\n";
    // umockdev sends an "add" event of its own.
    if (WaitForEventRoom(RootDir())) ++m_fullEventSockets;
    gchar* sysPath = umockdev_testbed_add_device(
        m_testbed, "usb", name.c_str(), nullptr,
        // attributes
        "idVendor", vid.c_str(), "idProduct", pid.c_str(), "busnum", bus.c_str(), "devnum", dev.c_str(), "speed",
        speed.c_str(), "bConfigurationValue", config.c_str(), "bNumInterfaces", interfaces.c_str(), "manufacturer",
        manufacturer.c_str(), "product", product.c_str(), "serial", serial.c_str(), nullptr,
        // properties
        "DEVNAME", node.c_str(), "DEVTYPE", "usb_device", "BUSNUM", busText, "DEVNUM", devText, "PRODUCT",
        productText, nullptr);
    if (sysPath == nullptr) throw std::runtime_error("usbsim: add_device failed");
    device->MarkPlugged(sysPath, handler);
    const std::string path = sysPath;
    g_free(sysPath);
    m_devices.push_back(std::move(device));
    // A client in another process learns of the device only through an
    // explicit event.
    if (WaitForEventRoom(RootDir())) ++m_fullEventSockets;
    umockdev_testbed_uevent(m_testbed, path.c_str(), "add");
    return *m_devices.back();
}

void Testbed::RemoveDevice(Device& device) {
    std::chrono::steady_clock::time_point due;
    if (TakeOut(device, &due)) Clear(device, due);
}

void Testbed::PullOut(Device& device) {
    std::chrono::steady_clock::time_point due;
    if (!TakeOut(device, &due)) return;
    {
        std::lock_guard<std::mutex> lock(m_clearMutex);
        if (m_clearStop) return;
        m_clearings.push_back({&device, due});
    }
    m_clearChanged.notify_all();
}

void Testbed::DelayClearing(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_clearMutex);
    m_clearDelay = delay;
}

bool Testbed::TakeOut(Device& device, std::chrono::steady_clock::time_point* due) {
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        if (!device.Present()) return false;
        if (WaitForEventRoom(RootDir())) ++m_fullEventSockets;
        device.Unplug();
        umockdev_testbed_uevent(m_testbed, device.SysPath().c_str(), "remove");
        // Out of the listing that enumeration reads; umockdev would unlink it
        // only as the first step of its removal.
        const std::string name = std::filesystem::path(device.SysPath()).filename().string();
        std::error_code ignored;
        std::filesystem::remove(RootDir() + "/sys/bus/usb/devices/" + name, ignored);
        // The handler stays attached: a client still holding the node gets
        // ENODEV instead of blocking.
        std::filesystem::remove(RootDir() + device.DevNode(), ignored);
    }
    std::lock_guard<std::mutex> lock(m_clearMutex);
    *due = std::chrono::steady_clock::now() + m_clearDelay;
    return true;
}

void Testbed::Clear(Device& device, std::chrono::steady_clock::time_point due) {
    {
        std::unique_lock<std::mutex> lock(m_clearMutex);
        if (m_clearChanged.wait_until(lock, due, [&] { return m_clearStop; })) return;
    }
    std::lock_guard<std::mutex> lock(m_changeMutex);
    umockdev_testbed_remove_device(m_testbed, device.SysPath().c_str());
}

void Testbed::ClearLoop() {
    std::unique_lock<std::mutex> lock(m_clearMutex);
    for (;;) {
        m_clearChanged.wait(lock, [&] { return m_clearStop || !m_clearings.empty(); });
        if (m_clearStop) return;
        const Clearing next = m_clearings.front();
        m_clearings.erase(m_clearings.begin());
        lock.unlock();
        Clear(*next.device, next.due);
        lock.lock();
    }
}

namespace {

// umockdev's library, the kit's own that keeps one libusb context open for
// the client's life, then whatever else this process preloads.
std::string ChildPreload() {
    std::string preload = std::string(simstart::kPreloadLibrary) + ":" + USBSIM_HOLD_LIBUSB;
    const std::string own = std::getenv("LD_PRELOAD") != nullptr ? std::getenv("LD_PRELOAD") : "";
    for (size_t start = 0; start < own.size();) {
        size_t end = own.find(':', start);
        if (end == std::string::npos) end = own.size();
        const std::string item = own.substr(start, end - start);
        if (!item.empty() && !PreloadNamed(item.c_str())) preload += ":" + item;
        start = end + 1;
    }
    return preload;
}

}  // namespace

std::vector<std::string> ChildVariables() {
    std::string leaks = std::string("suppressions=") + USBSIM_HOLD_SUPPRESSIONS;
    if (const char* own = std::getenv("LSAN_OPTIONS"); own != nullptr && *own != '\0') leaks = own + (":" + leaks);
    std::vector<std::string> variables = {"LD_PRELOAD=" + ChildPreload(), "LSAN_OPTIONS=" + leaks};
    if (const char* dir = std::getenv("UMOCKDEV_DIR"); dir != nullptr) {
        variables.push_back(std::string("UMOCKDEV_DIR=") + dir);
    }
    return variables;
}

std::vector<std::string> Testbed::ChildEnvironment() const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string entryName(*entry, std::strcspn(*entry, "="));
        if (entryName != "LD_PRELOAD" && entryName != "LSAN_OPTIONS" && entryName != "UMOCKDEV_DIR") {
            env.emplace_back(*entry);
        }
    }
    for (std::string& variable : ChildVariables()) env.push_back(std::move(variable));
    return env;
}

ChildResult Testbed::RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit) const {
    ChildResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    // The child ends with the test process, however that ends.
    m7081test::ChildPlan plan;
    plan.argv = argv;
    plan.env = ChildEnvironment();
    plan.descriptors = {{pipeFds[1], STDOUT_FILENO}};
    const pid_t pid = m7081test::StartChild(plan);
    close(pipeFds[1]);
    if (pid <= 0) {
        close(pipeFds[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{pipeFds[0], POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = !timedOut && WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void Testbed::Schedule(std::chrono::steady_clock::time_point when, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        if (m_timerStop) return;
        m_timed.push_back({when, m_timedSeq++, std::move(task)});
    }
    m_timerChanged.notify_all();
}

void Testbed::TimerLoop() {
    std::unique_lock<std::mutex> lock(m_timerMutex);
    while (!m_timerStop) {
        if (m_timed.empty()) {
            m_timerChanged.wait(lock);
            continue;
        }
        auto next = std::min_element(m_timed.begin(), m_timed.end(), [](const Timed& a, const Timed& b) {
            return a.when != b.when ? a.when < b.when : a.seq < b.seq;
        });
        const auto when = next->when;  // the vector may grow while we wait
        if (when > std::chrono::steady_clock::now()) {
            m_timerChanged.wait_until(lock, when);
            continue;
        }
        std::function<void()> task = std::move(next->task);
        m_timed.erase(next);
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace usbsim
