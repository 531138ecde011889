// A program that uses the library the way a deployment does, for the tests
// of the settings file: it meets the file at its fixed place at its first use
// of a setting and prints what it got.
//   settingsProbe show       the values, and the names still at their development value
//   settingsProbe threads N  N threads make the first use at once; each prints the module key it saw
//   settingsProbe set-first  sets the module key in code before anything else, then shows
//   settingsProbe connect    connects the simulated TF card on the message channel; prints the
//                            answer of COSAPI_Connect, and how many connections and messages
//                            the card had
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "APIs/DevAPI/ModuleSettings.h"
#include "COSAPI.h"
#include "COSCommon.h"
#include "tfcard/TfCard.h"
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

// The TF card's COS type on the message channel.
constexpr _COSAPI_COSTYPE kTfCardCosType = 43;

void connect() {
    simtfcard::TfCard card;
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = kTfCardCosType;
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
        connect();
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
