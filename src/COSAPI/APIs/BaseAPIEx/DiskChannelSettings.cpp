/*
 * Holds the current disk keys in one process-wide record guarded by a single mutex. Getters pass a
 * reference into that record to load, setters pass one to store, and both run the first-use step
 * before they lock. restoreDefaults follows the same order and copies the compiled-in keys back.
 */
#include "APIs/BaseAPIEx/DiskChannelSettings.h"

#include <cstring>
#include <mutex>

#include "DeviceIo/CommUtility/SettingsFirstUse.h"

namespace {

// The parameter type admits only 33-byte arrays, so a literal that is not exactly 32 characters
// long fails to compile. The terminating zero is not copied.
DiskChannelSettings::Key FromText(const char (&text)[DiskChannelSettings::kKeyBytes + 1]) {
    DiskChannelSettings::Key key{};
    std::memcpy(key.data(), text, key.size());
    return key;
}

struct Values {
    std::mutex lock;
    DiskChannelSettings::Key safeDisk = DiskChannelSettings::kDefaultSafeDiskKey;
    DiskChannelSettings::Key dulk = DiskChannelSettings::kDefaultDulkKey;
    DiskChannelSettings::Key auth[DiskChannelSettings::kAuthKeys] = {DiskChannelSettings::kDefaultAuthKeys[0],
                                                                      DiskChannelSettings::kDefaultAuthKeys[1]};
};

// Built on the first call from the kDefault keys as they stand then, so that call must come after
// those constants are initialised.
Values& values() {
    static Values v;
    return v;
}

bool store(DiskChannelSettings::Key& target, const uint8_t* source, size_t length) {
    if (source == nullptr || length != DiskChannelSettings::kKeyBytes) return false;
    // Runs before the lock is taken: the mutex is not recursive, so a setter reached from inside
    // this call would block on it.
    settings_first_use::ensure();
    std::lock_guard<std::mutex> guard(values().lock);
    std::memcpy(target.data(), source, length);
    return true;
}

// The source comes by reference so that the copy is made here, under the lock; a by-value
// parameter would be read before it.
DiskChannelSettings::Key load(const DiskChannelSettings::Key& source) {
    settings_first_use::ensure();
    std::lock_guard<std::mutex> guard(values().lock);
    return source;
}

}  // namespace

// Development values: 32 printable characters each, as the disks' keys
// are; they match the simulated disks' key files (tests/keys) and protect
// nothing. A deployment sets the values its disks hold.
const DiskChannelSettings::Key DiskChannelSettings::kDefaultSafeDiskKey = FromText("m7081-dev-safedisk-channel-key-0");
const DiskChannelSettings::Key DiskChannelSettings::kDefaultDulkKey = FromText("m7081-dev-dulk-disk-channel-key1");
const DiskChannelSettings::Key DiskChannelSettings::kDefaultAuthKeys[kAuthKeys] = {
    FromText("m7081-dev-disk-host-auth-key-00!"), FromText("m7081-dev-disk-host-auth-key-01!")};

DiskChannelSettings::Key DiskChannelSettings::safeDiskKey() { return load(values().safeDisk); }

DiskChannelSettings::Key DiskChannelSettings::dulkKey() { return load(values().dulk); }

bool DiskChannelSettings::setSafeDiskKey(const uint8_t* key, size_t length) {
    return store(values().safeDisk, key, length);
}

bool DiskChannelSettings::setDulkKey(const uint8_t* key, size_t length) { return store(values().dulk, key, length); }

DiskChannelSettings::Key DiskChannelSettings::authKey(size_t index) {
    // An index of 2 or more reads key 0, which keeps the access inside the array; setAuthKey
    // refuses such an index.
    return load(values().auth[index < kAuthKeys ? index : 0]);
}

bool DiskChannelSettings::setAuthKey(size_t index, const uint8_t* key, size_t length) {
    if (index >= kAuthKeys) return false;
    return store(values().auth[index], key, length);
}

void DiskChannelSettings::restoreDefaults() {
    settings_first_use::ensure();
    // One hold covers all four keys, so no other read or set lands between them.
    std::lock_guard<std::mutex> guard(values().lock);
    values().safeDisk = kDefaultSafeDiskKey;
    values().dulk = kDefaultDulkKey;
    for (size_t i = 0; i < kAuthKeys; ++i) values().auth[i] = kDefaultAuthKeys[i];
}
