// Library settings of the secure disks' shared secrets: the two AES-256
// keys that encrypt the command and answer sectors, one of the SafeDisk
// family (the Safe disks, the fingerprint and tax disks) and one of the
// Dulk family, and the two AES-256 keys of host authentication (key 0 and
// key 1, shared by the fingerprint disks and the Safe disks). Each has a
// compiled-in development default and can be replaced at run time, from
// code or from a key file that only root may write; the library reads
// kKeyFile once, before the first key is handed out. The keys are never
// logged; readers always get a consistent copy.
//
// Key file: one setting per line, "safedisk = <64 hex digits>",
// "dulk = ...", "auth0 = ..." or "auth1 = ..."; blank lines and lines
// starting with '#' are passed over. A setting left out keeps its value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

class DiskChannelSettings {
public:
    static constexpr size_t kKeyBytes = 32;
    // The key file the library reads on its own, when it is there.
    static constexpr const char* kKeyFile = "/etc/kvz/m7081/disk-channel.keys";
    // A key file is short; anything longer is not one.
    static constexpr size_t kMaxFileBytes = 4096;

    using Key = std::array<uint8_t, kKeyBytes>;
    // Host-authentication keys: key 0 and key 1.
    static constexpr size_t kAuthKeys = 2;

    struct FileKeys {
        std::optional<Key> safeDisk;
        std::optional<Key> dulk;
        std::optional<Key> auth[kAuthKeys];
    };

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

    // Takes the keys a key file sets. The file must be a regular file owned
    // by root and writable by nobody else (PERMISSION_INVALID otherwise);
    // a missing file is FILE_NOT_FOUND, a malformed one IN_DATA_INVALID.
    // Nothing changes unless the whole file is good.
    static uint32_t loadFile(const char* path);
    // Reads the text of a key file. IN_DATA_INVALID for an unknown name, a
    // value that is not 64 hexadecimal digits, a name given twice or a line
    // without '='.
    static uint32_t parse(const char* text, size_t length, FileKeys* keys);

    static const Key kDefaultSafeDiskKey;
    static const Key kDefaultDulkKey;
    static const Key kDefaultAuthKeys[kAuthKeys];
};
