// The module set-up's reply through the library interface, on the HID and the
// vendor-class modules: a reply of 1 to 128 bytes is kept as the link's IV,
// an empty or longer one leaves the IV as it was, and set-up succeeds either
// way. Encrypted frames then use the first 16 bytes of the zeroed 128-byte
// IV buffer, whatever length was kept: a shorter reply followed by zeros, the
// zeroed buffer itself on a new link that kept nothing. The payload the
// module receives is checked against SM4-CBC from OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "COSAPI.h"
#include "COSAPI/hid/HidRig.h"
#include "COSInstance.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/hid/HidModule.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/FreshBus.h"

namespace {

using modulesim::Bytes;
using modulesim::ModuleConfig;
using modulesim::ModuleEngine;

constexpr size_t kDeviceNameBytes = 512;
constexpr size_t kIvBufferBytes = 128;
constexpr size_t kCipherIvBytes = 16;
constexpr uint8_t kFirmwareVersionCommand = 0xA9;

struct Transport {
    const char* name;
    _COSAPI_COSTYPE cosType;
    bool hid;
};

enum class Kept { Before, Reply };

struct Row {
    size_t replyBytes;
    Kept kept;  // the IV after a set-up that answers this reply
};

// The cipher's IV: the first 16 bytes of the 128-byte buffer, zeroed and
// then given the kept bytes.
Bytes CipherIv(const Bytes& kept) {
    Bytes buffer(kIvBufferBytes, 0x00);
    std::copy(kept.begin(), kept.end(), buffer.begin());
    return Bytes(buffer.begin(), buffer.begin() + kCipherIvBytes);
}

// SM4-CBC with PKCS#7 padding straight from OpenSSL.
Bytes Sm4CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key.data(), iv.data()) != 1) return {};
    Bytes out(plain.size() + kCipherIvBytes);
    int produced = 0;
    int last = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &produced, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + produced, &last) != 1) {
        return {};
    }
    out.resize(static_cast<size_t>(produced + last));
    return out;
}

// One module on one transport, connected through the library.
class Link {
public:
    Link(const Transport& transport, size_t replyBytes) {
        ModuleConfig config = ModuleConfig::kvz7081();
        config.setUpReplyBytes = replyBytes;
        engine = std::make_unique<ModuleEngine>(std::move(config));
        // On a bus of its own: nothing an earlier case left owed on the
        // module's path is waited for here.
        if (transport.hid) {
            hid = std::make_unique<modulesim::HidModule>(testbed, *engine, usbsim::FreshBus());
        } else {
            usb = std::make_unique<modulesim::UsbModule>(testbed, *engine, usbsim::FreshBus());
        }
        settings.timeoutValid = 1;
        settings.timeout = 2000;
        cosType = transport.cosType;
    }
    ~Link() {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }

    std::string pathName() const { return hid ? hid->pathName() : usb->pathName(); }
    uint32_t connect() {
        if (!hidtest::Listed(pathName(), cosType, &element)) return ENUM_FAIL;
        return COSAPI_Connect(&element, &settings, &ctx);
    }
    // The set-up once more on the same connection, answered with replyBytes.
    uint32_t setUpAgain(std::optional<size_t> replyBytes) {
        engine->updateConfig([&](ModuleConfig& c) { c.setUpReplyBytes = replyBytes; });
        return ctx->instance->devAPI()->initdevice(ctx->handle, &settings,
                                                   reinterpret_cast<const uint8_t*>(element.devName),
                                                   kDeviceNameBytes);
    }
    Bytes iv() const {
        const CmdCryptParam& crypt = ctx->instance->baseAPI()->m_cryptParam;
        if (crypt.m_iv == nullptr) return {};
        return Bytes(crypt.m_iv, crypt.m_iv + crypt.m_ivLen);
    }

    usbsim::Testbed testbed;
    std::unique_ptr<ModuleEngine> engine;
    std::unique_ptr<modulesim::HidModule> hid;
    std::unique_ptr<modulesim::UsbModule> usb;
    _cosDeviceContext settings{};
    _COSAPI_COSTYPE cosType = 0;
    _COSAPI_ENUM_ELEMENT element{};
    _COSAPIContext* ctx = nullptr;
};

// A session key, then one encrypted command: the module must receive the
// command encrypted under iv and answer it; the key is dropped again.
void EncryptedCommandUnder(Link& link, const Bytes& iv) {
    Bytes key(16);
    ASSERT_EQ(RAND_bytes(key.data(), static_cast<int>(key.size())), 1);
    ASSERT_EQ(COSAPI_SetCommCryptKey(link.ctx, &link.settings, key.data(), key.size()), OK);
    link.engine->clearReceived();
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(link.ctx, &link.settings, kDevInfoFirmwareVersion, &info), OK);
    EXPECT_STREQ(info.firmwareVersion, link.engine->config().firmwareVersion.c_str());
    const auto received = link.engine->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].encrypted);
    EXPECT_EQ(received[0].payload, Sm4CbcEncrypt(key, iv, {kFirmwareVersionCommand}));
    // Plain traffic is never touched by the IV.
    ASSERT_EQ(COSAPI_SetCommCryptKey(link.ctx, &link.settings, nullptr, 0), OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(link.ctx, &link.settings, kDevInfoFirmwareVersion, &info), OK);
}

TEST(ModuleSetUpReply, KeptAsTheIvWhenItFitsAndEncryptedFramesUseTheBuffersFirstSixteenBytes) {
    const Transport transports[] = {
        {"HID module", 24, true},
        {"vendor-class module", 202, false},
    };
    const Row rows[] = {
        {0, Kept::Before},  {5, Kept::Reply},   {16, Kept::Reply},
        {20, Kept::Reply},  {128, Kept::Reply}, {200, Kept::Before},
    };
    for (const Transport& transport : transports) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(transport.name) + ", reply of " + std::to_string(row.replyBytes));
            Link link(transport, row.replyBytes);
            ASSERT_TRUE(link.testbed.InMockEnvironment());

            // The first set-up succeeds whatever its reply; a reply that is
            // not kept leaves no IV, and the zeroed buffer serves.
            ASSERT_EQ(link.connect(), OK);
            const Bytes first = link.engine->setUpReply();
            ASSERT_EQ(first.size(), row.replyBytes);
            const Bytes keptFirst = row.kept == Kept::Reply ? first : Bytes{};
            EXPECT_EQ(link.iv(), keptFirst);
            EncryptedCommandUnder(link, CipherIv(keptFirst));

            // After a set-up that handed out a 16-byte IV, this reply either
            // replaces it or leaves it as it was.
            ASSERT_EQ(link.setUpAgain(std::nullopt), OK);
            const Bytes before = link.engine->setUpReply();
            ASSERT_EQ(before.size(), 16u);
            ASSERT_EQ(link.iv(), before);
            ASSERT_EQ(link.setUpAgain(row.replyBytes), OK);
            const Bytes kept = row.kept == Kept::Reply ? link.engine->setUpReply() : before;
            EXPECT_EQ(link.iv(), kept);
            EncryptedCommandUnder(link, CipherIv(kept));
        }
    }
}

}  // namespace
