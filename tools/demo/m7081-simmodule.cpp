// The simulated fingerprint module as a process of its own: the module of
// tests/sim/module behind an emulated vendor-class USB device, for a daemon
// started in another process with the testbed's environment. It plugs the
// module in, writes that environment to a file, and then takes sensor
// scripts (see sensorScript.h) from a control FIFO until it reads "quit" or
// receives SIGTERM or SIGINT; then the module leaves the bus and the testbed
// is removed.
//
//   m7081-simmodule --control FIFO --env FILE [--stats FILE]
//
// The environment file holds UMOCKDEV_DIR=... and LD_PRELOAD=... lines and
// the module's device name as DEVICE=...; it is written complete or not at
// all. With --stats, every SIGUSR1 rewrites that file (whole, by rename) as
// "reports K commands N": K counts the reports, N the commands the module
// has received since it started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sensorScript.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/UsbSimTestbed.h"

namespace {

constexpr size_t kReadBytes = 4096;

bool writeEnvironment(const std::string& path, const std::string& device) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        for (const char* name : {"UMOCKDEV_DIR", "LD_PRELOAD"}) {
            const char* value = std::getenv(name);
            if (value == nullptr) return false;
            out << name << "=" << value << "\n";
        }
        out << "DEVICE=" << device << "\n";
        if (!out) return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

bool writeStats(const std::string& path, size_t reports, size_t commands) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << "reports " << reports << " commands " << commands << "\n";
        if (!out) return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

// Runs the scripts of complete lines in `pending`; false once "quit" came.
bool runLines(std::string& pending, modulesim::ModuleEngine& engine) {
    size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::string error;
        auto script = demo::parseSensorScript(line, &error);
        if (!script) {
            std::fprintf(stderr, "m7081-simmodule: %s\n", error.c_str());
            continue;
        }
        engine.pushFingerEvents(script->events);
        if (script->quit) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string control, environment, stats;
    bool known = argc % 2 == 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--control") control = argv[i + 1];
        else if (arg == "--env") environment = argv[i + 1];
        else if (arg == "--stats") stats = argv[i + 1];
        else known = false;
    }
    if (control.empty() || environment.empty() || !known) {
        std::fprintf(stderr, "usage: m7081-simmodule --control FIFO --env FILE [--stats FILE]\n");
        return 2;
    }

    // Signals are taken through a descriptor; the testbed's threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t handled = stopSignals;
    sigaddset(&handled, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC);

    if (mkfifo(control.c_str(), 0600) != 0 && errno != EEXIST) {
        std::perror("m7081-simmodule: mkfifo");
        return 1;
    }
    // Held open for writing too, so that a writer closing it is no end of file.
    const int fifo = open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0 || signals < 0) {
        std::perror("m7081-simmodule: control");
        return 1;
    }

    int status = 0;
    {
        usbsim::Testbed testbed;
        if (!testbed.InMockEnvironment()) {
            std::fprintf(stderr, "m7081-simmodule: not running under the umockdev preload\n");
            return 1;
        }
        // An empty tty class: the daemon's library also lists serial ports,
        // and finds none here instead of no class at all.
        std::filesystem::create_directories(testbed.RootDir() + "/sys/class/tty");
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        modulesim::ModuleEngine engine(config);
        modulesim::UsbModule usb(testbed, engine);
        std::printf("simulated module %04x:%04x (firmware %s, serial %s) on the emulated USB bus as %s\n",
                    config.userIds.vendorId, config.userIds.productId, config.firmwareVersion.c_str(),
                    config.serialNumber.c_str(), usb.pathName().c_str());
        std::fflush(stdout);
        if (!writeEnvironment(environment, usb.pathName())) {
            std::fprintf(stderr, "m7081-simmodule: cannot write %s\n", environment.c_str());
            status = 1;
        }

        std::string pending;
        size_t reports = 0;
        bool running = status == 0;
        while (running) {
            pollfd fds[2] = {{signals, POLLIN, 0}, {fifo, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                status = 1;
                break;
            }
            if (fds[0].revents != 0) {
                signalfd_siginfo info{};
                if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
                    info.ssi_signo == SIGUSR1) {
                    if (!stats.empty() && !writeStats(stats, ++reports, engine.received().size())) {
                        std::fprintf(stderr, "m7081-simmodule: cannot write %s\n", stats.c_str());
                    }
                    continue;
                }
                break;
            }
            if (fds[1].revents & POLLIN) {
                char buffer[kReadBytes];
                const ssize_t got = read(fifo, buffer, sizeof buffer);
                if (got > 0) pending.append(buffer, static_cast<size_t>(got));
                running = runLines(pending, engine);
            }
        }
    }
    close(fifo);
    close(signals);
    unlink(control.c_str());
    unlink(environment.c_str());
    return status;
}
