// The module set-up's reply through the library interface, on the HID and the
// vendor-class modules: a reply of 1 to 128 bytes is kept as the link's IV,
// an empty or longer one leaves the IV as it was, and set-up succeeds either
// way. Only an encrypted frame needs an IV of 16 bytes; under one of another
// length it fails with a clear code, while plain commands go on.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <memory>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "COSAPI.h"
#include "COSAPI/hid/HidRig.h"
#include "COSInstance.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/hid/HidModule.h"
#include "sim/module/usb/UsbModule.h"

namespace {

using modulesim::Bytes;
using modulesim::ModuleConfig;
using modulesim::ModuleEngine;

constexpr size_t kDeviceNameBytes = 512;

struct Transport {
    const char* name;
    _COSAPI_COSTYPE cosType;
    bool hid;
};

enum class Kept { Before, Reply };

struct Row {
    size_t replyBytes;
    Kept kept;        // the IV after a second set-up that answers this reply
    bool encrypted;   // whether encrypted commands then work
};

// One module on one transport, connected through the library.
class Link {
public:
    Link(const Transport& transport, size_t replyBytes) {
        ModuleConfig config = ModuleConfig::kvz7081();
        config.setUpReplyBytes = replyBytes;
        engine = std::make_unique<ModuleEngine>(std::move(config));
        if (transport.hid) {
            hid = std::make_unique<modulesim::HidModule>(testbed, *engine);
        } else {
            usb = std::make_unique<modulesim::UsbModule>(testbed, *engine);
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

TEST(ModuleSetUpReply, KeptAsTheIvWhenItFitsAndOnlyEncryptedFramesNeedSixteenBytes) {
    const Transport transports[] = {
        {"HID module", 24, true},
        {"vendor-class module", 202, false},
    };
    const Row rows[] = {
        {0, Kept::Before, true},
        {16, Kept::Reply, true},
        {20, Kept::Reply, false},
        {128, Kept::Reply, false},
        {200, Kept::Before, true},
    };
    for (const Transport& transport : transports) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(transport.name) + ", reply of " + std::to_string(row.replyBytes));
            Link link(transport, row.replyBytes);
            ASSERT_TRUE(link.testbed.InMockEnvironment());

            // The first set-up succeeds whatever its reply; a reply that is
            // not kept leaves no IV.
            ASSERT_EQ(link.connect(), OK);
            const Bytes first = link.engine->setUpReply();
            ASSERT_EQ(first.size(), row.replyBytes);
            EXPECT_EQ(link.iv(), row.kept == Kept::Reply ? first : Bytes{});

            // After a set-up that handed out a 16-byte IV, this reply either
            // replaces it or leaves it as it was.
            ASSERT_EQ(link.setUpAgain(std::nullopt), OK);
            const Bytes before = link.engine->setUpReply();
            ASSERT_EQ(before.size(), 16u);
            ASSERT_EQ(link.iv(), before);
            ASSERT_EQ(link.setUpAgain(row.replyBytes), OK);
            EXPECT_EQ(link.iv(), row.kept == Kept::Reply ? link.engine->setUpReply() : before);

            // The session key travels plain; what follows is encrypted.
            uint8_t key[16];
            ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
            ASSERT_EQ(COSAPI_SetCommCryptKey(link.ctx, &link.settings, key, sizeof key), OK);
            link.engine->clearReceived();
            _COSAPI_DevInfo info{};
            const uint32_t rc = COSAPI_GetDeviceInfo(link.ctx, &link.settings, kDevInfoFirmwareVersion, &info);
            if (row.encrypted) {
                EXPECT_EQ(rc, OK);
                EXPECT_STREQ(info.firmwareVersion, link.engine->config().firmwareVersion.c_str());
                ASSERT_EQ(link.engine->received().size(), 1u);
                EXPECT_TRUE(link.engine->received()[0].encrypted);
            } else {
                // Refused before anything is sent.
                EXPECT_EQ(rc, ARGUMENTBAD);
                EXPECT_TRUE(link.engine->received().empty());
            }

            // Plain traffic is never touched by the IV.
            ASSERT_EQ(COSAPI_SetCommCryptKey(link.ctx, &link.settings, nullptr, 0), OK);
            EXPECT_EQ(COSAPI_GetDeviceInfo(link.ctx, &link.settings, kDevInfoFirmwareVersion, &info), OK);
        }
    }
}

}  // namespace
