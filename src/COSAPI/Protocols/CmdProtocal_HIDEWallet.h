// The framer of the HID e-wallets: an APDU or raw bytes, in plain text or in
// the wallet's encrypted block (AES-256-CBC under the first 32 bytes of the
// crypt parameters' key and the first 16 of their IV):
//   L (BE16) | the L plain bytes | k bytes of value k
// where k = (-(L + 2)) mod 16, so that the block fills whole cipher blocks.
// The parameter record is not read here; the report train is the exchange's.
#pragma once

#include <cstdint>
#include <span>

#include "Protocols/CmdProtocal.h"

class CmdProtocal_HIDEWallet : public CmdProtocal {
public:
    // The kinds, in order of comparison.
    enum Kind : size_t { UKey, UKeyEx, UKeyExLittleEndian, BinStream, KindCount };

    // The plain text's length travels in 16 bits.
    static constexpr uint64_t kMaxPlainBytes = 0xFFFF;
    static constexpr uint64_t kCipherBlockBytes = 16;

    CmdProtocal_HIDEWallet() = default;
    ~CmdProtocal_HIDEWallet() override;

    // The size of the encrypted block of L plain bytes.
    static constexpr uint64_t blockSize(uint64_t plainLen) { return ((plainLen + 1) & ~uint64_t{0xF}) + 16; }

    // Builds and encrypts the block of len plain bytes (1 .. 65,535; a longer
    // text is DATA_LEN_ERROR). Key: 32 bytes, IV: 16. Buffer convention.
    static uint32_t encryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t len,
                                uint8_t* out, uint64_t* outLen);
    // Decrypts a block of len bytes and delivers its plain text. out must
    // hold len bytes (buffer convention on len); a block whose inner length
    // or padding does not fit is RECEIVE_DATA_INVALID.
    static uint32_t decryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t len,
                                uint8_t* out, uint64_t* outLen);

protected:
    std::span<const char* const> acceptedKinds() const override;
    uint32_t wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet& request,
                      uint8_t* out, uint64_t* outLen) override;
    uint32_t unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                        uint64_t inLen, CmdSet& reply) override;
};
