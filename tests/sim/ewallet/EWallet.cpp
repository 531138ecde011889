/*
 * Simulates the HID e-wallet's side of the command exchange for tests. handle sorts commands by
 * channel byte: the plain channel goes straight to answerPlain, the session channel passes through
 * open and seal around the same answerPlain, and other channels get the wrong-channel status. A
 * session opens only when takeSessionKey accepts a key block, so 7A must come before encrypted
 * commands. The setters arm behaviour that later commands meet, some of it for one command only.
 * One mutex guards this changing state; answerPlain and takeSessionKey run with it already held by
 * handle and must not lock it again.
 */
#include "sim/ewallet/EWallet.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef M7081_SIM_KEYS_DIR
#error "M7081_SIM_KEYS_DIR must name the development key folder"
#endif

namespace ewalletsim {

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsKey = 0x4A;
constexpr uint8_t kInsCert = 0x4E;
constexpr uint8_t kInsSessionKey = 0x7A;
constexpr uint8_t kInsClose = 0x7B;
constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongData = 0x6A80;
constexpr uint16_t kSwNoSession = 0x6985;
constexpr size_t kAesKeyBytes = 32;
constexpr uint8_t kKeyFill = 0xBB;
constexpr uint8_t kChannelOffset = 0x40;

Bytes withSw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

// AES-256-CBC, zero IV, no cipher padding; empty on failure.
Bytes aes(const Bytes& key, const Bytes& in, bool encrypt) {
    Bytes key32 = key;
    // Also cuts a key longer than 32 bytes, which takeSessionKey accepts, so seal and open both
    // work with its first 32 bytes.
    key32.resize(kAesKeyBytes, 0);
    const uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // One spare cipher block, the room OpenSSL asks for beyond the input length.
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    // With padding off, the final step fails unless the input is a whole number of 16-byte blocks,
    // so callers must see to that first.
    const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key32.data(), iv, encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// The pad fills the last block exactly: a 5-byte text makes 7 bytes with its length and takes nine
// bytes of 09, while a 14-byte text makes 16 and takes none.
Bytes seal(const Bytes& key, const Bytes& text) {
    Bytes block{static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size())};
    block.insert(block.end(), text.begin(), text.end());
    const size_t pad = (16 - block.size() % 16) % 16;
    block.insert(block.end(), pad, static_cast<uint8_t>(pad));
    return aes(key, block, true);
}

std::optional<Bytes> open(const Bytes& key, const Bytes& sealed) {
    if (sealed.empty() || sealed.size() % 16 != 0) return std::nullopt;
    const Bytes block = aes(key, sealed, false);
    // Also catches the empty result of a failed decryption before the length bytes are read.
    if (block.size() < 2) return std::nullopt;
    const size_t length = static_cast<size_t>(block[0] << 8 | block[1]);
    if (length + 2 > block.size()) return std::nullopt;
    // The pad is whatever the stated length leaves over: with 16 bytes and length 5 it is 9, and
    // each of the last nine bytes must then be 9.
    const size_t pad = block.size() - 2 - length;
    for (size_t i = 2 + length; i < block.size(); ++i) {
        if (block[i] != pad) return std::nullopt;
    }
    return Bytes(block.begin() + 2, block.begin() + static_cast<long>(2 + length));
}

}  // namespace

std::string KeysDir() { return M7081_SIM_KEYS_DIR; }

// Reads just the first word of the file, up to white space. Digits are taken in pairs and an odd
// last one is dropped, so 0A1B2 gives 0A 1B. A missing file yields no digits and ends in the same
// exception as an empty one.
Bytes ReadHexKeyFile(const std::string& name) {
    std::ifstream file(KeysDir() + "/" + name);
    std::string hex;
    file >> hex;
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    if (out.empty()) throw std::runtime_error("no key file " + name);
    return out;
}

EWallet::EWallet() {
    FILE* pem = std::fopen((KeysDir() + "/ewallet-wallet-rsa.pem").c_str(), "r");
    if (pem == nullptr) throw std::runtime_error("no wallet key");
    m_key = PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr);
    std::fclose(pem);
    if (m_key == nullptr) throw std::runtime_error("unreadable wallet key");
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_N, &n);
    // The modulus is left-padded with zeros to the full key size, because takeSessionKey measures
    // incoming data against the size of this buffer.
    m_modulus.resize(static_cast<size_t>(EVP_PKEY_get_size(m_key)));
    BN_bn2binpad(n, m_modulus.data(), static_cast<int>(m_modulus.size()));
    BN_free(n);
    m_certificate = ReadHexKeyFile("ewallet-wallet.cert.hex");
    m_foreignCertificate = ReadHexKeyFile("ewallet-wallet-other-root.cert.hex");
}

EWallet::~EWallet() { EVP_PKEY_free(m_key); }

void EWallet::setPlainChannel(uint8_t channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plainChannel = channel;
}

void EWallet::useForeignCertificate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_foreign = true;
}

void EWallet::refuseNext(uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusal = sw;
}

void EWallet::endSession() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session = false;
    m_sessionKey.clear();
}

void EWallet::answerSessionKeyEmpty() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_emptySessionAnswer = true;
}

bool EWallet::sessionOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session;
}

Bytes EWallet::sessionKey() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessionKey;
}

// Needs no lock, since the modulus is written only in the constructor.
Bytes EWallet::modulus() const { return m_modulus; }

std::vector<EWallet::Received> EWallet::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// RSA runs without padding, so the block layout is checked by hand. In a 128-byte block with a
// 16-byte key, byte 1 is 16, the key is bytes 2 to 17, and bytes 18 to 127 must be the fill. The
// session changes only after these checks pass, so a refused block leaves an open session and its
// key as they were.
Bytes EWallet::takeSessionKey(const Bytes& data) {
    if (data.size() != m_modulus.size()) return withSw({}, kSwWrongData);
    Bytes block(m_modulus.size());
    size_t blockLen = block.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr);
    const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx, block.data(), &blockLen, data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok || blockLen != block.size() || block[0] != 0x00) return withSw({}, kSwWrongData);
    const size_t keyLen = block[1];
    if (keyLen == 0 || keyLen + 2 > block.size()) return withSw({}, kSwWrongData);
    for (size_t i = 2 + keyLen; i < block.size(); ++i) {
        if (block[i] != kKeyFill) return withSw({}, kSwWrongData);
    }
    m_sessionKey.assign(block.begin() + 2, block.begin() + static_cast<long>(2 + keyLen));
    m_session = true;
    // The session is already open here; only the answer differs. A 7A that failed earlier leaves
    // the flag set for the next good one.
    if (m_emptySessionAnswer) {
        m_emptySessionAnswer = false;
        return withSw({}, kSwOk);
    }
    return withSw({static_cast<uint8_t>(kSessionChannel + kChannelOffset)}, kSwOk);
}

Bytes EWallet::answerPlain(const Bytes& command) {
    // The refusal comes before the command is looked at, so a refused 7A or 7B changes nothing. On
    // the session channel the status word still goes out sealed.
    if (m_refusal) {
        const uint16_t sw = *m_refusal;
        m_refusal.reset();
        return withSw({}, sw);
    }
    if (command.size() >= 4 && command[0] == kCla) {
        const Bytes data = command.size() > 5 ? Bytes(command.begin() + 5, command.end()) : Bytes{};
        switch (command[1]) {
            case kInsKey:
                return withSw(m_modulus, kSwOk);
            case kInsCert:
                return withSw(m_foreign ? m_foreignCertificate : m_certificate, kSwOk);
            case kInsSessionKey:
                // The single length byte must match the data exactly, so a block of more than 255
                // bytes cannot pass.
                if (command.size() < 5 || command[4] != data.size()) return withSw({}, kSwWrongData);
                return takeSessionKey(data);
            case kInsClose:
                if (!m_session) return withSw({}, kSwNoSession);
                m_session = false;
                m_sessionKey.clear();
                return withSw({}, kSwOk);
            default:
                break;
        }
    }
    // Reached by unknown instructions, by other class bytes and by commands shorter than four
    // bytes.
    return withSw(command, kSwOk);
}

std::optional<hidsim::HidReportDevice::Answer> EWallet::handle(uint8_t channel, const Bytes& command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested before the session channel, so if both have the same value, commands there are read
    // as plain.
    if (channel == m_plainChannel) {
        m_received.push_back({channel, false, command});
        return hidsim::HidReportDevice::Answer{kStatusOk, answerPlain(command), true};
    }
    if (m_session && channel == kSessionChannel) {
        const std::optional<Bytes> plain = open(m_sessionKey, command);
        // A command that does not open is answered unencrypted and is not added to m_received.
        if (!plain) return hidsim::HidReportDevice::Answer{kStatusOk, withSw({}, kSwWrongData), true};
        m_received.push_back({channel, true, *plain});
        // Copied before answerPlain runs, because 7B clears the session key and 7A replaces it;
        // the answer is sealed under the key its command came with.
        const Bytes key = m_sessionKey;
        return hidsim::HidReportDevice::Answer{kStatusOk, seal(key, answerPlain(*plain)), true};
    }
    m_received.push_back({channel, false, command});
    return hidsim::HidReportDevice::Answer{kWrongChannel, {}, false};
}

}  // namespace ewalletsim
