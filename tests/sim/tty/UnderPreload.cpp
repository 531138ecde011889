#include "UnderPreload.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace simtty {

namespace {
constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
constexpr const char* kAsanLoadOrder = "verify_asan_link_order=0";
}  // namespace

void runUnderPreload(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload.so") != nullptr) return;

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
    std::perror("execv under the umockdev preload");
    std::_Exit(127);
}

}  // namespace simtty
