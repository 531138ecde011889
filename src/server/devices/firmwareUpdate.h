// The firmware check of every full connection: the module's COS type picks
// one of the two built-in images, the module's version is read, and when it
// differs from the image's the module is switched to its loader, the image
// is downloaded through the loader, and the module must come back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI.h"

// One built-in image and the COS types (user firmware and loader) of the
// module model it is for.
struct firmwareEntry {
    std::vector<_COSAPI_COSTYPE> cosTypes;
    const char* version;  // "Va.b.c_d|": what the module reports once the image is installed
    uint64_t size;
    const uint8_t* image;

    bool hasCOSType(_COSAPI_COSTYPE cosType) const;
};

// The two images, in the order they are looked up.
extern const std::vector<firmwareEntry> g_firmwares;

class firmwareUpdate {
public:
    // Work buffer of one version part: a part of this many characters or
    // more does not parse.
    static constexpr size_t kVersionPartBytes = 16;
    // Device information group that carries the firmware version text.
    static constexpr uint32_t kVersionInfoMask = 0x8000;
    static constexpr size_t kEnumElementsMax = 256;
    // The module leaves for its loader, and restarts after a download.
    static constexpr uint32_t kToLoaderWaitMs = 800;
    static constexpr uint32_t kRestartWaitMs = 1500;

    // Brings the module named by `element` up to date when the configuration
    // asks for it. On a successful update `element` becomes the element under
    // which the updated module is enumerated now.
    static uint32_t try_update_firmware(_COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* context);

    // "Va.b.c_d|": one leading character, then four decimal parts closed by
    // ".", ".", "_" and "|"; only the low 8 bits of each are kept. False for
    // a null argument, a missing closing character, an empty part, a part of
    // kVersionPartBytes characters or more, or a part without a number.
    static bool parse_ver_string(const char* text, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d);
    // True when both texts parse and differ in a, b or c (d is ignored).
    static bool check_need_update(const char* imageVersion, const char* deviceVersion);

    // Whether an update already ran: always false, so every full connection checks.
    static bool get_update_fw_flag();
    static void set_update_fw_flag();

    // Download progress in percent, for the log; `context` is not used.
    static void update_firmware_callback(void* context, unsigned long progress);

    // The entry whose COS types hold `cosType`, or null.
    static const firmwareEntry* findEntry(_COSAPI_COSTYPE cosType);
};
