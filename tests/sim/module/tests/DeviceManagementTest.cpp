// A device-management conversation at the frame level: identity, set-up, a
// session key wrapped under the module public key, the encrypted phase,
// signing, and the switch to the loader.
#include <gtest/gtest.h>

#include "ModuleHarness.h"

using namespace modulesim;

namespace {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kRefused = 0xFC;

// Dereferences the parse result directly, so every text passed in must be well-formed hex.
Bytes hex(const char* text)
{
    return *fromHex(text);
}

}  // namespace

TEST(DeviceManagement, InformationGroups)
{
    ModuleHarness module;
    auto info = module.command(0xA1);
    ASSERT_TRUE(info);
    // One status byte precedes the 38 bytes of information, so information byte n sits at index n
    // + 1 in the checks below.
    ASSERT_EQ(info->size(), 1u + 38u);
    EXPECT_EQ((*info)[0], kOk);
    EXPECT_EQ(Bytes(info->begin() + 1, info->begin() + 5), hex("00000008"));
    EXPECT_EQ((*info)[5], 100);
    EXPECT_EQ((*info)[6], 0);
    // The text starts after the status, four version bytes and two single bytes, at index 7, and
    // fills the remaining 39 - 7 = 32 characters.
    EXPECT_EQ(std::string(info->begin() + 7, info->end()), "SIM7081MODULE001W5-0000000000001");

    EXPECT_EQ(module.command(0xB7), (Bytes{kOk, 6}));
    auto product = module.command(0xA7);
    ASSERT_TRUE(product);
    EXPECT_EQ(product->size(), 65u);
    EXPECT_EQ((*product)[1], 0x70);
    EXPECT_EQ((*product)[2], 0x81);
    auto version = module.command(0xA9);
    ASSERT_TRUE(version);
    EXPECT_EQ(std::string(version->begin() + 1, version->end()), "V1.0.9_01|");
    auto moduleData = module.command(0xFC);
    ASSERT_TRUE(moduleData);
    // Only the upper bound is checked: the status and at most 32 bytes of data.
    EXPECT_LE(moduleData->size(), 33u);
}

// The host derives its feature flags from the adjusted COS word and serial
// character 22: family 1 with v above 7 and digit "0" grants session keys
// (first flag) and list verification (second flag).
TEST(DeviceManagement, DefaultIdentityGrantsSessionKeyAndListVerification)
{
    ModuleHarness module;
    auto info = module.command(0xA1);
    ASSERT_TRUE(info);
    // The adjustment adds one to the first version byte: 0x00 becomes 0x01, whose low nibble is
    // the family 1 checked below.
    uint8_t version0 = static_cast<uint8_t>((*info)[1] + 1);
    // The last two version bytes, high byte first: 0x00 and 0x08 give v = 8, just above the limit
    // of 7.
    unsigned v = ((*info)[3] << 8) | (*info)[4];
    // Characters count from zero and the text begins at index 7. Character 22 is therefore index
    // 29, a "0" in the default identity.
    char d = static_cast<char>((*info)[7 + 22]);
    EXPECT_EQ(version0 & 0x0F, 1);
    EXPECT_GT(v, 7u);
    EXPECT_TRUE(d >= '0' && d <= '3');
}

// The order of calls matters: 0xB1 supplies the IV, 0xB5 hands over the key, and secureCommand
// needs both. The closing record check depends on exactly these five commands having been sent, so
// a command added above it changes the expected count and positions.
TEST(DeviceManagement, SessionKeyThenEncryptedPhaseThenSignature)
{
    ModuleHarness module;
    const Bytes publicKey = hostside::readPublicKey("module-sm2-dev.pub.hex");
    ASSERT_EQ(publicKey.size(), 64u);

    auto setUp = module.command(0xB1);
    ASSERT_TRUE(setUp);
    ASSERT_EQ((*setUp)[0], kOk);
    // The set-up answer carries the IV after its status byte. The same 16 bytes serve both
    // encrypted commands below.
    const Bytes iv(setUp->begin() + 1, setUp->end());
    ASSERT_EQ(iv.size(), 16u);

    const Bytes key = hostside::randomBytes(16);
    auto wrapped = hostside::sm2Encrypt(publicKey, key);
    ASSERT_TRUE(wrapped);
    // The wrapped key is x (32), y (32), C3 (32) and C2, which in SM2 is as long as the plain
    // text: 96 + 16 = 112 bytes.
    ASSERT_EQ(wrapped->size(), 112u);
    EXPECT_EQ(module.command(0xB5, *wrapped), Bytes{kOk});
    // A status of kOk alone would not show that unwrapping gave the right bytes, so the module's
    // key is compared with the host's.
    EXPECT_EQ(module.engine.sessionKey(), key);

    // Encrypted both ways from now on.
    auto info = module.secureCommand(key, iv, 0xA1);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)[0], kOk);
    // The same 1 + 38 bytes as the plain answer, so the cipher padding is gone by the time
    // secureCommand returns.
    EXPECT_EQ(info->size(), 39u);

    const Bytes challenge = hostside::randomBytes(32);
    auto signed_ = module.secureCommand(key, iv, 0xB4, challenge);
    ASSERT_TRUE(signed_);
    ASSERT_EQ((*signed_)[0], kOk);
    const Bytes signature(signed_->begin() + 1, signed_->end());
    ASSERT_EQ(signature.size(), 64u);
    // The 32-byte challenge is itself the digest that gets signed; neither side of this check
    // hashes it first.
    EXPECT_TRUE(hostside::sm2VerifyDigest(publicKey, challenge, signature));
    // Flipping a single bit must break the signature, which shows that the check above really
    // depends on the challenge.
    Bytes other = challenge;
    other[0] ^= 1;
    EXPECT_FALSE(hostside::sm2VerifyDigest(publicKey, other, signature));

    // Plain commands still work beside the encrypted ones.
    EXPECT_TRUE(module.command(0xA9));

    // The record holds the plain text of every command.
    std::vector<ReceivedCommand> got = module.engine.received();
    // 0xB1, 0xB5, 0xA1, 0xB4 and the last plain 0xA9, in order of arrival. The data of an entry
    // leaves out the command code, which is why it can be compared directly with what was passed
    // to the command.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].code, 0xB1);
    EXPECT_EQ(got[1].code, 0xB5);
    EXPECT_EQ(got[1].data, *wrapped);
    EXPECT_FALSE(got[1].encrypted);
    EXPECT_EQ(got[2].code, 0xA1);
    EXPECT_TRUE(got[2].encrypted);
    EXPECT_EQ(got[3].code, 0xB4);
    EXPECT_EQ(got[3].data, challenge);
    EXPECT_FALSE(got[4].encrypted);
}

// The module holds the other key pair while the host expects the development one. The failure
// shows in two places: the wrapped session key is refused, and a signature arrives that fits only
// the other public key.
TEST(DeviceManagement, ModuleWithAForeignKeyFailsTheChallenge)
{
    ModuleConfig config = ModuleConfig::kvz7081();
    // The key has to be loaded before the harness is built from this configuration.
    ASSERT_TRUE(config.loadDevelopmentSecrets("module-sm2-other.pem"));
    ModuleHarness module(config);
    const Bytes devKey = hostside::readPublicKey("module-sm2-dev.pub.hex");
    const Bytes otherKey = hostside::readPublicKey("module-sm2-other.pub.hex");

    // A session key wrapped for the genuine module cannot be opened.
    EXPECT_EQ(module.command(0xB5, *hostside::sm2Encrypt(devKey, hostside::randomBytes(16))), Bytes{kRefused});
    EXPECT_FALSE(module.engine.sessionKey());

    const Bytes challenge = hostside::randomBytes(32);
    auto reply = module.command(0xB4, challenge);
    ASSERT_TRUE(reply);
    // Signing needs no session key and reports success even here. The host notices the foreign key
    // only by verifying the signature.
    ASSERT_EQ((*reply)[0], kOk);
    const Bytes signature(reply->begin() + 1, reply->end());
    EXPECT_FALSE(hostside::sm2VerifyDigest(devKey, challenge, signature));
    EXPECT_TRUE(hostside::sm2VerifyDigest(otherKey, challenge, signature));
}

TEST(DeviceManagement, EncryptedFrameWithoutSessionKeyIsRefusedPlainly)
{
    ModuleHarness module;
    // The key and IV are arbitrary, because the module has no session key that they could agree
    // with. The single command byte is padded to one 16-byte block.
    auto sealed = hostside::sm4Cbc(Bytes(16, 1), Bytes(16, 2), {0xA1}, true);
    // The frame is built by hand so that the encrypted flag of the raw answer can be read: the
    // refusal must come unencrypted, as no key is shared.
    auto reply = module.transfer(hostside::vendorFrame(hostside::moduleFrame(*sealed, true)));
    ASSERT_TRUE(reply);
    hostside::Reply parsed = hostside::readModuleReply(*reply);
    ASSERT_TRUE(parsed.ok);
    EXPECT_FALSE(parsed.encrypted);
    EXPECT_EQ(parsed.payload, Bytes{0xFB});
}

// A second 0xB1 drops the session key and replaces the IV, so a host has to send 0xB5 again before
// its next encrypted command.
TEST(DeviceManagement, SetUpStartsANewSessionWithoutKey)
{
    ModuleHarness module;
    const Bytes publicKey = hostside::readPublicKey("module-sm2-dev.pub.hex");
    ASSERT_TRUE(module.command(0xB1));
    ASSERT_EQ(module.command(0xB5, *hostside::sm2Encrypt(publicKey, hostside::randomBytes(16))), Bytes{kOk});
    auto again = module.command(0xB1);
    ASSERT_TRUE(again);
    EXPECT_FALSE(module.engine.sessionKey());
    EXPECT_EQ(module.engine.iv(), Bytes(again->begin() + 1, again->end()));
}

// The cases run one after another on the same module, so none may leave a changed state behind for
// the next. Add a case here only if its refusal has no side effect.
TEST(DeviceManagement, RefusalsTable)
{
    ModuleHarness module;
    struct Case {
        const char* name;
        uint8_t code;
        Bytes data;
    } cases[] = {
        {"short session key", 0xB5, Bytes(20, 0x00)},
        {"challenge not 32 bytes", 0xB4, Bytes(31, 0x00)},
        {"key blob import", 0xB0, Bytes(8, 0x00)},
        {"loader switch with a wrong guard", 0xFD, Bytes(4, 0x00)},
        {"clearing without the guard block", 0xFE, {}},
        {"clearing with a wrong guard block", 0xFE, Bytes(128, 0x00)},
        {"unknown command", 0x77, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(module.command(c.code, c.data), Bytes{kRefused}) << c.name;
    // The loader and clearing cases could have restarted the module, so the mode and the list of
    // switches are checked besides the status.
    EXPECT_EQ(module.engine.mode(), ModuleMode::UserFirmware);
    EXPECT_TRUE(module.switches.empty());
}

TEST(DeviceManagement, LoaderSwitchAnswersNothingAndRestartsInTheLoader)
{
    ModuleHarness module;
    // Read from the configuration, so the test follows whichever guard bytes are set there.
    const Bytes guard = module.engine.config().loaderGuard;
    ASSERT_EQ(guard.size(), 4u);
    // No answer comes back, not even a status, so the mode and the recorded switch are the only
    // signs of success.
    EXPECT_FALSE(module.command(0xFD, guard));
    EXPECT_EQ(module.engine.mode(), ModuleMode::Loader);
    EXPECT_EQ(module.switches, std::vector<ModuleMode>{ModuleMode::Loader});
    // The loader tells a host that still speaks module frames that it is not the user firmware.
    EXPECT_EQ(module.command(0xA1), Bytes{0xFB});
}

TEST(DeviceManagement, ClearingAnswersThenRestartsInTheLoader)
{
    ModuleHarness module;
    // Unlike the loader switch above, this command is acknowledged before the module changes mode.
    EXPECT_EQ(module.command(0xFE, module.engine.config().clearGuard), Bytes{kOk});
    EXPECT_EQ(module.engine.mode(), ModuleMode::Loader);
    EXPECT_FALSE(module.engine.userFirmwarePresent());
    EXPECT_EQ(module.switches, std::vector<ModuleMode>{ModuleMode::Loader});
}

TEST(DeviceManagement, FormatWipesTemplates)
{
    ModuleHarness module;
    module.engine.setTemplate(3, 7);
    EXPECT_EQ(module.command(0xB2), Bytes{kOk});
    EXPECT_TRUE(module.engine.templates().empty());
}

TEST(DeviceManagement, ApduInUserFirmwareGetsAnInstructionError)
{
    ModuleHarness module;
    // Outside the loader the module still returns a well-formed APDU answer, holding only a status
    // word: 0x6D00, which ISO 7816 defines as instruction not supported.
    hostside::ApduReply reply = module.apdu(hex("003200000000"));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.sw, 0x6D00);
}

TEST(DeviceManagement, KeyFilesHoldMatchingHalves)
{
    for (const char* name : {"module-sm2-dev", "module-sm2-other"}) {
        auto key = Sm2Key::loadPem(ModuleConfig::keysDir() + "/" + name + ".pem");
        ASSERT_TRUE(key) << name;
        // The public half derived from the PEM file must equal the separate hex file. Replacing
        // one file of a pair without the other fails here, before it shows up as puzzling
        // signature errors.
        EXPECT_EQ(key->publicXY(), hostside::readPublicKey(std::string(name) + ".pub.hex")) << name;
    }
    EXPECT_FALSE(Sm2Key::loadPem(ModuleConfig::keysDir() + "/module-sm2-dev.pub.hex"));
}
