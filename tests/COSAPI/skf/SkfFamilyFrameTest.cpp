// What every operation of the SKF family shares: the helper checks and the
// block and key lengths, the raw command's output rules, and the order of
// the first checks (transport, private block, arguments) in all five
// bindings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>

#include "APIs/DevAPI/keys/DevAPI_SKFUKey.h"
#include "APIs/SKFAPI/SKFAPI_6375Dramek.h"
#include "APIs/SKFAPI/SKFAPI_SKFKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFSerial.h"
#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFUartUKey.h"
#include "COSAPI/skf/SkfKeyFixture.h"

namespace {
// Set: the next allocation that may fail (new (std::nothrow)) on this thread
// fails, as when memory runs out while a family object is made.
thread_local bool t_failNextNothrowNew = false;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (t_failNextNothrowNew) {
        t_failNextNothrowNew = false;
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using skftest::Bytes;
using skftest::Kind;

TEST(SkfFamilyHelpers, ChecksAndLengthsAsOneTable) {
    enum Helper { Sign, Pin, Padding, Hash, Block, KeyLen };
    struct Case {
        Helper helper;
        uint32_t value;
        uint32_t rc;
        uint64_t length;  // what a length helper stores (when rc is OK)
    };
    std::vector<Case> cases = {
        {Sign, 1, OK, 0},      {Sign, 2, OK, 0},       {Sign, 0, ARGUMENTBAD, 0}, {Sign, 3, ARGUMENTBAD, 0},
        {Pin, 0, OK, 0},       {Pin, 1, OK, 0},        {Pin, 2, ARGUMENTBAD, 0},  {Padding, 0, OK, 0},
        {Padding, 1, OK, 0},   {Padding, 2, ARGUMENTBAD, 0},
        {Hash, 1, OK, 0},      {Hash, 2, OK, 0},       {Hash, 4, OK, 0},          {Hash, 3, ARGUMENTBAD, 0},
        {Hash, 0, ARGUMENTBAD, 0}, {Hash, 0x401, ARGUMENTBAD, 0},
        // Digest lengths of SM3, SHA-1 and SHA-256; hashes have no key length.
        {Block, 1, OK, 32},    {Block, 2, OK, 20},     {Block, 4, OK, 32},        {Block, 3, ARGUMENTBAD, 0},
        {KeyLen, 1, ARGUMENTBAD, 0}, {KeyLen, 2, ARGUMENTBAD, 0}, {KeyLen, 4, ARGUMENTBAD, 0},
        // Neither a family with another mode, nor a mode alone, nor two modes.
        {Block, 0x403, ARGUMENTBAD, 0}, {Block, 0x400, ARGUMENTBAD, 0}, {Block, 0x800 | 0x01, ARGUMENTBAD, 0},
        {Block, 0x08, ARGUMENTBAD, 0},  {KeyLen, 0x403, ARGUMENTBAD, 0}, {KeyLen, 0x120, ARGUMENTBAD, 0},
    };
    // The fifteen symmetric identifiers: a 16-byte block and a 16-byte key.
    for (uint32_t family : {0x100u, 0x200u, 0x400u}) {
        for (uint32_t mode : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u}) {
            cases.push_back({Block, family | mode, OK, 16});
            cases.push_back({KeyLen, family | mode, OK, 16});
        }
    }
    BaseAPIEx_WBFKey exchange;
    SKFAPI_SKFUKey skf(&exchange);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.helper << " " << std::hex << c.value);
        uint64_t length = 0xAAAA;
        switch (c.helper) {
            case Sign: EXPECT_EQ(skf.checkSignType(static_cast<uint8_t>(c.value)), c.rc); break;
            case Pin: EXPECT_EQ(skf.checkPinType(static_cast<uint8_t>(c.value)), c.rc); break;
            case Padding: EXPECT_EQ(skf.checkPaddingType(static_cast<uint8_t>(c.value)), c.rc); break;
            case Hash: EXPECT_EQ(skf.checkHashAlg(c.value), c.rc); break;
            case Block:
                EXPECT_EQ(skf.getAlgBlockLen(c.value, &length), c.rc);
                EXPECT_EQ(length, c.rc == OK ? c.length : 0xAAAA);
                EXPECT_EQ(skf.getAlgBlockLen(c.value, nullptr), ARGUMENTBAD);
                break;
            case KeyLen:
                EXPECT_EQ(skf.getAlgKeyLen(c.value, &length), c.rc);
                EXPECT_EQ(length, c.rc == OK ? c.length : 0xAAAA);
                EXPECT_EQ(skf.getAlgKeyLen(c.value, nullptr), ARGUMENTBAD);
                break;
        }
    }
}

// The raw command's output rules: the exchange always runs, a null buffer
// takes the length, a short one is BUFFER_TOO_SMALL with the length kept;
// a missing length or request is refused before any traffic.
TEST(SkfFamilyRawCommand, OutputBufferRules) {
    skftest::SkfKey key(Kind::UKey);
    ASSERT_EQ(key.connectResult(), OK);
    const Bytes apdu{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes answer{1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00};
    constexpr uint64_t kWhole = 10;
    struct Case {
        const char* what;
        bool buffer;
        uint64_t room;
        uint32_t rc;
        uint64_t length;
        bool copied;
    };
    const Case cases[] = {
        {"null buffer", false, 0, OK, kWhole, false},
        {"one byte short", true, kWhole - 1, BUFFER_TOO_SMALL, kWhole - 1, false},
        {"exact", true, kWhole, OK, kWhole, true},
        {"larger", true, kWhole + 6, OK, kWhole, true},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        key.card().answerNext(skfsim::Answer::ok({1, 2, 3, 4, 5, 6, 7, 8}));
        Bytes out(kWhole + 6, 0xCC);
        uint64_t length = c.room;
        EXPECT_EQ(key.skf().sendCommand(key.handle(), key.settings(), apdu.data(), apdu.size(),
                                        c.buffer ? out.data() : nullptr, &length),
                  c.rc);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(key.card().received().size(), ++sent);
        const Bytes expected = c.copied ? answer : Bytes{};
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.copied ? kWhole : 0)), expected);
        EXPECT_EQ(out[kWhole], 0xCC);
    }
    Bytes out(16);
    EXPECT_EQ(key.skf().sendCommand(key.handle(), key.settings(), apdu.data(), apdu.size(), out.data(), nullptr),
              ARGUMENTBAD);
    uint64_t length = out.size();
    EXPECT_EQ(key.skf().sendCommand(key.handle(), key.settings(), nullptr, 4, out.data(), &length), ARGUMENTBAD);
    EXPECT_EQ(key.card().received().size(), sent);
}

// Transport first, then the private block, then the arguments: in all five
// bindings, whatever else is wrong.
TEST(SkfFamilyChecks, TransportThenPrivateBlockThenArguments) {
    BaseAPIEx_WBFKey usb;
    BaseAPIEx_HIDKey hid;
    BaseAPIEx_SerialFPModule serial;
    BaseAPIEx_6375Dramek safe;
    using Make = std::function<std::unique_ptr<SKFAPI>(bool withTransport)>;
    const Make bindings[] = {
        [&](bool t) { return std::make_unique<SKFAPI_SKFUKey>(t ? &usb : nullptr); },
        [&](bool t) { return std::make_unique<SKFAPI_SKFUartUKey>(t ? &usb : nullptr); },
        [&](bool t) { return std::make_unique<SKFAPI_SKFKey>(t ? &hid : nullptr); },
        [&](bool t) { return std::make_unique<SKFAPI_SKFSerial>(t ? &serial : nullptr); },
        [&](bool t) { return std::make_unique<SKFAPI_6375Dramek>(t ? &safe : nullptr); },
    };
    struct Case {
        bool transport;
        bool privateBlock;
        uint32_t rc;
    };
    const Case cases[] = {
        {false, true, BASEAPI_INVALID},
        {false, false, BASEAPI_INVALID},
        {true, false, API_PRIVATE_INVALID},
        {true, true, ARGUMENTBAD},
    };
    for (size_t b = 0; b < std::size(bindings); ++b) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "binding " << b << " transport " << c.transport << " private "
                                            << c.privateBlock);
            t_failNextNothrowNew = !c.privateBlock;
            std::unique_ptr<SKFAPI> skf = bindings[b](c.transport);
            t_failNextNothrowNew = false;
            // Nothing to send and nowhere to put the length.
            EXPECT_EQ(skf->sendCommand(nullptr, nullptr, nullptr, 0, nullptr, nullptr), c.rc);
        }
    }
}

// The keys' device management: no exchange, then no private block, for the
// device information; the raw command tests its exchange and arguments alone.
TEST(SkfFamilyChecks, DeviceManagementChecksInOrder) {
    BaseAPIEx_WBFKey usb;
    _COSAPI_DevInfo info{};
    DevAPI_SKFUKey noExchange(nullptr);
    EXPECT_EQ(noExchange.getDeviceInfo(nullptr, nullptr, 0x20, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(noExchange.initdevice(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    t_failNextNothrowNew = true;
    DevAPI_SKFUKey noPrivate(&usb);
    t_failNextNothrowNew = false;
    EXPECT_EQ(noPrivate.getDeviceInfo(nullptr, nullptr, 0x20, nullptr), API_PRIVATE_INVALID);
    uint8_t in = 0;
    size_t length = 0;
    EXPECT_EQ(noPrivate.sendCommand(nullptr, nullptr, &in, 1, nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(noPrivate.sendCommand(nullptr, nullptr, nullptr, 1, nullptr, &length), BASEAPI_INVALID);
    DevAPI_SKFUKey whole(&usb);
    EXPECT_EQ(whole.getDeviceInfo(nullptr, nullptr, 0x8, nullptr), ARGUMENTBAD);
    EXPECT_EQ(whole.getDeviceInfo(nullptr, nullptr, 0x20, &info), NOT_SUPPORTED);
    EXPECT_EQ(whole.getSupportedDevInfo(nullptr), ARGUMENTBAD);
}

}  // namespace
