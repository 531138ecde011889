/*
 * Keeps one process-wide set of four byte-array settings behind a single mutex. Getters go through
 * load and setters through store; both call settings_first_use::ensure() before taking the lock
 * and copy the whole array while holding it, so a reader cannot see half of a replacement.
 * Restoring the defaults resets the four values under one hold of the same lock.
 */
#include "APIs/DevAPI/ModuleSettings.h"

#include <cstring>
#include <mutex>

#include "DeviceIo/CommUtility/SettingsFirstUse.h"

// Development values: they match the development key set of the simulated
// modules and protect nothing; a deployment sets its own.
const ModuleSettings::PublicKey ModuleSettings::kDefaultPublicKey = {
    0x70, 0xCE, 0xDD, 0xCF, 0x8A, 0x1F, 0xB5, 0xB2, 0x69, 0x88, 0x15, 0xFE, 0x67, 0xDA, 0xDF, 0x57,
    0x7B, 0x05, 0xE1, 0xA5, 0xE9, 0x33, 0x23, 0x15, 0xC3, 0x18, 0xB1, 0x52, 0x7A, 0x74, 0x21, 0x52,
    0xAF, 0x0D, 0xD4, 0x3A, 0x1B, 0x06, 0x2A, 0x46, 0x7D, 0xD6, 0x66, 0x16, 0xBE, 0xA9, 0x64, 0xC6,
    0x7A, 0xCB, 0xCF, 0xF8, 0x5E, 0xB2, 0xC9, 0xC4, 0x69, 0x68, 0x96, 0x08, 0xD6, 0x24, 0xF7, 0x50,
};

const ModuleSettings::LoaderGuard ModuleSettings::kDefaultLoaderGuard = {
    0x92, 0x8A, 0x3F, 0xE9};

const ModuleSettings::ClearGuard ModuleSettings::kDefaultClearGuard = {
    0x70, 0x7F, 0x22, 0x12, 0x5F, 0x80, 0x1F, 0xB4, 0xBF, 0x66, 0x1C, 0x65, 0xE1, 0xF8, 0x1A, 0xAB, 0x2A, 0x33, 0xE3,
    0x58, 0xB7, 0x65, 0xB3, 0x4D, 0x48, 0x79, 0x98, 0x95, 0xD5, 0x18, 0xB9, 0x88, 0x98, 0x89, 0x69, 0xFC, 0x6F, 0x51,
    0x3B, 0x0B, 0x91, 0xCC, 0xB5, 0xCD, 0x27, 0xB8, 0x99, 0xBD, 0xB6, 0x1E, 0x97, 0xA5, 0xB2, 0xE4, 0x5A, 0x1D, 0xB4,
    0x29, 0x27, 0x03, 0x96, 0xDC, 0x51, 0x80, 0x21, 0x56, 0x36, 0x91, 0xB8, 0x1C, 0x3A, 0x0E, 0xD4, 0xFA, 0x87, 0xEA,
    0xE6, 0x57, 0x4D, 0xFC, 0xBF, 0xCC, 0xC9, 0x7B, 0x24, 0x79, 0x0D, 0x5E, 0x94, 0x6A, 0x78, 0x26, 0x3A, 0xFD, 0xD9,
    0xC0, 0x0D, 0xF3, 0xEA, 0xC8, 0x48, 0x43, 0x33, 0xAA, 0x73, 0xB0, 0xED, 0x19, 0x07, 0x88, 0xD6, 0xA2, 0xB1, 0x66,
    0xD7, 0xA7, 0x4C, 0x79, 0xB7, 0x31, 0x4B, 0x6F, 0xCE, 0x8A, 0x1E, 0x30, 0xDE, 0x90,
};

// The development value: the common block with its last two bytes inverted.
const ModuleSettings::ClearGuard ModuleSettings::kDefaultSerialMOH80ClearGuard = [] {
    // Works on a copy, so the common block stays as it is. XOR with 0xFF inverts every bit: the
    // ending DE 90 becomes 21 6F.
    ClearGuard guard = kDefaultClearGuard;
    guard[kClearGuardBytes - 2] ^= 0xFF;
    guard[kClearGuardBytes - 1] ^= 0xFF;
    return guard;
}();

namespace {

struct Values {
    std::mutex lock;
    ModuleSettings::PublicKey publicKey = ModuleSettings::kDefaultPublicKey;
    ModuleSettings::LoaderGuard loaderGuard = ModuleSettings::kDefaultLoaderGuard;
    ModuleSettings::ClearGuard clearGuard = ModuleSettings::kDefaultClearGuard;
    ModuleSettings::ClearGuard serialMOH80ClearGuard = ModuleSettings::kDefaultSerialMOH80ClearGuard;
};

// The object is built from the defaults on the first call, and the language makes that first
// construction thread-safe.
Values& values() {
    static Values v;
    return v;
}

// The length must match exactly, since the copy fills the whole array; a refused call returns
// before it touches the lock. ensure() stays outside the lock because std::mutex is not recursive:
// a hook that used a setter while the lock was held here would block itself.
template <class Array>
bool store(Array& target, const uint8_t* source, size_t length) {
    if (source == nullptr || length != target.size()) return false;
    settings_first_use::ensure();
    std::lock_guard<std::mutex> guard(values().lock);
    std::memcpy(target.data(), source, length);
    return true;
}

// The parameter is only a reference, so callers may form it without the lock. The bytes are read
// when the return value is built, which happens before the guard is destroyed.
template <class Array>
Array load(const Array& source) {
    settings_first_use::ensure();
    std::lock_guard<std::mutex> guard(values().lock);
    return source;
}

}  // namespace

ModuleSettings::PublicKey ModuleSettings::modulePublicKey() {
    return load(values().publicKey);
}

ModuleSettings::LoaderGuard ModuleSettings::loaderGuard() {
    return load(values().loaderGuard);
}

ModuleSettings::ClearGuard ModuleSettings::clearGuard() {
    return load(values().clearGuard);
}

ModuleSettings::ClearGuard ModuleSettings::serialMOH80ClearGuard() {
    return load(values().serialMOH80ClearGuard);
}

bool ModuleSettings::setModulePublicKey(const uint8_t* key, size_t length) {
    return store(values().publicKey, key, length);
}

bool ModuleSettings::setLoaderGuard(const uint8_t* guard, size_t length) {
    return store(values().loaderGuard, guard, length);
}

bool ModuleSettings::setClearGuard(const uint8_t* guard, size_t length) {
    return store(values().clearGuard, guard, length);
}

bool ModuleSettings::setSerialMOH80ClearGuard(const uint8_t* guard, size_t length) {
    return store(values().serialMOH80ClearGuard, guard, length);
}

// One lock hold covers the four assignments, so no single getter runs between them. Two getters
// called in a row lock separately and can still fall on either side of a restore.
void ModuleSettings::restoreDefaults() {
    settings_first_use::ensure();
    std::lock_guard<std::mutex> guard(values().lock);
    values().publicKey = kDefaultPublicKey;
    values().loaderGuard = kDefaultLoaderGuard;
    values().clearGuard = kDefaultClearGuard;
    values().serialMOH80ClearGuard = kDefaultSerialMOH80ClearGuard;
}
