// Library settings of the secure module's connection: the two CA
// certificates handed out with every handshake result and the seed of the
// handshake-reply descrambling. Each has a compiled-in development default
// and can be replaced at run time (a deployment sets the module maker's
// values); readers always get a consistent copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class SecureConnectionSettings {
public:
    static constexpr size_t kSeedBytes = 8;
    // Lengths of the compiled-in certificates (DER, X.509 version 3).
    static constexpr size_t kDefaultCA1Bytes = 967;
    static constexpr size_t kDefaultCA2Bytes = 1114;
    // A replacement certificate must fit one module-frame field.
    static constexpr size_t kMaxCertificateBytes = 0xFFFF;

    using Seed = std::array<uint8_t, kSeedBytes>;
    using Certificate = std::vector<uint8_t>;

    // The first CA certificate (P-256 key, ECDSA with SHA-256 by default).
    static Certificate caCertificate1();
    // The second CA certificate (P-384 key, ECDSA with SHA-384 by default).
    static Certificate caCertificate2();
    static Seed descrambleSeed();

    // Replace a value; false (nothing changed) for a null pointer, an empty
    // or too long certificate, or a seed of another length.
    static bool setCACertificate1(const uint8_t* der, size_t length);
    static bool setCACertificate2(const uint8_t* der, size_t length);
    // A certificate copied for takeCACertificates; false for a null
    // pointer, an empty or too long certificate, or when memory runs out.
    static bool copyCertificate(const uint8_t* der, size_t length, Certificate* copy);
    // Replaces both certificates in one step with copies the caller made,
    // moved in (a null pointer keeps that certificate). It allocates
    // nothing, so only an empty or too long certificate fails it (false,
    // nothing changed).
    static bool takeCACertificates(Certificate* ca1, Certificate* ca2);
    static bool setDescrambleSeed(const uint8_t* seed, size_t length);
    // Back to the compiled-in development values.
    static void restoreDefaults();

    static const std::array<uint8_t, kDefaultCA1Bytes> kDefaultCA1;
    static const std::array<uint8_t, kDefaultCA2Bytes> kDefaultCA2;
    static const Seed kDefaultSeed;
};
