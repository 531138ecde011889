/*
 * Replaces the firmware of a connected module when its version differs from the built-in image for
 * its model. try_update_firmware drives the steps in a fixed order: configuration, table lookup by
 * COS type, version comparison, switch to the loader, download, and a last enumeration that
 * refreshes the caller's element. The first step that fails ends the run with its code. Nothing is
 * remembered between runs, so the decision rests on the configuration and on what the module
 * reports.
 */
#include "firmwareUpdate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "deviceConfig.h"
#include "fingerDevice.h"
#include "firmwareImages.h"
#include "serviceTrace.h"

// Each row holds the type of the user firmware and that of the loader, so a module already in its
// loader is matched too. A type listed in two rows would resolve to the earlier one.
const std::vector<firmwareEntry> g_firmwares = {
    {{202, 204}, g_firmware_version_kvz_7081, kFirmwareBytesKvz7081, g_firmware_data_kvz_7081},
    {{194, 185}, g_firmware_version_zq460, kFirmwareBytesZq460, g_firmware_data_zq460},
};

bool firmwareEntry::hasCOSType(_COSAPI_COSTYPE cosType) const {
    return std::find(cosTypes.begin(), cosTypes.end(), cosType) != cosTypes.end();
}

namespace {

// One part of a version text: its characters up to `closing`, read as an
// unsigned decimal number the way "%u" reads it (leading blanks and a sign
// accepted, reading stops at the first other character). `cursor` moves past
// the closing character.
bool parseVersionPart(const char*& cursor, char closing, uint8_t* out) {
    // The search runs to the closing character, not to the first non-digit: in "1_0.9" the part
    // before "." is "1_0", which strtoul reads as 1.
    const char* end = std::strchr(cursor, closing);
    if (end == nullptr || end == cursor) return false;
    size_t length = static_cast<size_t>(end - cursor);
    // At most 15 characters are copied into the 16 zeroed bytes, which leaves a NUL for strtoul to
    // stop at.
    if (length >= firmwareUpdate::kVersionPartBytes) return false;
    char part[firmwareUpdate::kVersionPartBytes] = {};
    std::memcpy(part, cursor, length);
    char* stop = nullptr;
    // A part of at most 15 characters fits an unsigned long: the low 8 bits
    // are those "%u" would store.
    unsigned long value = std::strtoul(part, &stop, 10);
    if (stop == part) return false;
    *out = static_cast<uint8_t>(value);
    cursor = end + 1;
    return true;
}

// The device's version text, NUL-terminated whatever the device sent.
struct versionText {
    // One byte longer than the device's field and zeroed first, so a field filled to its last byte
    // still ends in NUL.
    char text[sizeof(_COSAPI_DevInfo::firmwareVersion) + 1] = {};
    explicit versionText(const _COSAPI_DevInfo& info) {
        std::memcpy(text, info.firmwareVersion, sizeof(info.firmwareVersion));
    }
};

// Loader COS types of the configuration, all of them.
uint32_t loaderCOSTypes(std::vector<uint32_t>* types) {
    deviceConfig* config = deviceConfig::getInstance();
    size_t count = 0;
    uint32_t ret = config->getLoaderCOSTypes(nullptr, &count);
    if (ret != 0) return ret;
    types->assign(count, 0);
    if (count == 0) return 0;
    ret = config->getLoaderCOSTypes(types->data(), &count);
    if (ret != 0) return ret;
    // The first call gave the count and the second may give another; the smaller one keeps the
    // vector to entries that had room.
    types->resize(std::min(count, types->size()));
    return 0;
}

std::unique_ptr<_COSAPI_ENUM_ELEMENT[]> elementArray() {
    return std::unique_ptr<_COSAPI_ENUM_ELEMENT[]>(
        new (std::nothrow) _COSAPI_ENUM_ELEMENT[firmwareUpdate::kEnumElementsMax]);
}

// The first enumerated loader that may take the entry's image: its COS type
// is a configured loader type and belongs to the entry's own model, so that
// another module's loader never receives the image.
uint32_t findLoader(const _cosDeviceContext* context, const firmwareEntry& entry,
                    const std::vector<uint32_t>& loaderTypes, _COSAPI_ENUM_ELEMENT* loader) {
    std::unique_ptr<_COSAPI_ENUM_ELEMENT[]> elements = elementArray();
    if (!elements) return HOST_MEMORY;
    size_t count = firmwareUpdate::kEnumElementsMax;
    uint32_t ret = COSAPI_EnumDevice(context, elements.get(), &count);
    SERVICE_LOG(4, "enum return 0x%x", ret);
    // count went in as the array's capacity and comes back from the library, so it is capped
    // before it bounds the loop.
    count = std::min(count, firmwareUpdate::kEnumElementsMax);
    if (ret == 0) {
        for (size_t i = 0; i < count; ++i) {
            const _COSAPI_COSTYPE cosType = elements[i].cosType;
            bool configured = std::find(loaderTypes.begin(), loaderTypes.end(), cosType) != loaderTypes.end();
            // Both tests are needed: for the entry {194, 185}, a loader of type 204 is passed over
            // even if configured, and a module of type 194 unless the configuration lists 194 as a
            // loader.
            if (configured && entry.hasCOSType(cosType)) {
                *loader = elements[i];
                return 0;
            }
        }
    }
    // A failed enumeration ends here too: the caller gets ENUM_FAIL, and the library's own code is
    // only in the log.
    SERVICE_LOG(4, "enum found no loader device");
    return ENUM_FAIL;
}

// Downloads the entry's image through the loader and lets the module restart.
uint32_t downloadThroughLoader(const _cosDeviceContext* context, const firmwareEntry& entry,
                               const std::vector<uint32_t>& loaderTypes) {
    _COSAPI_ENUM_ELEMENT loader = {};
    uint32_t ret = findLoader(context, entry, loaderTypes, &loader);
    if (ret != 0) return ret;

    _COSAPIContext* connection = nullptr;
    ret = COSAPI_Connect(&loader, context, &connection);
    SERVICE_LOG(4, "connect loader return 0x%x", ret);
    if (ret != 0) return ret;
    SERVICE_LOG(4, "connect loader success");

    ret = COSAPI_FPModule_UpdateCOS(connection, context, entry.image, static_cast<size_t>(entry.size),
                                    firmwareUpdate::update_firmware_callback, nullptr);
    if (ret != 0) {
        SERVICE_LOG(4, "update cos faild(%zd/%zd): 0x%x", static_cast<size_t>(1), static_cast<size_t>(1), ret);
        COSAPI_DisConnect(connection, context);
        return ret;
    }
    SERVICE_LOG(4, "update firmware success");
    COSAPI_DisConnect(connection, context);
    // The wait follows the disconnect and gives the module 1500 ms to restart before
    // checkModuleBack enumerates it.
    CommUtil_Sleep(firmwareUpdate::kRestartWaitMs);
    return 0;
}

// The updated module must be the first device the service would connect.
uint32_t checkModuleBack(_COSAPI_ENUM_ELEMENT* element) {
    std::unique_ptr<_COSAPI_ENUM_ELEMENT[]> elements = elementArray();
    if (!elements) return HOST_MEMORY;
    size_t count = firmwareUpdate::kEnumElementsMax;
    uint32_t ret = fingerDevice::enumDevice(elements.get(), &count);
    if (ret != 0 || count == 0) {
        SERVICE_LOG(4, "enum found no target device");
        return ENUM_FAIL;
    }
    // Only position 0 counts: the expected module in second place still fails. The element is
    // overwritten after this test, so on failure the caller keeps the one it passed in.
    if (elements[0].cosType != element->cosType) {
        SERVICE_LOG(4, "first device is not target device");
        return ENUM_FAIL;
    }
    *element = elements[0];
    return 0;
}

}  // namespace

const firmwareEntry* firmwareUpdate::findEntry(_COSAPI_COSTYPE cosType) {
    for (const firmwareEntry& entry : g_firmwares) {
        if (entry.hasCOSType(cosType)) return &entry;
    }
    return nullptr;
}

// Walks the text once, each part starting just after the previous closing character: "V1.0.9_01|"
// gives 1, 0, 9 and 1. The outputs are written only after the four parts have parsed, so a false
// result leaves them untouched.
bool firmwareUpdate::parse_ver_string(const char* text, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) {
    if (text == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr) return false;
    // Without this test, skipping the leading character of an empty text would step past its
    // terminator.
    if (*text == '\0') return false;
    const char* cursor = text + 1;  // the leading character, normally "V"
    uint8_t parts[4] = {};
    const char closings[4] = {'.', '.', '_', '|'};
    for (size_t i = 0; i < 4; ++i) {
        if (!parseVersionPart(cursor, closings[i], &parts[i])) return false;
    }
    *a = parts[0];
    *b = parts[1];
    *c = parts[2];
    *d = parts[3];
    return true;
}

// An image "V1.0.9_01|" is installed over "V1.0.8_01|" but not over "V1.0.9_02|". A text that does
// not parse gives false, so such a module keeps its firmware and try_update_firmware returns 0.
bool firmwareUpdate::check_need_update(const char* imageVersion, const char* deviceVersion) {
    uint8_t image[4] = {};
    uint8_t device[4] = {};
    if (!parse_ver_string(imageVersion, &image[0], &image[1], &image[2], &image[3])) return false;
    if (!parse_ver_string(deviceVersion, &device[0], &device[1], &device[2], &device[3])) return false;
    // Equality, not order: an older image is installed all the same.
    return image[0] != device[0] || image[1] != device[1] || image[2] != device[2];
}

bool firmwareUpdate::get_update_fw_flag() { return false; }

void firmwareUpdate::set_update_fw_flag() {}

void firmwareUpdate::update_firmware_callback(void*, unsigned long progress) {
    SERVICE_LOG(4, "update firmware: %zd", static_cast<size_t>(progress));
}

// A return of 0 covers a finished update, an update switched off and a version that already
// matches; the element changes only in the first case.
uint32_t firmwareUpdate::try_update_firmware(_COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* context) {
    SERVICE_TRACE(trace);
    if (element == nullptr) return trace.ret(ARGUMENTBAD);
    deviceConfig* config = deviceConfig::getInstance();
    uint32_t ret = config->loadConfig(0);
    if (ret != 0) return trace.ret(ret);
    if (!config->getUpdateFirmwareValid()) {
        SERVICE_LOG(4, "update_firmware_valid == 0");
        return trace.ret(0);
    }
    std::vector<uint32_t> loaderTypes;
    // Read before the module is touched, so a configuration error here cannot leave it waiting in
    // its loader.
    ret = loaderCOSTypes(&loaderTypes);
    if (ret != 0) return trace.ret(ret);
    if (get_update_fw_flag()) {
        SERVICE_LOG(4, "already updated firmware");
        return trace.ret(0);
    }
    const firmwareEntry* entry = findEntry(element->cosType);
    if (entry == nullptr) {
        SERVICE_LOG(4, "firmware config not found");
        return trace.ret(FILE_NOT_FOUND);
    }

    _COSAPIContext* connection = nullptr;
    ret = COSAPI_Connect(element, context, &connection);
    // No version is read on this path, so the image is downloaded without a comparison.
    if (ret == DEV_STATE_INVALID) {
        // The module already runs its loader: download at once.
        connection = nullptr;
    } else if (ret != 0) {
        SERVICE_LOG(4, "connect failed, iRtn = 0x%x", ret);
        return trace.ret(ret);
    } else {
        _COSAPI_DevInfo info = {};
        ret = COSAPI_GetDeviceInfo(connection, context, kVersionInfoMask, &info);
        if (ret != 0) {
            COSAPI_DisConnect(connection, context);
            return trace.ret(ret);
        }
        const versionText device(info);
        SERVICE_LOG(4, "dest version: %s, device module version: %s\n", entry->version, device.text);
        if (!check_need_update(entry->version, device.text)) {
            SERVICE_LOG(4, "firmware do not need to update.\n");
            COSAPI_DisConnect(connection, context);
            return trace.ret(0);
        }
        ret = COSAPI_FPModule_ToLoader(connection, context, 0, 0);
        SERVICE_LOG(4, "to loader return 0x%x", ret);
        // Closed whether or not the switch worked: the loader is found by a new enumeration and
        // gets a connection of its own.
        COSAPI_DisConnect(connection, context);
        if (ret != 0) return trace.ret(ret);
        // findLoader enumerates once and does not retry, so the module needs this time to reappear
        // as a loader.
        CommUtil_Sleep(kToLoaderWaitMs);
    }

    ret = downloadThroughLoader(context, *entry, loaderTypes);
    if (ret != 0) return trace.ret(ret);
    ret = checkModuleBack(element);
    if (ret != 0) return trace.ret(ret);
    set_update_fw_flag();
    return trace.ret(0);
}
