// The HID e-wallet as its commands see it (the report trains are the HID
// kit's). The wallet takes plain commands on its plain channel byte, and,
// once a session is open, encrypted ones on the session's channel; a command
// on any other channel is answered with the wrong-channel status 0xBF alone.
//
// Its APDUs (CLA 80, P1 P2 00):
//   4A: its RSA modulus M;  4E: its certificate, the root's PKCS#1 v1.5
//   SHA-256 signature over M;  7A: the session key, raw RSA under its key
//   (00 | key length | key | BB ...), answered with the session's channel
//   byte plus 0x40;  7B: end the session.
// Any other command is echoed back with 90 00 after it, so a test sees what
// arrived. Encrypted commands and their answers use the wallet's block
// (L BE16 | text | k bytes of value k) under AES-256-CBC with a zero IV and
// the session key zero-filled to 32 bytes.
//
// Keys come from the development key set (tests/keys): the root, the wallet
// key and its certificates under the root and under another root.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "sim/hid/HidReportDevice.h"

namespace ewalletsim {

using Bytes = std::vector<uint8_t>;

class EWallet {
public:
    static constexpr uint8_t kStatusOk = 0x00;
    static constexpr uint8_t kWrongChannel = 0xBF;
    static constexpr uint8_t kSessionChannel = 0xA5;

    struct Received {
        uint8_t channel;
        bool encrypted;
        Bytes plain;  // the command as the wallet read it
    };

    EWallet();
    ~EWallet();
    EWallet(const EWallet&) = delete;
    EWallet& operator=(const EWallet&) = delete;

    // The handler for a HidReportDevice (TrainFormat with anyChannel).
    std::optional<hidsim::HidReportDevice::Answer> handle(uint8_t channel, const Bytes& command);

    // The plain channel the wallet listens on (0xC0 at first).
    void setPlainChannel(uint8_t channel);
    // Hands out the certificate made under another root.
    void useForeignCertificate();
    // The next APDU is answered with this status word alone.
    void refuseNext(uint16_t sw);
    // The wallet forgets its session (as after a restart).
    void endSession();
    // The next answer to 7A carries no channel byte.
    void answerSessionKeyEmpty();

    bool sessionOpen() const;
    Bytes sessionKey() const;
    Bytes modulus() const;
    std::vector<Received> received() const;

private:
    Bytes answerPlain(const Bytes& command);
    Bytes takeSessionKey(const Bytes& data);

    mutable std::mutex m_mutex;
    EVP_PKEY* m_key = nullptr;
    Bytes m_modulus;
    Bytes m_certificate;
    Bytes m_foreignCertificate;
    bool m_foreign = false;
    uint8_t m_plainChannel = 0xC0;
    std::optional<uint16_t> m_refusal;
    bool m_emptySessionAnswer = false;
    bool m_session = false;
    Bytes m_sessionKey;
    std::vector<Received> m_received;
};

// The development key folder.
std::string KeysDir();
// A hex file of the key folder as bytes.
Bytes ReadHexKeyFile(const std::string& name);

}  // namespace ewalletsim
