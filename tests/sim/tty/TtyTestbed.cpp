#include "TtyTestbed.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/ThreadEnd.h"
#include "sim/start/KitStart.h"

namespace simtty {

namespace {

// A CH340-like USB serial adapter: vendor class, two bulk endpoints. The ids
// match no device type of the library.
constexpr const char* kAdapterVendor = "1a86";
constexpr const char* kAdapterProduct = "7523";
constexpr const char* kAdapterDescriptors =
    "12011001FF000008861A2375640200000001"  // device
    "09022000010100803209040000"            // configuration, interface 0 ...
    "02FF010200"                            // ... two endpoints, vendor class
    "0705820220000007050202200000";         // bulk IN 0x82, bulk OUT 0x02

constexpr const char* kOnboardParent = "devices/platform/serial8250";
// Device numbers of the emulated nodes: on-board ports as 4:64 on, adapters
// as 188:0 on.
constexpr int kOnboardFirstMinor = 64;
constexpr int kAdapterMajor = 188;

// "../" once per component of a folder below the sysfs root.
std::string upToSysRoot(const std::string& folder) {
    std::string up;
    for (const auto& part : std::filesystem::path(folder)) {
        if (!part.empty()) up += "../";
    }
    return up;
}

std::vector<pid_t> processThreads() {
    std::vector<pid_t> threads;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        threads.push_back(static_cast<pid_t>(std::strtol(it->path().filename().c_str(), nullptr, 10)));
    }
    return threads;
}

std::string threadName(pid_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

constexpr auto kWorkerEndLimit = std::chrono::seconds(5);

}  // namespace

struct TtyTestbed::OnboardPort {
    TtyTestbed* owner;
    int portType;
    std::string devNode;
    UMockdevIoctlBase* handler;
};

namespace {

// Answers the serial-information request with the port's type; every other
// request fails as on a port that does not know it.
gboolean onOnboardIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* port = static_cast<TtyTestbed::OnboardPort*>(data);
    if (umockdev_ioctl_client_get_request(client) != TIOCGSERIAL) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    GError* error = nullptr;
    UMockdevIoctlData* info =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(serial_struct), &error);
    if (info == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    serial_struct answer{};
    answer.type = port->portType;
    std::memcpy(info->data, &answer, sizeof(answer));
    port->owner->noteSerialInfoRequest();
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

}  // namespace

TtyTestbed::TtyTestbed() {
    // Without room for its sockets umockdev would leave every request to the
    // ports waiting for good: no testbed then, and no port.
    if (const std::string& why = simstart::TemporaryFolderProblem(); !why.empty()) {
        std::fprintf(stderr, "simtty: no folder for the testbed: %s\n", why.c_str());
        return;
    }
    const std::vector<pid_t> before = processThreads();
    m_testbed = simstart::NewTestbed();
    if (m_testbed == nullptr) return;
    for (pid_t tid : processThreads()) {
        if (std::find(before.begin(), before.end(), tid) == before.end()) m_workerCandidates.push_back(tid);
    }
    gchar* sysDir = umockdev_testbed_get_sys_dir(m_testbed);
    m_sysDir = sysDir;
    g_free(sysDir);
    gchar* rootDir = umockdev_testbed_get_root_dir(m_testbed);
    m_rootDir = rootDir;
    g_free(rootDir);
    if (const std::string why = simstart::SocketRoomProblem(m_rootDir, simstart::kOtherNodes); !why.empty()) {
        std::fprintf(stderr, "simtty: %s\n", why.c_str());
        simstart::DropTestbed(m_testbed);
        m_testbed = nullptr;
    }
}

TtyTestbed::~TtyTestbed() {
    for (auto& port : m_onboard) {
        umockdev_testbed_detach_ioctl(m_testbed, port->devNode.c_str(), nullptr);
        g_object_unref(port->handler);
    }
    simstart::DropTestbed(m_testbed);
    waitForWorkerToEnd();
}

// LeakSanitizer loses a running thread whose id an earlier thread of the
// process had (a whole test binary starts tens of thousands), so the
// worker's own GLib data would show as leaked at exit.
void TtyTestbed::waitForWorkerToEnd() {
    std::vector<pid_t> workers;
    for (pid_t tid : m_workerCandidates) {
        // GLib's own worker, started with the first testbed, stays.
        if (threadName(tid) != "gmain") workers.push_back(tid);
    }
    simthreads::WaitForEnd(workers, kWorkerEndLimit, "simtty");
}

bool TtyTestbed::inMockEnvironment() { return umockdev_in_mock_environment(); }

bool TtyTestbed::addFromString(const std::string& description) {
    GError* error = nullptr;
    if (umockdev_testbed_add_from_string(m_testbed, description.c_str(), &error)) return true;
    std::fprintf(stderr, "umockdev: %s\n", error != nullptr ? error->message : "add failed");
    g_clear_error(&error);
    return false;
}

// A relative link, as sysfs has them; both paths are below the sysfs root.
bool TtyTestbed::makeLink(const std::string& target, const std::string& linkPath) {
    const std::string folder = std::filesystem::path(linkPath).parent_path().string();
    return symlink((upToSysRoot(folder) + target).c_str(), (m_sysDir + "/" + linkPath).c_str()) == 0;
}

bool TtyTestbed::makeDriver(const std::string& bus, const std::string& driver) {
    std::error_code error;
    std::filesystem::create_directories(m_sysDir + "/bus/" + bus + "/drivers/" + driver, error);
    return !error;
}

TtyPort* TtyTestbed::addUsbSerialPort(const std::string& name, const std::string& driver) {
    if (m_testbed == nullptr) return nullptr;
    const int number = ++m_usbDevices;
    char devnum[16];
    std::snprintf(devnum, sizeof(devnum), "%03d", number + 1);
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(number);
    const std::string interface = usb + "/1-" + std::to_string(number) + ":1.0";
    const std::string serialPort = interface + "/" + name;
    const std::string tty = serialPort + "/tty/" + name;

    std::string description;
    description += "P: /" + usb + "\n";
    description += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    description += std::string("E: DEVNAME=/dev/bus/usb/001/") + devnum + "\n";
    description += std::string("E: BUSNUM=001\nE: DEVNUM=") + devnum + "\n";
    description += std::string("A: idVendor=") + kAdapterVendor + "\nA: idProduct=" + kAdapterProduct + "\n";
    description += "A: busnum=1\nA: devnum=" + std::to_string(number + 1) + "\nA: speed=12\n";
    description += std::string("H: descriptors=") + kAdapterDescriptors + "\n\n";
    description += "P: /" + interface + "\n";
    description += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\nA: bInterfaceClass=ff\n\n";
    description += "P: /" + serialPort + "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=" + driver + "\n\n";
    description += "P: /" + tty + "\nN: " + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\n";
    description += "A: dev=" + std::to_string(kAdapterMajor) + ":" + std::to_string(number - 1) + "\n\n";
    if (!addFromString(description)) return nullptr;

    // umockdev makes neither the port's device link nor its driver link.
    if (!makeLink(serialPort, tty + "/device")) return nullptr;
    if (!makeDriver("usb-serial", driver)) return nullptr;
    if (!makeLink("bus/usb-serial/drivers/" + driver, serialPort + "/driver")) return nullptr;

    const std::string devNode = "/dev/" + name;
    const int master = umockdev_testbed_get_dev_fd(m_testbed, devNode.c_str());
    if (master < 0) return nullptr;
    m_ports.push_back(std::make_unique<TtyPort>(devNode, master));
    return m_ports.back().get();
}

bool TtyTestbed::addOnboardPort(const std::string& name, int portType) {
    if (m_testbed == nullptr) return false;
    if (m_onboard.empty()) {
        if (!addFromString(std::string("P: /") + kOnboardParent + "\nE: SUBSYSTEM=platform\nE: DRIVER=serial8250\n\n"))
            return false;
        if (!makeDriver("platform", "serial8250")) return false;
        if (!makeLink("bus/platform/drivers/serial8250", std::string(kOnboardParent) + "/driver")) return false;
    }
    const std::string tty = std::string(kOnboardParent) + "/tty/" + name;
    // No node line: the node is the ioctl handler's, not a pseudo-terminal.
    // Each node needs its own device number, or the preload mixes them up.
    const std::string dev = "4:" + std::to_string(kOnboardFirstMinor + static_cast<int>(m_onboard.size()));
    if (!addFromString("P: /" + tty + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\nA: dev=" + dev + "\n\n"))
        return false;
    if (!makeLink(kOnboardParent, tty + "/device")) return false;

    // The ioctl handler listens beside the testbed; the node itself must
    // exist as a file, which the preload shows as a character device.
    std::error_code error;
    std::filesystem::create_directories(m_rootDir + "/dev", error);
    std::FILE* node = std::fopen((m_rootDir + "/dev/" + name).c_str(), "w");
    if (node == nullptr) return false;
    std::fclose(node);

    if (const std::string why = simstart::SocketRoomProblem(m_rootDir, "/dev/" + name); !why.empty()) {
        std::fprintf(stderr, "simtty: %s\n", why.c_str());
        return false;
    }
    auto port = std::make_unique<OnboardPort>();
    port->owner = this;
    port->portType = portType;
    port->devNode = "/dev/" + name;
    port->handler = umockdev_ioctl_base_new();
    g_signal_connect(port->handler, "handle-ioctl", G_CALLBACK(onOnboardIoctl), port.get());
    GError* attachError = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, port->devNode.c_str(), port->handler, &attachError)) {
        std::fprintf(stderr, "umockdev: %s\n", attachError != nullptr ? attachError->message : "attach failed");
        g_clear_error(&attachError);
        g_object_unref(port->handler);
        return false;
    }
    m_onboard.push_back(std::move(port));
    return true;
}

bool TtyTestbed::addVirtualTty(const std::string& name) {
    if (m_testbed == nullptr) return false;
    return addFromString("P: /devices/virtual/tty/" + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\n\n");
}

}  // namespace simtty
