// A plain libusb client for the emulated-device kit's tests, run as a child
// process under the kit's environment.
//   usbsim_probe list
//       one line per device: "vid:pid bus address"
//   usbsim_probe xfer BUS ADDRESS OUT_EP IN_EP HEX TIMEOUT_MS
//       claims interface 0 (detaching a kernel driver), writes HEX, reads one
//       answer and prints it as hex, or "error <libusb code>"
//   usbsim_probe wait VID PID TIME_MS
//       polls the device list until the device appears; prints "found" or
//       "missing"
//   usbsim_probe churn TIME_MS [STALL_AT_MS STALL_MS]
//       opens and closes libusb contexts in bursts, as a program that
//       enumerates afresh each time does, for TIME_MS; prints how many.
//       With a stall, the whole process (its libusb event threads too) is
//       stopped STALL_AT_MS after the start for STALL_MS, as a crowded
//       machine may hold it up, and reads no device event meanwhile.
#include <libusb.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

unsigned long Number(const char* text) { return std::strtoul(text, nullptr, 0); }

int List(libusb_context* ctx) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) return 2;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
        std::printf("%04x:%04x %u %u\n", desc.idVendor, desc.idProduct, libusb_get_bus_number(list[i]),
                    libusb_get_device_address(list[i]));
    }
    libusb_free_device_list(list, 1);
    return 0;
}

bool Present(libusb_context* ctx, uint16_t vid, uint16_t pid) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    bool found = false;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == vid && desc.idProduct == pid) {
            found = true;
        }
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    return found;
}

int Transfer(libusb_context* ctx, char** argv) {
    const auto bus = Number(argv[0]);
    const auto address = Number(argv[1]);
    const auto outEp = static_cast<unsigned char>(Number(argv[2]));
    const auto inEp = static_cast<unsigned char>(Number(argv[3]));
    const std::string hex = argv[4];
    const auto timeout = static_cast<unsigned>(Number(argv[5]));
    std::vector<unsigned char> data;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) data.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));

    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < n && handle == nullptr; ++i) {
        if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address) {
            if (libusb_open(list[i], &handle) != 0) handle = nullptr;
        }
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    if (handle == nullptr) {
        std::printf("error open\n");
        return 1;
    }
    if (libusb_claim_interface(handle, 0) == LIBUSB_ERROR_BUSY) {
        libusb_detach_kernel_driver(handle, 0);
        libusb_claim_interface(handle, 0);
    }
    int done = 0;
    int rc = libusb_bulk_transfer(handle, outEp, data.data(), static_cast<int>(data.size()), &done, timeout);
    if (rc == 0) {
        unsigned char reply[4096];
        rc = libusb_bulk_transfer(handle, inEp, reply, sizeof reply, &done, timeout);
        if (rc == 0) {
            for (int i = 0; i < done; ++i) std::printf("%02x", reply[i]);
            std::printf("\n");
        }
    }
    if (rc != 0) std::printf("error %d\n", rc);
    libusb_close(handle);
    return rc == 0 ? 0 : 1;
}

// Without any other context open in the process: bursts of a few contexts
// opened and closed one after another, as the library's enumeration of its
// USB transports makes, with a pause between bursts in which libusb's event
// thread (it shares a lock with the opening of a context) reads the events.
constexpr int kContextsPerBurst = 4;
constexpr useconds_t kBurstPauseUs = 50000;

void SleepMs(unsigned long ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// A helper process stops this one at `atMs` for `stallMs`; its id, or -1.
// It makes only async-signal-safe calls: libusb's threads may have held
// any lock at the fork.
pid_t StallLater(unsigned long atMs, unsigned long stallMs) {
    const pid_t self = getpid();
    const pid_t helper = fork();
    if (helper != 0) return helper;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != self) _exit(1);
    SleepMs(atMs);
    kill(self, SIGSTOP);
    SleepMs(stallMs);
    kill(self, SIGCONT);
    _exit(0);
}

int Churn(unsigned long timeMs, unsigned long stallAtMs = 0, unsigned long stallMs = 0) {
    const pid_t staller = stallMs > 0 ? StallLater(stallAtMs, stallMs) : 0;
    if (staller < 0) return 4;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeMs);
    unsigned long count = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < kContextsPerBurst; ++i) {
            libusb_context* ctx = nullptr;
            if (libusb_init(&ctx) != 0) return 3;
            libusb_exit(ctx);
            ++count;
        }
        usleep(kBurstPauseUs);
    }
    int status = 0;
    if (staller > 0 && (waitpid(staller, &status, 0) != staller || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        return 5;
    }
    std::printf("churned %lu\n", count);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    if (std::strcmp(argv[1], "churn") == 0) {
        if (argc == 3) return Churn(Number(argv[2]));
        return argc == 5 ? Churn(Number(argv[2]), Number(argv[3]), Number(argv[4])) : 64;
    }
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return 3;
    int rc = 64;
    const std::string command = argv[1];
    if (command == "list") {
        rc = List(ctx);
    } else if (command == "xfer" && argc == 8) {
        rc = Transfer(ctx, argv + 2);
    } else if (command == "wait" && argc == 5) {
        const auto vid = static_cast<uint16_t>(Number(argv[2]));
        const auto pid = static_cast<uint16_t>(Number(argv[3]));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Number(argv[4]));
        bool found = false;
        while (!(found = Present(ctx, vid, pid)) && std::chrono::steady_clock::now() < deadline) usleep(10000);
        std::printf(found ? "found\n" : "missing\n");
        rc = found ? 0 : 1;
    }
    std::fflush(stdout);
    libusb_exit(ctx);
    return rc;
}
