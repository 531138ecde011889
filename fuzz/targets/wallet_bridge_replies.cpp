// A hostile HID e-wallet and a hostile mock-SPI bridge. The first byte picks
// the operation; the rest are the device's replies.
//
// E-wallet: the secure-channel set-up (the wallet's modulus, its certificate
// and its channel answer from the input; in one variant the certificate is
// made right by the target's own root, so that the key step and its answer
// are reached), the raw command on the plain channel and on the encrypted
// one (the reply sealed by the target, or raw from the input), and the
// tear-down. Every reply body arrives as an e-wallet report train whose
// status byte comes from the input (BF is the wrong channel).
// Bridge: the bus write, the bus read and the interrupt level over replies
// taken whole from the input.
//
// Beyond "no crash": a set-up that fails leaves the channel as it was, a key
// that the wallet's field cannot carry never goes out, what is copied out
// never exceeds the room the caller gave, and a bus read reports no more
// than arrived.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDEWallet.h"
#include "APIs/BaseAPIEx/BaseAPIEx_USBMockSPI.h"
#include "APIs/DevAPI/wallets/DevAPI_HIDEWallet.h"
#include "APIs/DevAPI/wallets/EWalletSettings.h"
#include "APIs/SPIAPI/SPIAPI_WBFFPModule.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "ReplyKinds.h"
#include "ScriptedDevice.h"
#include "WireFrames.h"

namespace {

constexpr size_t kMaxReplies = 8;
constexpr size_t kOutRoom = 1024;
constexpr size_t kReportSize = 64;
const std::vector<uint8_t> kTrvx{'T', 'R', 'V', 'X'};

// The target's own root, made once, installed as the library's setting.
struct Root {
    EVP_PKEY* key = nullptr;
    Root() {
        key = EVP_RSA_gen(1024);
        BIGNUM* n = nullptr;
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
        uint8_t modulus[EWalletSettings::kRootModulusBytes];
        BN_bn2binpad(n, modulus, sizeof modulus);
        BN_free(n);
        EWalletSettings::setRootModulus(modulus, sizeof modulus);
    }
    std::vector<uint8_t> sign(const std::vector<uint8_t>& data) const {
        std::vector<uint8_t> signature(EVP_PKEY_get_size(key));
        size_t length = signature.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(ctx, signature.data(), &length, data.data(), data.size());
        EVP_MD_CTX_free(ctx);
        signature.resize(length);
        return signature;
    }
};

const Root& root() {
    static const Root instance;
    return instance;
}

const uint8_t kSessionKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The wallet's block of a plain reply under the session key, zero IV.
std::vector<uint8_t> seal(const std::vector<uint8_t>& text) {
    std::vector<uint8_t> block{static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size())};
    block.insert(block.end(), text.begin(), text.end());
    const size_t pad = (16 - block.size() % 16) % 16;
    block.insert(block.end(), pad, static_cast<uint8_t>(pad));
    const uint8_t iv[16] = {};
    std::vector<uint8_t> out(block.size() + 16);
    int n = 0;
    int tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kSessionKey, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

struct Wallet {
    FuzzReader& input;
    ScriptedDevice& device;
    BaseAPIEx_HIDEWallet& exchange;
    DevAPI_HIDEWallet& dev;
};

// Reply bodies as report trains; each train's status byte from the input.
void loadReplies(Wallet& w, bool sealed = false) {
    w.device.loadFramed(w.input, kMaxReplies, [&](const std::vector<uint8_t>& body) {
        const uint8_t status = w.input.u8();
        return WireHidTrain(sealed ? seal(body) : body, kReportSize, kTrvx, status);
    });
}

void openFixedChannel(Wallet& w) {
    CmdCryptParam& crypt = w.exchange.m_cryptParam;
    FUZZ_CHECK(crypt.allocateBuffers());
    crypt.setKey(kSessionKey, sizeof kSessionKey);
    crypt.m_channel = 0xA5;
    w.exchange.m_activeCryptParam = &crypt;
}

void queueTrain(Wallet& w, std::vector<uint8_t> body) {
    body.insert(body.end(), {0x90, 0x00});
    for (std::vector<uint8_t>& report : WireHidTrain(body, kReportSize, kTrvx, 0)) w.device.addReply(std::move(report));
}

// Whether a first report of the session-key APDU (80 7A) went out.
bool sentSessionKey(const ScriptedDevice& device) {
    for (const std::vector<uint8_t>& report : device.writes()) {
        if (report.size() > 8 && std::memcmp(report.data(), "TRVX", 4) == 0 && report[7] == 0x80 && report[8] == 0x7A) {
            return true;
        }
    }
    return false;
}

// The modulus, the certificate (right or from the input) and the channel
// answer; the key length from the input.
uint32_t setUp(Wallet& w, bool rightCertificate) {
    const size_t keyLength = w.input.u8();
    const std::vector<uint8_t> modulus = w.input.shortRun();
    const std::vector<uint8_t> key(keyLength, 0x42);
    queueTrain(w, modulus);
    if (rightCertificate && !modulus.empty()) queueTrain(w, root().sign(modulus));
    loadReplies(w);
    CmdCryptParam* before = w.exchange.m_activeCryptParam;
    const uint32_t rc = w.dev.setCommCryptKey(w.device.handle(), nullptr, key.data(), key.size());
    if (rc != OK) FUZZ_CHECK(w.exchange.m_activeCryptParam == before);
    // A key the wallet's field cannot carry is never sent.
    if (keyLength == 0 || keyLength + 2 > modulus.size()) FUZZ_CHECK(!sentSessionKey(w.device));
    return rc;
}

uint32_t setUpFromInput(Wallet& w) { return setUp(w, false); }
uint32_t setUpWithRightCertificate(Wallet& w) { return setUp(w, true); }

uint32_t passThrough(Wallet& w, bool encrypted, bool sealed) {
    if (encrypted) openFixedChannel(w);
    const std::vector<uint8_t> command = w.input.shortRun();
    size_t length = w.input.be16() % (kOutRoom + 1);
    const size_t room = length;
    std::vector<uint8_t> out(room + 1);
    loadReplies(w, sealed);
    const uint32_t rc = w.dev.sendCommand(w.device.handle(), nullptr, command.data(), command.size(), out.data(),
                                          &length);
    if (rc == OK) FUZZ_CHECK(length <= room && length <= w.device.bytesServed());
    if (rc != OK) FUZZ_CHECK(length == room);
    return rc;
}

uint32_t plainCommand(Wallet& w) { return passThrough(w, false, false); }
uint32_t encryptedRaw(Wallet& w) { return passThrough(w, true, false); }
uint32_t encryptedSealed(Wallet& w) { return passThrough(w, true, true); }

uint32_t tearDown(Wallet& w) {
    if (w.input.u8() & 1) openFixedChannel(w);
    loadReplies(w);
    return w.dev.uninitdevice(w.device.handle(), nullptr);
}

using WalletOperation = uint32_t (*)(Wallet&);
constexpr WalletOperation kWalletOperations[] = {setUpFromInput, setUpWithRightCertificate, plainCommand,
                                                 encryptedRaw, encryptedSealed, tearDown};

uint32_t bridge(FuzzReader& input) {
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    BaseAPIEx_USBMockSPI exchange;
    SPIAPI_WBFFPModule spi(&exchange);
    const uint8_t operation = input.u8() % 3;
    size_t length = input.be16();
    const size_t asked = length;
    device.loadPackets(input, 2);
    std::vector<uint8_t> buffer(asked + 1);
    uint8_t level = 0;
    switch (operation) {
        case 0:
            return spi.spiWrite(device.handle(), nullptr, buffer.data(), length == 0 ? 1 : length);
        case 1: {
            const uint32_t rc = spi.spiRead(device.handle(), nullptr, buffer.data(), &length);
            if (rc == OK) FUZZ_CHECK(length <= asked && length <= device.bytesServed());
            if (rc != OK) FUZZ_CHECK(length == asked);
            return rc;
        }
        default:
            return spi.getIntLevel(device.handle(), nullptr, &level);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    root();
    const uint8_t operation = input.u8();
    if (operation & 0x80) {
        CheckLibraryCode(bridge(input));
        return 0;
    }
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    BaseAPIEx_HIDEWallet exchange;
    DevAPI_HIDEWallet dev(&exchange);
    Wallet w{input, device, exchange, dev};
    CheckLibraryCode(kWalletOperations[operation % std::size(kWalletOperations)](w));
    return 0;
}
