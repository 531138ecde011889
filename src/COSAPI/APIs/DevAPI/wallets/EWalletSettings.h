// Library settings of the HID e-wallets: the RSA-1024 root public key that
// certifies each wallet's own RSA key (its 128-byte big-endian modulus; the
// public exponent is 65537). A public key is no secret, but like every
// built-in key it is a setting: a compiled-in development default (the
// root of the development key set) that a deployment replaces at run time.
// Readers always get a consistent copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class EWalletSettings {
public:
    static constexpr size_t kRootModulusBytes = 128;
    using RootModulus = std::array<uint8_t, kRootModulusBytes>;

    static RootModulus rootModulus();
    // Replace the root key; false (nothing changed) for a null pointer or a
    // length other than 128.
    static bool setRootModulus(const uint8_t* modulus, size_t length);
    // Back to the compiled-in development value.
    static void restoreDefaults();

    static const RootModulus kDefaultRootModulus;
};
