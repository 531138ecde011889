// A program that uses the library the way a deployment does, for the tests
// of the settings file: it meets the file at its fixed place at its first use
// of a setting and prints what it got.
//   settingsProbe show       the values, and the names still at their development value
//   settingsProbe threads N  N threads make the first use at once; each prints the module key it saw
//   settingsProbe set-first  sets the module key in code before anything else, then shows
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "APIs/DevAPI/ModuleSettings.h"
#include "APIs/DevAPI/wallets/EWalletSettings.h"
#include "LibrarySettings.h"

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
