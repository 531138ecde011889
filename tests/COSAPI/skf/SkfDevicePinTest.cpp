// The SKF device operations, secure messaging and PIN operations through the
// connected key's SKF object, against the simulated card behind the
// transports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "APIs/SKFAPI/SKFAPI_DeviceRecords.h"
#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"
#include "COSAPI/skf/SkfHostSide.h"
#include "COSAPI/skf/SkfKeyFixture.h"

namespace {

using skftest::Bytes;
using skftest::Kind;

// Two different bytes, so the order of the id in a command can be told: it goes out as 01 02.
constexpr uint16_t kAppId = 0x0102;
const Bytes kAdminPin{'a', 'd', 'm', 'i', 'n', '1'};
const Bytes kUserPin{'1', '2', '3', '4', '5', '6'};
// The PIN type is sent in P2: the user PIN gives 01 there. Other values, such as 2, are refused by
// the host.
constexpr uint8_t kAdmin = 0;
constexpr uint8_t kUser = 1;
// With three tries the third wrong PIN already blocks, which the lock-out test walks through step
// by step.
constexpr uint8_t kUserRetries = 3;
// There is no data, so the three bytes after P2 are an extended Le: eight random bytes wanted. The
// PIN operations and doCmdMAC send exactly this before their own work.
const Bytes kGetChallenge{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08};
const Bytes kKey16(16, 0x11);

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The first argument is taken by value, so the caller's bytes stay as they were.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One key with one opened application whose PINs are known.
class SkfDevicePinTest : public skftest::SkfKeyTest {
protected:
    void SetUp() override {
        SkfKeyTest::SetUp();
        // A fatal assertion leaves only the function it stands in, so a failure in the base SetUp
        // has to be asked for before the card is used.
        if (HasFatalFailure()) return;
        // The application is written straight into the card's state, already open and with known
        // PINs, so no command has to create it.
        card().withState([](skfsim::CardState& s) {
            skfsim::SkfApplication app;
            app.id = kAppId;
            app.name = "APP1";
            app.adminPin = kAdminPin;
            app.userPin = kUserPin;
            app.userMaxRetries = kUserRetries;
            app.userRetriesLeft = kUserRetries;
            app.open = true;
            s.applications[kAppId] = app;
        });
        // From here sent() counts only the commands of the test itself, which is why many tests
        // can index it from zero.
        card().clearReceived();
    }

    std::vector<Bytes> sent() { return card().received(); }

    // Returns a copy: changing it does not change the card. The lookup would add an empty
    // application under a missing id, but SetUp has put this one there.
    skfsim::SkfApplication app() {
        return card().withState([](skfsim::CardState& s) { return s.applications[kAppId]; });
    }

    Bytes devAuthKey() {
        return card().withState([](skfsim::CardState& s) { return s.device.devAuthKey; });
    }

    // Device authentication as a host does it: the key's challenge and
    // eight zero bytes under the device authentication key.
    uint32_t authenticate(const Bytes& key) {
        Bytes challenge(8);
        const uint32_t rc = skf().genRandom(handle(), settings(), challenge.data(), challenge.size());
        if (rc != OK) return rc;
        // The eight challenge bytes and eight zeros fill the single 16-byte block that ECB
        // encrypts without padding.
        challenge.resize(16, 0);
        const Bytes data = skftest::sm4EcbEncrypt(key, challenge);
        return skf().devAuth(handle(), settings(), 0x401, data.data(), data.size());
    }

    uint32_t verify(uint8_t type, const Bytes& pin) {
        return skf().verifyPin(handle(), settings(), type, kAppId, pin.data(), pin.size());
    }

    uint32_t change(uint8_t type, const Bytes& oldPin, const Bytes& newPin) {
        return skf().changePin(handle(), settings(), type, kAppId, oldPin.data(), oldPin.size(), newPin.data(),
                               newPin.size());
    }

    uint32_t unlock(const Bytes& adminPin, const Bytes& newUserPin) {
        return skf().unlockPin(handle(), settings(), kAppId, adminPin.data(), adminPin.size(), newUserPin.data(),
                               newUserPin.size());
    }

    // A failed call is recorded but does not stop the test; the caller then gets whatever the
    // zeroed record holds.
    _COSAPI_SKF_PinInfo pinInfo(uint8_t type) {
        _COSAPI_SKF_PinInfo info{};
        EXPECT_EQ(skf().getPinInfo(handle(), settings(), type, kAppId, &info), OK);
        return info;
    }

    // The command MAC doCmdMAC gives for an APDU under a challenge the card
    // is made to hand out.
    Bytes macUnder(uint32_t algId, const Bytes& key, const Bytes& challenge, const Bytes& apdu) {
        // The queued answer is used up by the challenge request that doCmdMAC sends first, which
        // makes the MAC repeatable.
        card().answerNext(skfsim::Answer::ok(challenge));
        Bytes mac(4);
        uint64_t macLen = mac.size();
        EXPECT_EQ(skf().doCmdMAC(handle(), settings(), algId, key.data(), key.size(), apdu.data(), apdu.size(),
                                 mac.data(), &macLen),
                  OK);
        EXPECT_EQ(macLen, 4u);
        return mac;
    }
};

INSTANTIATE_TEST_SUITE_P(UKey, SkfDevicePinTest, ::testing::Values(Kind::UKey), skftest::KindName);

// ---- device operations ------------------------------------------------------

TEST_P(SkfDevicePinTest, WorkedExamplesGoOutByteForByte) {
    const Bytes label = bytesOf("abc");
    uint8_t random[8];
    _COSAPI_SKF_DevInfo info{};
    _COSAPI_SKF_PinInfo pin{};
    // Each call is stored as a function and runs only in the loop, after the list of received
    // commands has been cleared for it.
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        Bytes apdu;
    };
    // The bytes after P2 depend on the command. getDevInfo has only an Le, setLabel only an Lc and
    // its data, and getPinInfo has both: Lc 00 00 02, the application id, then Le 00 03 for its
    // three reply bytes.
    const Case cases[] = {
        {"getDevInfo", [&] { return skf().getDevInfo(handle(), settings(), &info); },
         {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"setLabel", [&] { return skf().setLabel(handle(), settings(), label.data(), label.size()); },
         {0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63}},
        {"genRandom", [&] { return skf().genRandom(handle(), settings(), random, sizeof random); }, kGetChallenge},
        {"getPinInfo", [&] { return skf().getPinInfo(handle(), settings(), kUser, kAppId, &pin); },
         {0x80, 0x14, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x03}},
        {"clearSecureState", [&] { return skf().clearSecureState(handle(), settings(), kAppId); },
         {0x80, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        card().clearReceived();
        EXPECT_EQ(c.call(), OK) << c.what;
        // The comparison with a list of one also proves that the operation sends no second
        // command.
        EXPECT_EQ(sent(), std::vector<Bytes>{c.apdu}) << c.what;
    }
}

TEST_P(SkfDevicePinTest, DeviceInformationCarriesTheLabelSetAndTheSerialNumber) {
    const Bytes label = bytesOf("my key");
    ASSERT_EQ(skf().setLabel(handle(), settings(), label.data(), label.size()), OK);
    _COSAPI_SKF_DevInfo info{};
    ASSERT_EQ(skf().getDevInfo(handle(), settings(), &info), OK);
    // Seven bytes are compared, so the zero after the six letters of the label is checked as well.
    EXPECT_EQ(std::memcmp(info.label, "my key\0", 7), 0);
    EXPECT_EQ(std::memcmp(info.serialNumber, "SKFSIM0000000001", 16), 0);
    // The simulated key sends its firmware version as 03 04: the word holds
    // those bytes in that order.
    uint8_t firmware[2];
    std::memcpy(firmware, &info.firmwareVersion, sizeof firmware);
    EXPECT_EQ(firmware[0], 0x03);
    EXPECT_EQ(firmware[1], 0x04);
}

TEST_P(SkfDevicePinTest, DeviceInformationTakesTheFirst234ReplyBytes) {
    // Longer than the 234 bytes wanted, and with values that follow the position, so a shifted or
    // reordered copy would not compare equal.
    Bytes reply(300);
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
    card().answerNext(skfsim::Answer::ok(reply));
    _COSAPI_SKF_DevInfo info{};
    ASSERT_EQ(skf().getDevInfo(handle(), settings(), &info), OK);
    EXPECT_EQ(std::memcmp(&info, reply.data(), kSkfDevInfoReplyBytes), 0);

    // 2 + 232 = 234 bytes, the shortest reply accepted.
    card().answerNext(skfsim::Answer::ok(concat(Bytes{0x01, 0x02}, Bytes(232, 0))));
    ASSERT_EQ(skf().getDevInfo(handle(), settings(), &info), OK);
    // The reply bytes are copied into the word as they come, without swapping. Building the
    // expected value with memcpy makes the check hold on hosts of either byte order.
    uint16_t expected = 0;
    std::memcpy(&expected, "\x01\x02", 2);
    EXPECT_EQ(info.version, expected);  // 0x0201 on a little-endian host
}

TEST_P(SkfDevicePinTest, ShortDeviceInformationLeavesTheRecordUntouched) {
    _COSAPI_SKF_DevInfo info;
    // The fill pattern differs from the reply's bytes of 1, so even a partial copy would be seen.
    std::memset(&info, 0x5A, sizeof info);
    // One byte fewer than the 234 the record needs.
    card().answerNext(skfsim::Answer::ok(Bytes(233, 1)));
    EXPECT_EQ(skf().getDevInfo(handle(), settings(), &info), RECEIVE_DATA_INVALID);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
    // ASSERT ends the test at the first changed byte instead of reporting every one.
    for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0x5A) << i;
    EXPECT_EQ(skf().getDevInfo(handle(), settings(), nullptr), ARGUMENTBAD);
}

TEST_P(SkfDevicePinTest, LabelLengthsAndPointer) {
    const Bytes label32(32, 'L');
    EXPECT_EQ(skf().setLabel(handle(), settings(), label32.data(), 32), OK);
    EXPECT_EQ(sent().size(), 1u);
    // The length is refused before the data is used, so claiming 33 bytes of a 32-byte buffer
    // reads nothing past it.
    EXPECT_EQ(skf().setLabel(handle(), settings(), label32.data(), 33), DATA_LEN_ERROR);
    EXPECT_EQ(skf().setLabel(handle(), settings(), nullptr, 5), ARGUMENTBAD);
    // Still the one command of the accepted label: both refusals happened on the host.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(card().withState([](skfsim::CardState& s) { return s.device.label; }), std::string(32, 'L'));
}

TEST_P(SkfDevicePinTest, DeviceAuthenticationWithTheRightKeyAndAWrongOne) {
    // The wrong key goes first, while the card is not yet authenticated; afterwards the flag would
    // already be set and could not show the refusal.
    EXPECT_EQ(authenticate(Bytes(16, 0x22)), DEV_PIN_VERIFY_FAIL);
    EXPECT_FALSE(card().withState([](skfsim::CardState& s) { return s.device.authenticated; }));
    EXPECT_EQ(authenticate(devAuthKey()), OK);
    EXPECT_TRUE(card().withState([](skfsim::CardState& s) { return s.device.authenticated; }));
}

TEST_P(SkfDevicePinTest, DeviceAuthenticationP2ComesFromTheFamilyBit) {
    // The family bits are tested in an order: 0x400 gives 0, then 0x100 gives 2, then 0x200 gives
    // 1. So 0x601 gives 0 although it has the 0x200 bit, and 0x301 gives 2 although it has that
    // bit too. The low byte plays no part, and an id with none of the bits is refused.
    const struct {
        uint32_t algId;
        int p2;  // -1: refused before anything is sent
    } cases[] = {{0x401, 0}, {0x201, 1}, {0x102, 2}, {0x301, 2}, {0x601, 0}, {0x110, 2}, {0x001, -1}};
    const Bytes data(16, 0);
    for (const auto& c : cases) {
        card().clearReceived();
        // Sixteen zero bytes are no real proof, so for the ids that are sent only the command is
        // checked and not the result.
        const uint32_t rc = skf().devAuth(handle(), settings(), c.algId, data.data(), data.size());
        if (c.p2 < 0) {
            EXPECT_EQ(rc, ARGUMENTBAD) << std::hex << c.algId;
            EXPECT_TRUE(sent().empty()) << std::hex << c.algId;
            continue;
        }
        ASSERT_EQ(sent().size(), 1u) << std::hex << c.algId;
        EXPECT_EQ(sent()[0], concat(Bytes{0x80, 0x10, 0x00, static_cast<uint8_t>(c.p2), 0x00, 0x00, 0x10}, data))
            << std::hex << c.algId;
    }
    EXPECT_EQ(skf().devAuth(handle(), settings(), 0x401, nullptr, 16), ARGUMENTBAD);
}

TEST_P(SkfDevicePinTest, PlainKeyChangeSendsTheKeyAsTheCardNeedsIt) {
    const Bytes newKey(16, 0x5C);
    // The card refuses the change until the device authentication has succeeded.
    EXPECT_EQ(skf().changeDevAuthKey_Plain(handle(), settings(), newKey.data(), newKey.size()), DEV_NEED_PIN);
    ASSERT_EQ(authenticate(devAuthKey()), OK);
    card().clearReceived();
    ASSERT_EQ(skf().changeDevAuthKey_Plain(handle(), settings(), newKey.data(), newKey.size()), OK);
    // The new key itself is the data, 0x10 = 16 bytes, under CLA 80 and without a MAC.
    EXPECT_EQ(sent(), std::vector<Bytes>{concat(Bytes{0x80, 0x12, 0x00, 0x00, 0x00, 0x00, 0x10}, newKey)});
    EXPECT_EQ(devAuthKey(), newKey);
    EXPECT_EQ(skf().changeDevAuthKey_Plain(handle(), settings(), nullptr, 16), ARGUMENTBAD);
}

TEST_P(SkfDevicePinTest, RandomBytes) {
    uint8_t out[20];
    // The buffer is longer than the count asked for, and its fill shows whether anything is
    // written behind the sixteenth byte.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(skf().genRandom(handle(), settings(), out, 16), OK);
    EXPECT_EQ(out[16], 0xEE);  // nothing past the count

    // A longer reply gives its first bytes; a shorter one leaves the buffer.
    card().answerNext(skfsim::Answer::ok(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    ASSERT_EQ(skf().genRandom(handle(), settings(), out, 16), OK);
    EXPECT_EQ(Bytes(out, out + 17), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xEE}));
    card().answerNext(skfsim::Answer::ok(Bytes(15, 0x77)));
    // 15 bytes are one too few. The buffer must still hold the bytes of the previous call, which
    // began with 1.
    EXPECT_EQ(skf().genRandom(handle(), settings(), out, 16), RECEIVE_DATA_INVALID);
    EXPECT_EQ(out[0], 1);

    card().clearReceived();
    // A count of zero is not short-circuited: the command goes out with an Le of zero, and the
    // buffer is left alone.
    EXPECT_EQ(skf().genRandom(handle(), settings(), out, 0), OK);
    EXPECT_EQ(sent(), std::vector<Bytes>{(Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00})});
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(skf().genRandom(handle(), settings(), nullptr, 8), ARGUMENTBAD);
    // The null buffer was refused on the host, so the list still holds only the zero-count
    // command.
    EXPECT_EQ(sent().size(), 1u);
}

TEST_P(SkfDevicePinTest, ErrorStatusWordsComeBackMapped) {
    uint8_t out[8];
    // The mapping is shared by the operations: 6A86, wrong P1 or P2, and 6982, security status not
    // satisfied, each become one named code.
    card().failNext(0x6A86);
    EXPECT_EQ(skf().genRandom(handle(), settings(), out, 8), DEV_P1P2_INVALID);
    card().failNext(0x6982);
    const Bytes label = bytesOf("x");
    EXPECT_EQ(skf().setLabel(handle(), settings(), label.data(), label.size()), DEV_NEED_PIN);
}

// ---- secure messaging ---------------------------------------------------------

TEST_P(SkfDevicePinTest, EncryptCmdPadsWithTheLengthPrefix) {
    const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
    Bytes out(16);
    uint64_t outLen = out.size();
    // Handle and settings may be null because the encryption runs on the host alone.
    ASSERT_EQ(skf().encryptCmd(nullptr, nullptr, 0x401, kKey16.data(), 16, nullptr, 0, data.data(), data.size(),
                               out.data(), &outLen, false),
              OK);
    EXPECT_EQ(outLen, 16u);
    // The plain text is the length as 08 00, low byte first, then the data, a byte 0x80 and zeros
    // up to the block end: 2 + 8 + 1 = 11, filled to 16.
    EXPECT_EQ(skftest::sm4EcbDecrypt(kKey16, out), (Bytes{8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0, 0, 0, 0, 0}));

    // The size is n + 3 rounded up to 16. So 13 bytes just fit one block, 14 make 17 and need two,
    // and 30 make 33 and need three.
    const struct {
        uint64_t n;
        uint64_t size;
    } sizes[] = {{0, 16}, {8, 16}, {13, 16}, {14, 32}, {16, 32}, {30, 48}};
    const Bytes longData(30, 0xAB);
    for (const auto& s : sizes) {
        uint64_t length = 0;
        EXPECT_EQ(skf().encryptCmd(nullptr, nullptr, 0x401, kKey16.data(), 16, nullptr, 0, longData.data(), s.n,
                                   nullptr, &length, false),
                  OK);
        EXPECT_EQ(length, s.size) << s.n;
    }
    EXPECT_TRUE(sent().empty());
}

TEST_P(SkfDevicePinTest, EncryptCmdMatchesThePublicSm4Vector) {
    const Bytes key{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    Bytes out(16);
    uint64_t outLen = out.size();
    // With noPadding set, neither length prefix nor 0x80 is added, so one block in gives the bare
    // SM4 block out. The key serves as the plain text too.
    ASSERT_EQ(skf().encryptCmd(nullptr, nullptr, 0x401, key.data(), 16, nullptr, 0, key.data(), key.size(),
                               out.data(), &outLen, true),
              OK);
    EXPECT_EQ(out, (Bytes{0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e, 0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42,
                          0x46}));
}

TEST_P(SkfDevicePinTest, EncryptCmdModesAndRefusals) {
    // Twenty bytes are no whole number of blocks: ECB without padding must fail, while CFB and OFB
    // give 20 bytes back. Padded CBC makes 20 + 3 = 23, so 32.
    const Bytes data(20, 0x42);
    const Bytes iv(16, 0x01);
    const Bytes shortKey(15, 0x11);
    const Bytes shortIv(8, 0x01);
    // The unknown id 0x403 is answered in two ways: ARGUMENTBAD with padding and NOT_SUPPORTED
    // without it. The padding choice is therefore part of what decides the code.
    const struct {
        const char* what;
        uint32_t algId;
        const uint8_t* key;
        uint64_t keyLen;
        const uint8_t* iv;
        uint64_t ivLen;
        bool noPadding;
        uint32_t rc;
        uint64_t outLen;
    } cases[] = {
        {"unpadded ECB of 20 bytes", 0x401, kKey16.data(), 16, nullptr, 0, true, CRYPTO_FAIL, 0},
        {"unpadded CFB of 20 bytes", 0x404, kKey16.data(), 16, iv.data(), 16, true, OK, 20},
        {"unpadded OFB of 20 bytes", 0x408, kKey16.data(), 16, iv.data(), 16, true, OK, 20},
        {"padded CBC", 0x402, kKey16.data(), 16, iv.data(), 16, false, OK, 32},
        {"CBC without IV", 0x402, kKey16.data(), 16, nullptr, 0, false, ARGUMENTBAD, 0},
        {"no key", 0x401, nullptr, 16, nullptr, 0, false, ARGUMENTBAD, 0},
        {"SM4-MAC", 0x410, kKey16.data(), 16, nullptr, 0, false, NOT_SUPPORTED, 0},
        {"SM1-ECB", 0x101, kKey16.data(), 16, nullptr, 0, false, NOT_SUPPORTED, 0},
        {"unknown id, padded", 0x403, kKey16.data(), 16, nullptr, 0, false, ARGUMENTBAD, 0},
        {"unknown id, unpadded", 0x403, kKey16.data(), 16, nullptr, 0, true, NOT_SUPPORTED, 0},
        {"key shorter than 16 bytes", 0x401, shortKey.data(), 15, nullptr, 0, false, ARGUMENTBAD, 0},
        {"IV shorter than 16 bytes", 0x402, kKey16.data(), 16, shortIv.data(), 8, false, ARGUMENTBAD, 0},
    };
    for (const auto& c : cases) {
        Bytes out(64);
        uint64_t outLen = out.size();
        EXPECT_EQ(skf().encryptCmd(nullptr, nullptr, c.algId, c.key, c.keyLen, c.iv, c.ivLen, data.data(),
                                   data.size(), out.data(), &outLen, c.noPadding),
                  c.rc)
            << c.what;
        // The length is compared only on success; the refused rows carry 0 merely as a filler.
        if (c.rc == OK) {
            EXPECT_EQ(outLen, c.outLen) << c.what;
        }
    }
    uint64_t outLen = 16;
    EXPECT_EQ(skf().encryptCmd(nullptr, nullptr, 0x401, kKey16.data(), 16, nullptr, 0, nullptr, 8, nullptr, &outLen,
                               false),
              ARGUMENTBAD);
    EXPECT_EQ(skf().encryptCmd(nullptr, nullptr, 0x401, kKey16.data(), 16, nullptr, 0, data.data(), 8, nullptr,
                               nullptr, false),
              ARGUMENTBAD);
}

TEST(SkfEncryptCmd, WorksWithoutATransport) {
    // An object without a transport can still encrypt, but doCmdMAC needs the key's challenge and
    // so ends with BASEAPI_INVALID.
    SKFAPI_SKFUKey skf(nullptr);
    const Bytes data(8, 1);
    Bytes out(16);
    uint64_t outLen = out.size();
    EXPECT_EQ(skf.encryptCmd(nullptr, nullptr, 0x401, kKey16.data(), 16, nullptr, 0, data.data(), data.size(),
                             out.data(), &outLen, false),
              OK);
    uint64_t macLen = 4;
    EXPECT_EQ(skf.doCmdMAC(nullptr, nullptr, 0x401, kKey16.data(), 16, data.data(), data.size(), out.data(), &macLen),
              BASEAPI_INVALID);
}

// Null buffer: the length only; short buffer: BUFFER_TOO_SMALL and the length
// needed; exact size: the bytes. doCmdMAC fetches no challenge for the first
// two.
TEST_P(SkfDevicePinTest, OutputBufferRules) {
    const Bytes data(8, 0x42);
    const Bytes apdu{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02};
    struct Op {
        const char* what;
        uint64_t size;
        std::function<uint32_t(uint8_t*, uint64_t*)> call;
    };
    const Op ops[] = {
        {"encryptCmd", 16,
         [&](uint8_t* out, uint64_t* len) {
             return skf().encryptCmd(nullptr, nullptr, 0x401, kKey16.data(), 16, nullptr, 0, data.data(), data.size(),
                                     out, len, false);
         }},
        {"doCmdMAC", 4,
         [&](uint8_t* out, uint64_t* len) {
             return skf().doCmdMAC(handle(), settings(), 0x401, kKey16.data(), 16, apdu.data(), apdu.size(), out,
                                   len);
         }},
    };
    for (const Op& op : ops) {
        card().clearReceived();
        // Far from either real size, so the check below proves that the call wrote the length.
        uint64_t len = 1000;
        EXPECT_EQ(op.call(nullptr, &len), OK) << op.what;
        EXPECT_EQ(len, op.size) << op.what;

        // Four bytes more than needed: the first one behind the result keeps its fill if the call
        // respects the size.
        Bytes out(op.size + 4, 0xEE);
        // One byte too short is enough for the refusal, which must leave the buffer alone and put
        // the needed size into len.
        len = op.size - 1;
        EXPECT_EQ(op.call(out.data(), &len), BUFFER_TOO_SMALL) << op.what;
        EXPECT_EQ(len, op.size) << op.what;
        EXPECT_EQ(out[0], 0xEE) << op.what;
        // Covers both calls so far. A size query that drew a challenge would cost a command for
        // nothing.
        EXPECT_TRUE(sent().empty()) << op.what;

        len = op.size;
        EXPECT_EQ(op.call(out.data(), &len), OK) << op.what;
        EXPECT_EQ(len, op.size) << op.what;
        EXPECT_EQ(out[op.size], 0xEE) << op.what;
        EXPECT_EQ(op.call(out.data(), nullptr), ARGUMENTBAD) << op.what;
    }
}

TEST_P(SkfDevicePinTest, CommandMacIsSm4CbcFromTheChallenge) {
    const Bytes challenge{1, 2, 3, 4, 5, 6, 7, 8};
    // 32 bytes: the input takes a whole block of padding.
    Bytes apdu = concat(Bytes{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x19}, Bytes(25, 0x3C));
    // Seven header bytes and 25 data bytes, 0x19, make two full blocks, the case in which padding
    // adds a third.
    ASSERT_EQ(apdu.size(), 32u);
    const Bytes mac = macUnder(0x401, kKey16, challenge, apdu);
    EXPECT_EQ(mac, skftest::commandMac(kKey16, challenge, apdu));
    EXPECT_EQ(sent(), std::vector<Bytes>{kGetChallenge});
    // Every SM4 id gives the same MAC; a CLA of 80 enters it as 84; of a
    // longer challenge reply only the first eight bytes count.
    EXPECT_EQ(macUnder(0x402, kKey16, challenge, apdu), mac);
    // doCmdMAC takes the command in its plain form too: since the class byte enters as 84, the
    // result must not change.
    apdu[0] = 0x80;
    EXPECT_EQ(macUnder(0x410, kKey16, challenge, apdu), mac);
    EXPECT_EQ(macUnder(0x401, kKey16, concat(challenge, Bytes(8, 0xFF)), apdu), mac);
}

TEST_P(SkfDevicePinTest, CommandMacRefusals) {
    const Bytes apdu{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02};
    // Lc says three data bytes, but only two follow.
    const Bytes lcBeyond{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x03, 0x01, 0x02};
    const Bytes shortKey(8, 0x11);
    // The SM1 id is the one row refused after the challenge was fetched; the other rows fail on
    // their arguments before anything is sent. Six bytes are too short for an APDU because four
    // header bytes and an extended Lc already take seven.
    const struct {
        const char* what;
        uint32_t algId;
        const uint8_t* key;
        uint64_t keyLen;
        const uint8_t* apdu;
        uint64_t apduLen;
        uint32_t rc;
        bool challengeSent;
    } cases[] = {
        {"SM1 id", 0x101, kKey16.data(), 16, apdu.data(), apdu.size(), NOT_SUPPORTED, true},
        {"unknown id", 0x403, kKey16.data(), 16, apdu.data(), apdu.size(), ARGUMENTBAD, false},
        {"APDU of 6 bytes", 0x401, kKey16.data(), 16, apdu.data(), 6, ARGUMENTBAD, false},
        {"Lc beyond the data", 0x401, kKey16.data(), 16, lcBeyond.data(), lcBeyond.size(), ARGUMENTBAD, false},
        {"no APDU", 0x401, kKey16.data(), 16, nullptr, 9, ARGUMENTBAD, false},
        {"key of 8 bytes", 0x401, shortKey.data(), 8, apdu.data(), apdu.size(), ARGUMENTBAD, false},
        {"no key", 0x401, nullptr, 16, apdu.data(), apdu.size(), ARGUMENTBAD, false},
    };
    for (const auto& c : cases) {
        card().clearReceived();
        uint8_t mac[4];
        uint64_t macLen = sizeof mac;
        EXPECT_EQ(skf().doCmdMAC(handle(), settings(), c.algId, c.key, c.keyLen, c.apdu, c.apduLen, mac, &macLen),
                  c.rc)
            << c.what;
        EXPECT_EQ(sent().size(), c.challengeSent ? 1u : 0u) << c.what;
    }
    // One byte short of the eight the MAC needs, so no MAC is made from it.
    card().answerNext(skfsim::Answer::ok(Bytes(7, 1)));
    uint8_t mac[4];
    uint64_t macLen = sizeof mac;
    EXPECT_EQ(skf().doCmdMAC(handle(), settings(), 0x401, kKey16.data(), 16, apdu.data(), apdu.size(), mac, &macLen),
              RECEIVE_DATA_INVALID);
}

// The card checks the MAC of every 0x84 command: one made by doCmdMAC
// passes, the same command with one byte flipped is refused.
TEST_P(SkfDevicePinTest, TheCardVerifiesTheCommandMac) {
    ASSERT_EQ(authenticate(devAuthKey()), OK);
    const Bytes current = devAuthKey();
    const Bytes newKey(16, 0x6B);
    // The new key travels encrypted under the key it replaces. Sixteen bytes are one block, so no
    // padding is involved.
    const Bytes cipher = skftest::sm4EcbEncrypt(current, newKey);
    const Bytes body = concat(Bytes{0x84, 0x12, 0x00, 0x00, 0x00, 0x00, 0x10}, cipher);

    // Each call fetches its own challenge through doCmdMAC, so the second command does not reuse
    // the MAC of the refused one.
    auto send = [&](bool flip) {
        Bytes mac(4);
        uint64_t macLen = mac.size();
        EXPECT_EQ(skf().doCmdMAC(handle(), settings(), 0x401, current.data(), current.size(), body.data(),
                                 body.size(), mac.data(), &macLen),
                  OK);
        Bytes command = concat(body, mac);
        // The MAC was asked for with the Lc of the cipher alone, 0x10. The command sent must count
        // the MAC as well: 16 + 4 = 20 = 0x14.
        command[6] = 0x14;
        // Byte 9 lies in the cipher, which starts at byte 7, so the header stays valid and only
        // the MAC check can object.
        if (flip) command[9] ^= 0x01;
        Bytes reply(64);
        uint64_t replyLen = reply.size();
        const Bytes raw = key().rawRequest(command);
        EXPECT_EQ(skf().sendCommand(handle(), settings(), raw.data(), raw.size(), reply.data(), &replyLen), OK);
        reply.resize(replyLen);
        const std::optional<Bytes> answer = key().rawAnswer(reply);
        // An answer that can't be unpacked becomes an empty value, which equals neither of the
        // status words expected below.
        return answer ? *answer : Bytes{};
    };
    // The altered command goes first. It must leave the key as it was, since the cipher for the
    // second command was made under that same key.
    EXPECT_EQ(send(true), (Bytes{0x69, 0x88}));
    EXPECT_EQ(devAuthKey(), current);
    EXPECT_EQ(send(false), (Bytes{0x90, 0x00}));
    EXPECT_EQ(devAuthKey(), newKey);
}

// ---- the device authentication key under secure messaging ----------------------

TEST_P(SkfDevicePinTest, KeyChangeUnderSecureMessaging) {
    const Bytes current = devAuthKey();
    const Bytes newKey(16, 0x3E);
    // The MAC alone is not enough: the card also wants a device authentication before it changes
    // the key.
    EXPECT_EQ(skf().changeDevAuthKey(handle(), settings(), 0x401, current.data(), 16, newKey.data(), 16),
              DEV_NEED_PIN);
    ASSERT_EQ(authenticate(current), OK);
    card().clearReceived();
    ASSERT_EQ(skf().changeDevAuthKey(handle(), settings(), 0x401, current.data(), 16, newKey.data(), 16), OK);
    const std::vector<Bytes> apdus = sent();
    ASSERT_EQ(apdus.size(), 2u);
    EXPECT_EQ(apdus[0], kGetChallenge);
    // CLA 84 marks the MAC. Lc 0x14 is 16 cipher bytes and 4 MAC bytes, and with the seven header
    // bytes the command has 27.
    EXPECT_EQ(Bytes(apdus[1].begin(), apdus[1].begin() + 7), (Bytes{0x84, 0x12, 0x00, 0x00, 0x00, 0x00, 0x14}));
    EXPECT_EQ(apdus[1].size(), 27u);
    EXPECT_EQ(devAuthKey(), newKey);
    // Both directions are checked: the old key stops working and the new one takes its place.
    EXPECT_EQ(authenticate(current), DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(authenticate(newKey), OK);
}

TEST_P(SkfDevicePinTest, KeyChangeRefusalsSendNothing) {
    const Bytes key20(20, 0x11);
    const Bytes key8(8, 0x11);
    // The new key is encrypted without padding, so 20 bytes end in CRYPTO_FAIL, as an unpadded ECB
    // of 20 bytes does in encryptCmd. CBC and CFB are refused as arguments, because this call has
    // no parameter for an IV.
    const struct {
        const char* what;
        uint32_t algId;
        const uint8_t* current;
        uint64_t currentLen;
        const uint8_t* newKey;
        uint64_t newKeyLen;
        uint32_t rc;
    } cases[] = {
        {"SM4-CBC", 0x402, kKey16.data(), 16, kKey16.data(), 16, ARGUMENTBAD},
        {"SM4-CFB", 0x404, kKey16.data(), 16, kKey16.data(), 16, ARGUMENTBAD},
        {"SM4-MAC", 0x410, kKey16.data(), 16, kKey16.data(), 16, NOT_SUPPORTED},
        {"SM1", 0x101, kKey16.data(), 16, kKey16.data(), 16, NOT_SUPPORTED},
        {"no family bit", 0x001, kKey16.data(), 16, kKey16.data(), 16, ARGUMENTBAD},
        {"new key of 20 bytes", 0x401, kKey16.data(), 16, key20.data(), 20, CRYPTO_FAIL},
        {"empty new key", 0x401, kKey16.data(), 16, kKey16.data(), 0, ARGUMENTBAD},
        {"no new key", 0x401, kKey16.data(), 16, nullptr, 16, ARGUMENTBAD},
        {"no current key", 0x401, nullptr, 16, kKey16.data(), 16, ARGUMENTBAD},
        {"current key of 8 bytes", 0x401, key8.data(), 8, kKey16.data(), 16, ARGUMENTBAD},
    };
    for (const auto& c : cases) {
        card().clearReceived();
        EXPECT_EQ(skf().changeDevAuthKey(handle(), settings(), c.algId, c.current, c.currentLen, c.newKey,
                                         c.newKeyLen),
                  c.rc)
            << c.what;
        // This holds for the SM1 row too, although doCmdMAC alone would have fetched a challenge
        // before refusing that id.
        EXPECT_TRUE(sent().empty()) << c.what;
    }
}

// ---- PINs -----------------------------------------------------------------------

TEST_P(SkfDevicePinTest, VerifyPinIsAChallengeThenTheProof) {
    ASSERT_EQ(verify(kUser, kUserPin), OK);
    EXPECT_TRUE(app().userVerified);
    const std::vector<Bytes> apdus = sent();
    ASSERT_EQ(apdus.size(), 2u);
    EXPECT_EQ(apdus[0], kGetChallenge);
    // Seven header bytes, then 0x12 = 18 bytes of data: the application id and one 16-byte block
    // of proof. The PIN itself is never in the command.
    ASSERT_EQ(apdus[1].size(), 7u + 18u);
    EXPECT_EQ(Bytes(apdus[1].begin(), apdus[1].begin() + 9),
              (Bytes{0x80, 0x18, 0x00, 0x01, 0x00, 0x00, 0x12, 0x01, 0x02}));
}

TEST_P(SkfDevicePinTest, PinProofIsTheChallengeUnderThePinKey) {
    const Bytes challenge{9, 8, 7, 6, 5, 4, 3, 2};
    // Two answers are queued: the fixed challenge, and a plain success for the verification,
    // because the card did not draw this challenge itself and could not check the proof against
    // it.
    card().answerNext(skfsim::Answer::ok(challenge));
    card().answerNext(skfsim::Answer::ok());
    ASSERT_EQ(verify(kUser, kUserPin), OK);
    const Bytes command = sent()[1];
    // The proof begins after seven header bytes and the two bytes of the application id.
    const Bytes proof(command.begin() + 9, command.end());
    // Decrypting under the key made from the PIN gives the challenge in the padding of encryptCmd:
    // 08 00, the eight bytes, 0x80 and zeros.
    EXPECT_EQ(skftest::sm4EcbDecrypt(skftest::pinKey(kUserPin), proof),
              (Bytes{8, 0, 9, 8, 7, 6, 5, 4, 3, 2, 0x80, 0, 0, 0, 0, 0}));
}

TEST_P(SkfDevicePinTest, WrongPinsCountDownToLockOutAndTheAdministratorUnblocks) {
    EXPECT_EQ(pinInfo(kUser).retriesLeft, kUserRetries);
    const Bytes wrong = bytesOf("000000");
    EXPECT_EQ(verify(kUser, wrong), DEV_PIN_VERIFY_FAIL);
    // Three tries become two. Asking for the PIN information costs none.
    EXPECT_EQ(pinInfo(kUser).retriesLeft, kUserRetries - 1);
    EXPECT_EQ(verify(kUser, wrong), DEV_PIN_VERIFY_FAIL);
    // The third wrong PIN takes the last try, and the answer to it is already the locked code
    // instead of a plain failure.
    EXPECT_EQ(verify(kUser, wrong), DEV_PIN_LOCKED);
    EXPECT_EQ(pinInfo(kUser).retriesLeft, 0);
    // Blocked: the right PIN no longer helps.
    EXPECT_EQ(verify(kUser, kUserPin), DEV_PIN_LOCKED);

    const Bytes fresh = bytesOf("fresh-pin");
    EXPECT_EQ(unlock(bytesOf("wrong!"), fresh), DEV_PIN_VERIFY_FAIL);
    // A wrong administrator PIN in an unlock costs the administrator a try, while the user PIN
    // stays blocked.
    EXPECT_EQ(app().adminRetriesLeft, app().adminMaxRetries - 1);
    ASSERT_EQ(unlock(kAdminPin, fresh), OK);
    // The successful unlock gave the administrator all tries back, and the user PIN starts again
    // with its full three.
    EXPECT_EQ(app().adminRetriesLeft, app().adminMaxRetries);
    const _COSAPI_SKF_PinInfo info = pinInfo(kUser);
    EXPECT_EQ(info.maxRetries, kUserRetries);
    EXPECT_EQ(info.retriesLeft, kUserRetries);
    EXPECT_EQ(info.defaultPin, 0);
    // Unblocking replaces the PIN and does not revive the old one, which now counts as wrong.
    EXPECT_EQ(verify(kUser, kUserPin), DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(verify(kUser, fresh), OK);
}

TEST_P(SkfDevicePinTest, ChangePin) {
    const Bytes next = bytesOf("654321");
    card().clearReceived();
    ASSERT_EQ(change(kUser, kUserPin, next), OK);
    const std::vector<Bytes> apdus = sent();
    ASSERT_EQ(apdus.size(), 2u);
    EXPECT_EQ(apdus[0], kGetChallenge);
    // Lc 0x26 = 38: two bytes of application id, 32 of cipher for the new PIN and four of MAC.
    ASSERT_EQ(apdus[1].size(), 7u + 38u);
    EXPECT_EQ(Bytes(apdus[1].begin(), apdus[1].begin() + 9),
              (Bytes{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x26, 0x01, 0x02}));
    // The old PIN costs one try here, which is still far enough from blocking for the next line to
    // succeed.
    EXPECT_EQ(verify(kUser, kUserPin), DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(verify(kUser, next), OK);
    // The administrator PIN changes the same way, and a wrong old PIN costs a
    // try as a wrong verification does.
    EXPECT_EQ(change(kAdmin, bytesOf("nope"), next), DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(pinInfo(kAdmin).retriesLeft, app().adminMaxRetries - 1);
    // One wrong attempt does not stand in the way: the right old PIN is still accepted afterwards.
    EXPECT_EQ(change(kAdmin, kAdminPin, next), OK);
    EXPECT_EQ(verify(kAdmin, next), OK);
}

TEST_P(SkfDevicePinTest, NewPinCipherIsTwoBlocksForAnyPinLength) {
    // The shortest and the longest of the accepted lengths tried here, 1 and 16 bytes, must give
    // ciphers of the same size, so that the command does not tell how long the PIN is.
    for (const Bytes& newPin : {Bytes{'7'}, Bytes(16, '7')}) {
        const Bytes challenge{1, 1, 2, 2, 3, 3, 4, 4};
        card().clearReceived();
        // The card's answers are canned, so its PIN does not change and kUserPin is the right old
        // PIN in both rounds.
        card().answerNext(skfsim::Answer::ok(challenge));
        card().answerNext(skfsim::Answer::ok());
        ASSERT_EQ(change(kUser, kUserPin, newPin), OK);
        const Bytes command = sent()[1];
        // Bytes 9 to 40 are the two cipher blocks, between the application id and the MAC.
        const Bytes cipher(command.begin() + 9, command.begin() + 41);
        // A PIN is filled with zeros to 16 bytes before padding. With the prefix 10 00, the byte
        // 0x80 and 13 zeros that makes 2 + 16 + 1 + 13 = 32.
        Bytes block(newPin);
        block.resize(16, 0);
        EXPECT_EQ(skftest::sm4EcbDecrypt(skftest::pinKey(kUserPin), cipher),
                  concat(concat(Bytes{0x10, 0x00}, block), concat(Bytes{0x80}, Bytes(13, 0))));
        // The MAC covers the header whose Lc already counts it.
        const Bytes body(command.begin(), command.end() - 4);
        Bytes withoutMac(body);
        // The helper takes the command as doCmdMAC does, with the Lc of the data alone: 2 + 32 =
        // 34 = 0x22 instead of the 0x26 sent.
        withoutMac[6] = 0x22;
        EXPECT_EQ(Bytes(command.end() - 4, command.end()),
                  skftest::commandMac(skftest::pinKey(kUserPin), challenge, withoutMac));
    }
}

TEST_P(SkfDevicePinTest, APinAndThePinWithTrailingZerosAreOne) {
    // Zero filling makes the PIN and the PIN with a zero behind it the same 16-byte block, so both
    // give the same key.
    EXPECT_EQ(verify(kUser, concat(kUserPin, Bytes{0})), OK);
    // An empty PIN is a block of zeros like any other.
    card().withState([](skfsim::CardState& s) { s.applications[kAppId].userPin.clear(); });
    // A valid pointer with length zero is the empty PIN. The data() of an empty vector may be
    // null, and a null PIN is an argument error.
    EXPECT_EQ(skf().verifyPin(handle(), settings(), kUser, kAppId, kUserPin.data(), 0), OK);
}

TEST_P(SkfDevicePinTest, PinArgumentsRefusedBeforeAnythingIsSent) {
    const Bytes pin17(17, '1');
    _COSAPI_SKF_PinInfo info{};
    // Every row breaks one argument and leaves the others valid, so each refusal has a single
    // cause. A null PIN is refused even with length zero, which sets it apart from an empty one.
    const struct {
        const char* what;
        std::function<uint32_t()> call;
    } cases[] = {
        {"verify, type 2", [&] { return verify(2, kUserPin); }},
        {"verify, no PIN", [&] { return skf().verifyPin(handle(), settings(), kUser, kAppId, nullptr, 4); }},
        {"verify, 17 bytes", [&] { return verify(kUser, pin17); }},
        {"info, type 2", [&] { return skf().getPinInfo(handle(), settings(), 2, kAppId, &info); }},
        {"info, no record", [&] { return skf().getPinInfo(handle(), settings(), kUser, kAppId, nullptr); }},
        {"change, type 2", [&] { return change(2, kUserPin, kUserPin); }},
        {"change, old of 17 bytes", [&] { return change(kUser, pin17, kUserPin); }},
        {"change, new of 17 bytes", [&] { return change(kUser, kUserPin, pin17); }},
        {"change, no old PIN",
         [&] { return skf().changePin(handle(), settings(), kUser, kAppId, nullptr, 0, kUserPin.data(), 6); }},
        {"change, no new PIN",
         [&] { return skf().changePin(handle(), settings(), kUser, kAppId, kUserPin.data(), 6, nullptr, 0); }},
        {"unlock, admin of 17 bytes", [&] { return unlock(pin17, kUserPin); }},
        {"unlock, new of 17 bytes", [&] { return unlock(kAdminPin, pin17); }},
        {"unlock, no admin PIN",
         [&] { return skf().unlockPin(handle(), settings(), kAppId, nullptr, 0, kUserPin.data(), 6); }},
        {"unlock, no new PIN",
         [&] { return skf().unlockPin(handle(), settings(), kAppId, kAdminPin.data(), 6, nullptr, 0); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), ARGUMENTBAD) << c.what;
        EXPECT_TRUE(sent().empty()) << c.what;
    }
    // Since nothing was sent, no try was used up either.
    EXPECT_EQ(app().userRetriesLeft, kUserRetries);
}

TEST_P(SkfDevicePinTest, AFailedChallengeStopsTheProtectedCommand) {
    // The explicit std::function gives the three lambdas one common type, which the list in a
    // range-based for needs.
    for (auto call : {std::function<uint32_t()>([&] { return change(kUser, kUserPin, bytesOf("1")); }),
                      std::function<uint32_t()>([&] { return unlock(kAdminPin, bytesOf("1")); }),
                      std::function<uint32_t()>([&] { return verify(kUser, kUserPin); })}) {
        card().clearReceived();
        // The failure hits the first command of the call, the challenge request, and its mapped
        // code must come back unchanged.
        card().failNext(0x6A86);
        EXPECT_EQ(call(), DEV_P1P2_INVALID);
        EXPECT_EQ(sent().size(), 1u);
        card().clearReceived();
        card().answerNext(skfsim::Answer::ok(Bytes(7, 1)));
        EXPECT_EQ(call(), RECEIVE_DATA_INVALID);
        // A challenge of seven bytes arrives with a good status, yet it must stop the call before
        // the PIN command just the same.
        EXPECT_EQ(sent().size(), 1u);
    }
    EXPECT_EQ(app().userPin, kUserPin);
}

TEST_P(SkfDevicePinTest, PinInformationIsTheThreeReplyBytes) {
    // Largest number of tries, tries left and default flag, one byte each, in this order.
    card().answerNext(skfsim::Answer::ok(Bytes{0x05, 0x03, 0x01}));
    _COSAPI_SKF_PinInfo info{};
    ASSERT_EQ(skf().getPinInfo(handle(), settings(), kAdmin, kAppId, &info), OK);
    EXPECT_EQ(info.maxRetries, 0x05);
    EXPECT_EQ(info.retriesLeft, 0x03);
    EXPECT_EQ(info.defaultPin, 0x01);
    // The size must be exactly three: a longer reply is refused as well, unlike the device
    // information, where extra bytes are ignored. The record keeps the values read before.
    for (const Bytes& reply : {Bytes{1, 2}, Bytes{1, 2, 3, 4}}) {
        card().answerNext(skfsim::Answer::ok(reply));
        EXPECT_EQ(skf().getPinInfo(handle(), settings(), kAdmin, kAppId, &info), RECEIVE_DATA_INVALID);
        EXPECT_EQ(info.maxRetries, 0x05);
        EXPECT_EQ(info.retriesLeft, 0x03);
    }
    // The key reports the default flag of a PIN not yet changed.
    EXPECT_EQ(pinInfo(kUser).defaultPin, 1);
}

TEST_P(SkfDevicePinTest, ClearingTheSecurityState) {
    ASSERT_EQ(verify(kUser, kUserPin), OK);
    // Both PINs are verified first, so that the single clear can be seen to take both states back.
    ASSERT_EQ(verify(kAdmin, kAdminPin), OK);
    ASSERT_EQ(skf().clearSecureState(handle(), settings(), kAppId), OK);
    EXPECT_FALSE(app().userVerified);
    EXPECT_FALSE(app().adminVerified);
    // The id belongs to no application on the card.
    EXPECT_EQ(skf().clearSecureState(handle(), settings(), 0x0999), DEV_DATA_NOT_FOUND);
}

TEST(SkfDevicePinNoTransport, EveryKeyOperationAnswersBaseApiInvalid) {
    SKFAPI_SKFUKey skf(nullptr);
    uint8_t buffer[16];
    uint64_t length = sizeof buffer;
    _COSAPI_SKF_DevInfo info{};
    _COSAPI_SKF_PinInfo pin{};
    // Most of these arguments are bad as well, such as a null buffer, PIN type 9 or a label length
    // of 99. The answer is BASEAPI_INVALID even so, which means the missing transport is noticed
    // before any argument is checked.
    const uint32_t codes[] = {
        skf.setLabel(nullptr, nullptr, nullptr, 99),
        skf.getDevInfo(nullptr, nullptr, &info),
        skf.devAuth(nullptr, nullptr, 0, nullptr, 0),
        skf.changeDevAuthKey(nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
        skf.changeDevAuthKey_Plain(nullptr, nullptr, nullptr, 0),
        skf.genRandom(nullptr, nullptr, nullptr, 8),
        skf.verifyPin(nullptr, nullptr, 9, 0, nullptr, 0),
        skf.changePin(nullptr, nullptr, 9, 0, nullptr, 0, nullptr, 0),
        skf.unlockPin(nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
        skf.getPinInfo(nullptr, nullptr, 9, 0, &pin),
        skf.clearSecureState(nullptr, nullptr, 0),
        skf.doCmdMAC(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, buffer, &length),
    };
    // The index printed on a failure is the position of the call in the list above.
    for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(codes[i], BASEAPI_INVALID) << i;
}

// ---- one operation through each of the five bindings ----------------------------

class SkfPinsOverEveryBinding : public skftest::SkfKeyTest {};

// The base class here is the plain key fixture, so only the test below runs over all the bindings
// in the list, and it has to set up its own application.
INSTANTIATE_TEST_SUITE_P(Bindings, SkfPinsOverEveryBinding, ::testing::ValuesIn(skftest::kFiveBindings),
                         skftest::KindName);

// A PIN change: the challenge, the new PIN under the old PIN's key and the
// MAC the card checks, the same APDU bytes on every transport.
TEST_P(SkfPinsOverEveryBinding, ChangeThenVerifyThePin) {
    // Only the user PIN is set; the administrator PIN and the counters keep the defaults of the
    // simulated application.
    card().withState([](skfsim::CardState& s) {
        skfsim::SkfApplication app;
        app.id = kAppId;
        app.userPin = kUserPin;
        app.open = true;
        s.applications[kAppId] = app;
    });
    card().clearReceived();
    const Bytes next = bytesOf("4711");
    ASSERT_EQ(skf().changePin(handle(), settings(), kUser, kAppId, kUserPin.data(), kUserPin.size(), next.data(),
                              next.size()),
              OK);
    // The list is copied before the later calls add their own commands to the card's record.
    const std::vector<Bytes> apdus = card().received();
    ASSERT_EQ(apdus.size(), 2u);
    EXPECT_EQ(apdus[0], kGetChallenge);
    EXPECT_EQ(Bytes(apdus[1].begin(), apdus[1].begin() + 9),
              (Bytes{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x26, 0x01, 0x02}));
    // The card has decrypted and stored the new PIN, so a verification with it must succeed over
    // the same transport.
    EXPECT_EQ(skf().verifyPin(handle(), settings(), kUser, kAppId, next.data(), next.size()), OK);
    _COSAPI_SKF_PinInfo info{};
    ASSERT_EQ(skf().getPinInfo(handle(), settings(), kUser, kAppId, &info), OK);
    // A changed PIN is no longer reported as the default one.
    EXPECT_EQ(info.defaultPin, 0);
}

}  // namespace
