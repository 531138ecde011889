// A program that uses the library the way a deployment does, for the tests
// of the settings file: it meets the file at its fixed place at its first use
// of a setting and prints what it got.
//   settingsProbe show       the values, and the names still at their development value
//   settingsProbe threads N  N threads make the first use at once; each prints the module key it saw
//   settingsProbe set-first  sets the module key in code before anything else, then shows
//   settingsProbe connect [COS type]
//                            connects the simulated TF card on the message channel (under
//                            its own COS type, or the one given); prints the answer of
//                            COSAPI_Connect, and how many connections and messages the card had
//   settingsProbe fail-each-allocation [step]
//                            makes the first use again and again, each time in a fresh
//                            process in which one allocation of it through operator new
//                            fails: the first, then every step-th after it (default 1:
//                            the second and so on), until a first use passes without the
//                            failure being met. Each run prints fired, refusal, then as
//                            show and connect do.
//   settingsProbe fail-each-openssl-allocation [step]
//                            the same with the allocations OpenSSL makes through its
//                            allocator, its own set-up at the first use included. OpenSSL
//                            allocates thousands of times there, so each run prints
//                            fired, refusal, then as show does, and connects nothing.
//   settingsProbe load-failing-each-openssl-allocation [step]
//                            once the first use took the file (OpenSSL has set itself
//                            up), in this one process: every setting back at its
//                            development value, then the file loaded again
//                            (LibrarySettings::loadFile) with one allocation OpenSSL
//                            makes failing: the first, then every step-th after it
//                            (default 1), until a load passes without the failure
//                            being met. Prints the first use's refusal, then for each
//                            load fired, loaded (its answer), then as show does.
#include <openssl/crypto.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"
#include "APIs/FPAPI/SecureConnectionSettings.h"
#include "COSAPI.h"
#include "COSCommon.h"
#include "tfcard/TfCard.h"
#include "APIs/DevAPI/wallets/EWalletSettings.h"
#include "LibrarySettings.h"
#include "support/DevelopmentSettings.h"
#include "support/FreedBlockProbe.h"

namespace {

template <class Array>
std::string hexOf(const Array& value) {
    std::string out;
    char digits[3];
    for (uint8_t byte : value) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

void show() {
    std::printf("module_public_key=%s\n", hexOf(ModuleSettings::modulePublicKey()).c_str());
    std::printf("ewallet_root_modulus=%s\n", hexOf(EWalletSettings::rootModulus()).c_str());
    std::string names;
    for (const char* name : LibrarySettings::atDevelopmentValue()) names += std::string(names.empty() ? "" : ",") + name;
    std::printf("development=%s\n", names.c_str());
}

// The TF card's COS type on the message channel.
constexpr _COSAPI_COSTYPE kTfCardCosType = 43;

void connect(_COSAPI_COSTYPE cosType = kTfCardCosType) {
    simtfcard::TfCard card;
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = cosType;
    std::strncpy(element.devName, card.path().c_str(), sizeof(element.devName) - 1);
    _COSAPIContext* ctx = nullptr;
    const uint32_t rc = COSAPI_Connect(&element, nullptr, &ctx);
    if (rc == OK) {
        // A command (read the PIN's set-up state), so that a connection that
        // reached the card shows.
        const uint8_t in[] = {0x80, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00};
        uint8_t out[8];
        size_t outLength = sizeof out;
        COSAPI_SendCommand(ctx, nullptr, in, sizeof in, out, &outLength);
        COSAPI_DisConnect(ctx, nullptr);
    }
    std::printf("connect=%u\nconnections=%zu\nreceived=%zu\n", rc, card.connections(), card.apdus().size());
}

// A first use far beyond what the loader allocates: a loop that never
// meets its failure ends here.
constexpr size_t kMaxRuns = 100000;
// A run's exit status: its failure met, or not; anything else (a sanitizer's
// report, a crash) ends the loop as a fault.
constexpr int kRunFired = 0;
constexpr int kRunPassed = 3;

// OpenSSL's allocations on this thread: the n-th fails (0: none), as
// freedprobe::failNthAllocation plays it for operator new. Plain values, so
// that no constructor runs inside an allocation.
thread_local size_t t_openSslCountdown = 0;
thread_local bool t_openSslFailed = false;

void failNthOpenSslAllocation(size_t n) {
    t_openSslCountdown = n;
    if (n != 0) t_openSslFailed = false;
}

bool openSslAllocationFailed() { return t_openSslFailed; }

bool openSslAllocationFails() {
    if (t_openSslCountdown == 0 || --t_openSslCountdown != 0) return false;
    t_openSslFailed = true;
    return true;
}

void* countedMalloc(size_t size, const char*, int) {
    if (size == 0 || openSslAllocationFails()) return nullptr;
    return std::malloc(size);
}

void* countedRealloc(void* block, size_t size, const char* file, int line) {
    if (block == nullptr) return countedMalloc(size, file, line);
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    if (openSslAllocationFails()) return nullptr;
    return std::realloc(block, size);
}

void countedFree(void* block, const char*, int) { std::free(block); }

// The allocations a run makes fail: one of operator new, or one of OpenSSL's.
struct Allocations {
    void (*failNth)(size_t n);
    bool (*failed)();
    bool connects;
};

constexpr Allocations kOperatorNew = {&freedprobe::failNthAllocation, &freedprobe::allocationFailed, true};
constexpr Allocations kOpenSsl = {&failNthOpenSslAllocation, &openSslAllocationFailed, false};

// Returns the runs made, failing the first allocation, then every step-th
// after it; each run's lines come from its own process, since the first use
// happens once a process.
size_t failEachAllocation(const Allocations& allocations, size_t step) {
    for (size_t runs = 1; runs <= kMaxRuns; ++runs) {
        const size_t n = 1 + (runs - 1) * step;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) return 0;
        if (child == 0) {
            allocations.failNth(n);
            const char* refused = LibrarySettings::refusal();
            allocations.failNth(0);
            const bool fired = allocations.failed();
            std::printf("fired=%d\nrefusal=%s\n", fired ? 1 : 0, refused != nullptr ? refused : "");
            show();
            if (allocations.connects) connect();
            std::fflush(stdout);
            _exit(fired ? kRunFired : kRunPassed);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 0;
        if (WEXITSTATUS(status) == kRunPassed) return runs;
        if (WEXITSTATUS(status) != kRunFired) return 0;
    }
    return 0;
}

// Every setting back at its compiled-in development value.
void restoreDevelopmentValues() {
    settingstest::RestoreDevelopmentValues();
}

// Returns the loads made, each from the development values, failing the
// first OpenSSL allocation of the load, then every step-th after it. OpenSSL
// has set itself up at the first use, so what a load allocates through it is
// its certificates' parse: those allocations fail in one process, at the
// cost of a load each.
size_t loadFailingEachOpenSslAllocation(size_t step) {
    const char* refused = LibrarySettings::refusal();
    std::printf("first-use-refusal=%s\n", refused != nullptr ? refused : "");
    if (refused != nullptr) return 0;
    for (size_t loads = 1; loads <= kMaxRuns; ++loads) {
        restoreDevelopmentValues();
        failNthOpenSslAllocation(1 + (loads - 1) * step);
        const uint32_t rc = LibrarySettings::loadFile(LibrarySettings::kFile);
        failNthOpenSslAllocation(0);
        const bool fired = openSslAllocationFailed();
        std::printf("fired=%d\nloaded=%u\n", fired ? 1 : 0, rc);
        show();
        if (!fired) return loads;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "show";
    if (mode == "show") {
        show();
    } else if (mode == "threads" && argc > 2) {
        const int count = std::atoi(argv[2]);
        std::barrier start(count);
        std::mutex printing;
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                const std::string key = hexOf(ModuleSettings::modulePublicKey());
                std::lock_guard<std::mutex> guard(printing);
                std::printf("module_public_key=%s\n", key.c_str());
            });
        }
        for (std::thread& thread : threads) thread.join();
    } else if (mode == "connect") {
        connect(argc > 2 ? static_cast<_COSAPI_COSTYPE>(std::atoi(argv[2])) : kTfCardCosType);
    } else if (mode == "fail-each-allocation" || mode == "fail-each-openssl-allocation") {
        const bool openSsl = mode == "fail-each-openssl-allocation";
        // Before OpenSSL allocates anything, or it keeps its own allocator.
        if (openSsl && CRYPTO_set_mem_functions(&countedMalloc, &countedRealloc, &countedFree) == 0) return 1;
        const int step = argc > 2 ? std::atoi(argv[2]) : 1;
        if (step < 1) return 2;
        const size_t runs = failEachAllocation(openSsl ? kOpenSsl : kOperatorNew, static_cast<size_t>(step));
        std::printf("runs=%zu\n", runs);
        if (runs == 0) return 1;
    } else if (mode == "load-failing-each-openssl-allocation") {
        // Before OpenSSL allocates anything, or it keeps its own allocator.
        if (CRYPTO_set_mem_functions(&countedMalloc, &countedRealloc, &countedFree) == 0) return 1;
        const int step = argc > 2 ? std::atoi(argv[2]) : 1;
        if (step < 1) return 2;
        const size_t loads = loadFailingEachOpenSslAllocation(static_cast<size_t>(step));
        std::printf("loads=%zu\n", loads);
        if (loads == 0) return 1;
    } else if (mode == "set-first") {
        uint8_t key[ModuleSettings::kPublicKeyBytes];
        std::memset(key, 0x33, sizeof key);
        if (!ModuleSettings::setModulePublicKey(key, sizeof key)) return 2;
        show();
    } else {
        return 2;
    }
    return 0;
}
