#include "sim/start/KitStart.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/ChildProcess.h"

extern char** environ;

namespace simstart {

namespace {

constexpr const char* kAsanLoadOrder = "verify_asan_link_order=0";
constexpr size_t kSocketPathMaxBytes = sizeof(sockaddr_un::sun_path) - 1;

// A function's own, so that it exists before the step below runs.
std::string& FolderProblem() {
    static std::string problem;
    return problem;
}

// "UMOCKDEV_DIR=FOLDER" for the times no testbed is there; it stays for the
// process's life, since the environment may point at it.
const char*& RestingEntry() {
    static const char* entry = nullptr;
    return entry;
}

// One testbed made or dropped at a time: a drop reads the environment before
// and after umockdev changes it.
std::mutex& TestbedMutex() {
    static std::mutex mutex;
    return mutex;
}

// A folder whose "disabled" file tells the preload to leave every path as it
// is, as when no testbed is named; put in the environment while the process
// still has one thread, so that no testbed ever has to add the name.
bool NameRestingFolder(std::string* why) {
    const char* temporary = std::getenv("TMPDIR");
    const std::string folder = std::string(temporary != nullptr ? temporary : "/tmp") + "/no-testbed";
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::FILE* disabled = std::fopen((folder + "/disabled").c_str(), "w");
    if (disabled == nullptr) {
        *why = "cannot make " + folder + "/disabled: " + std::strerror(errno);
        return false;
    }
    std::fclose(disabled);
    RestingEntry() = strdup((std::string(kTestbedVariable) + "=" + folder).c_str());
    // One named from outside stays until the first testbed replaces it.
    setenv(kTestbedVariable, folder.c_str(), 0);
    return true;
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
    if (!m7081test::KeepTemporaryFilesUntilExit("m7081-test", &why) || !NameRestingFolder(&why)) {
        FolderProblem() = why;
    }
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

UMockdevTestbed* NewTestbed() {
    std::lock_guard<std::mutex> lock(TestbedMutex());
    return umockdev_testbed_new();
}

void DropTestbed(UMockdevTestbed* testbed) {
    if (testbed == nullptr) return;
    std::lock_guard<std::mutex> lock(TestbedMutex());
    char** const array = environ;
    size_t count = 0;
    while (array != nullptr && array[count] != nullptr) ++count;
    g_object_unref(testbed);
    const char* entry = RestingEntry();
    if (entry == nullptr || std::getenv(kTestbedVariable) != nullptr) return;
    // glibc's removal moved the later entries back one slot within the same
    // array and freed nothing: its last used slot is free again and the one
    // after it still ends the list. Taking that slot back moves nothing under
    // a reader, where adding the name anew could.
    if (environ == array && count > 0 && array[count - 1] == nullptr && array[count] == nullptr &&
        (count == 1 || array[count - 2] != nullptr)) {
        __atomic_store_n(&array[count - 1], const_cast<char*>(entry), __ATOMIC_RELEASE);
        return;
    }
    // Someone else changed the environment meanwhile: as umockdev would.
    setenv(kTestbedVariable, entry + std::strlen(kTestbedVariable) + 1, 1);
}

}  // namespace simstart
