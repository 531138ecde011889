// Library settings of the module device-management family: the module
// public key, the loader guard word and the clearing guard block. Each has a
// compiled-in development default (matching the development module key set)
// and can be replaced at run time; readers always get a consistent copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class ModuleSettings {
public:
    // SM2 point x then y, 32 bytes each, big-endian.
    static constexpr size_t kPublicKeyBytes = 64;
    static constexpr size_t kLoaderGuardBytes = 4;
    static constexpr size_t kClearGuardBytes = 128;

    using PublicKey = std::array<uint8_t, kPublicKeyBytes>;
    using LoaderGuard = std::array<uint8_t, kLoaderGuardBytes>;
    using ClearGuard = std::array<uint8_t, kClearGuardBytes>;

    // Session keys are wrapped under this key and module signatures are
    // checked with it.
    static PublicKey modulePublicKey();
    // The data the module requires with its switch to the loader.
    static LoaderGuard loaderGuard();
    // The data the module requires before it clears its user firmware.
    static ClearGuard clearGuard();
    // The clearing block of the serial MOH80 module, which differs from the
    // others' in two bytes.
    static ClearGuard serialMOH80ClearGuard();

    // Replace a value; false (nothing changed) for a null pointer or a
    // length other than the value's size.
    static bool setModulePublicKey(const uint8_t* key, size_t length);
    static bool setLoaderGuard(const uint8_t* guard, size_t length);
    static bool setClearGuard(const uint8_t* guard, size_t length);
    static bool setSerialMOH80ClearGuard(const uint8_t* guard, size_t length);
    // Back to the compiled-in development values.
    static void restoreDefaults();

    static const PublicKey kDefaultPublicKey;
    static const LoaderGuard kDefaultLoaderGuard;
    static const ClearGuard kDefaultClearGuard;
    static const ClearGuard kDefaultSerialMOH80ClearGuard;
};
