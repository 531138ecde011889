// Library settings of the secure disks' shared secrets: the two AES-256
// keys that encrypt the command and answer sectors, one of the SafeDisk
// family (the Safe disks, the fingerprint and tax disks) and one of the
// Dulk family, and the two AES-256 keys of host authentication (key 0 and
// key 1, shared by the fingerprint disks and the Safe disks). Each has a
// compiled-in development default and can be replaced at run time, from
// code or from the library settings file (LibrarySettings). The keys are
// never logged; readers always get a consistent copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class DiskChannelSettings {
public:
    static constexpr size_t kKeyBytes = 32;

    using Key = std::array<uint8_t, kKeyBytes>;
    // Host-authentication keys: key 0 and key 1.
    static constexpr size_t kAuthKeys = 2;

    static Key safeDiskKey();
    static Key dulkKey();
    // Host-authentication key 0 or 1; index must be below kAuthKeys.
    static Key authKey(size_t index);

    // Replace a key; false (nothing changed) for a null pointer or a length
    // other than 32.
    static bool setSafeDiskKey(const uint8_t* key, size_t length);
    static bool setDulkKey(const uint8_t* key, size_t length);
    // false also for an index of kAuthKeys or more.
    static bool setAuthKey(size_t index, const uint8_t* key, size_t length);
    // Back to the compiled-in development values.
    static void restoreDefaults();

    static const Key kDefaultSafeDiskKey;
    static const Key kDefaultDulkKey;
    static const Key kDefaultAuthKeys[kAuthKeys];
};
