// A umockdev testbed holding emulated serial ports as the tty class of sysfs
// and /dev show them to a program that runs under the preload:
// - USB serial adapters ("ttyUSB0" under a USB device and its interface,
//   driver link to a usb-serial driver), backed by pseudo-terminals whose
//   master side is a TtyPort;
// - on-board UART ports of the "serial8250" driver, which answer only the
//   serial-information request with a chosen port type (0: no UART);
// - ttys without a device (virtual consoles).
// A testbed without room for umockdev's sockets (sim/start/KitStart.h) says
// why on standard error and gives no port, rather than one whose requests
// would wait for good.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "TtyPort.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace simtty {

class TtyTestbed {
public:
    TtyTestbed();
    ~TtyTestbed();
    TtyTestbed(const TtyTestbed&) = delete;
    TtyTestbed& operator=(const TtyTestbed&) = delete;

    // True once the testbed exists and the program runs under the preload.
    static bool inMockEnvironment();
    const std::string& sysDir() const { return m_sysDir; }

    // A USB serial adapter port; null on failure. The port stays owned by
    // the testbed. Each adapter hangs on its own USB device.
    TtyPort* addUsbSerialPort(const std::string& name, const std::string& driver = "ch341-uart");
    // An on-board UART port whose serial-information request reports
    // portType. Returns false on failure.
    bool addOnboardPort(const std::string& name, int portType);
    // A tty without a device link.
    bool addVirtualTty(const std::string& name);

    // How many serial-information requests the on-board ports answered.
    int serialInfoRequests() const { return m_serialInfoRequests.load(); }
    void noteSerialInfoRequest() { ++m_serialInfoRequests; }

    struct OnboardPort;

private:
    bool addFromString(const std::string& description);
    bool makeLink(const std::string& target, const std::string& linkPath);
    bool makeDriver(const std::string& bus, const std::string& driver);
    void waitForWorkerToEnd();

    UMockdevTestbed* m_testbed = nullptr;
    std::vector<pid_t> m_workerCandidates;  // threads the testbed's creation started
    std::string m_rootDir;
    std::string m_sysDir;
    int m_usbDevices = 0;
    std::vector<std::unique_ptr<TtyPort>> m_ports;
    std::vector<std::unique_ptr<OnboardPort>> m_onboard;
    std::atomic<int> m_serialInfoRequests{0};
};

}  // namespace simtty
