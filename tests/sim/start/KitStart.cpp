#include "sim/start/KitStart.h"

#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ChildProcess.h"

namespace simstart {

namespace {

constexpr const char* kAsanLoadOrder = "verify_asan_link_order=0";
constexpr size_t kSocketPathMaxBytes = sizeof(sockaddr_un::sun_path) - 1;

// A function's own, so that it exists before the step below runs.
std::string& FolderProblem() {
    static std::string problem;
    return problem;
}

// Runs before main in every program that links a kit: without the preload
// library libusb would silently see the real (empty) bus and the serial
// ports would be the machine's; and the testbeds' sockets need a short
// folder. The folder is made in the process that stays, since the watcher
// that removes it follows the process that made it.
__attribute__((constructor)) void StartKitProgram(int argc, char** argv, char** envp) {
    (void)argc;
    (void)envp;
    if (!PreloadActive()) {
        if (std::getenv("USBSIM_NO_REEXEC") != nullptr) return;
        RunUnderPreload(argv);
    }
    std::string why;
    if (!m7081test::KeepTemporaryFilesUntilExit("m7081-test", &why)) FolderProblem() = why;
}

}  // namespace

bool PreloadActive() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, kPreloadLibrary) != nullptr;
}

void RunUnderPreload(char** argv) {
    if (PreloadActive()) return;
    const char* preload = std::getenv("LD_PRELOAD");
    std::string libraries = kPreloadLibrary;
    if (preload != nullptr && *preload != '\0') libraries += std::string(":") + preload;
    setenv("LD_PRELOAD", libraries.c_str(), 1);

    // The preload library comes before the sanitizer runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr ? asan : "";
    if (options.find(kAsanLoadOrder) == std::string::npos) {
        if (!options.empty()) options += ":";
        options += kAsanLoadOrder;
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    }

    execv("/proc/self/exe", argv);
    std::perror("re-exec under the umockdev preload failed");
    std::_Exit(127);
}

const std::string& TemporaryFolderProblem() { return FolderProblem(); }

std::string SocketRoomProblem(const std::string& root, const std::string& devnode) {
    const std::string socket = root + "/ioctl" + devnode;
    if (socket.size() <= kSocketPathMaxBytes) return "";
    return "no room for the socket " + socket + ": " + std::to_string(socket.size()) + " bytes, and a socket's path holds " +
           std::to_string(kSocketPathMaxBytes);
}

}  // namespace simstart
