// The bank applet of the simulated TF card: three key pairs made with
// OpenSSL (RSA 1024, 1152 or 2048 bits, or SM2), their public keys exported
// (01 and the modulus, or 02 and X Y), a main key taken wrapped under key
// pair 1's public key (RSA PKCS #1 v1.5 or SM2 encryption), work keys taken
// wrapped under the main key (alg 1: two-key 3DES, alg 2: SM4, ECB),
// ECB encryption and decryption with a work key in pieces, and a
// certificate store of kCertSpace bytes under 32-bit ids.
// Called with the card's lock held; it never links the device library.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace simtfcard {

using Bytes = std::vector<uint8_t>;

class BankApplet {
public:
    static constexpr uint32_t kCertSpace = 0x020000;
    static constexpr size_t kKeyIdBytes = 13;
    // The identity's bytes 9 to 12 are digit values.
    static const Bytes kWhoAmI;
    static const Bytes kFlashId;

    BankApplet();
    ~BankApplet();

    // Whether INS belongs to the applet.
    static bool handles(uint8_t ins);
    // The answer (data, SW1 SW2) to one APDU.
    Bytes answer(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data);

    // What the card holds, for the tests to check.
    std::optional<Bytes> mainKey() const;
    std::optional<Bytes> workKey(const Bytes& keyId) const;
    std::optional<Bytes> cert(uint32_t id) const;
    bool hasPair(uint8_t keyNo) const;

private:
    struct PkeyFree {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    struct WorkKey {
        Bytes key;
        uint8_t alg;
        uint8_t extra1;
        uint8_t extra2;
    };
    // A transfer opened by its header and carried on by its pieces.
    struct Transfer {
        uint8_t ins;
        uint32_t length;
        uint32_t certId;
        Bytes keyId;
        Bytes collected;
    };

    Bytes genKeyPair(uint8_t p1, uint8_t p2, const Bytes& data);
    Bytes exportPubKey(uint8_t keyNo);
    Bytes importMainKey(uint8_t alg, const Bytes& data);
    Bytes importWorkKey(uint8_t alg, const Bytes& data);
    Bytes cipher(uint8_t ins, uint8_t p1, const Bytes& data);
    Bytes writeCert(uint8_t p1, uint8_t p2, const Bytes& data);
    Bytes readCert(uint8_t p1, const Bytes& data);
    uint32_t freeSpace() const;

    std::array<std::unique_ptr<EVP_PKEY, PkeyFree>, 3> m_pairs;
    std::optional<Bytes> m_mainKey;
    uint8_t m_mainAlg = 0;
    std::map<Bytes, WorkKey> m_workKeys;
    std::map<uint32_t, Bytes> m_certs;
    std::optional<Transfer> m_transfer;
};

}  // namespace simtfcard
