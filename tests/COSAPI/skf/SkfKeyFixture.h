// An SKF key connected through the library interface, on any of its
// transports, with the one simulated card (skfsim::SkfCard) behind it:
//   - UKey: vendor-class USB, APDUs in "TRVX" C0 frames (COS type 169);
//   - UartUKey: the key behind a cascade module, APDUs in module frames in
//     "TRVX" cascade chunks (COS type 193);
//   - Hid, HidMos: HID reports of filter byte D0 (COS type 9, whose exchange
//     never reads the trailing report, and 140, which reads it);
//   - Serial: module frames on an emulated serial port, plain or under a
//     session key (COS type 195);
//   - SafeFrame: SAFE frames on the message channel (COS type 188).
// A test takes the connected device's SKFAPI (from its COSInstance) and the
// card behind it:
//
//   class MyTest : public skftest::SkfKeyTest {};   // TEST_P over kinds
//   INSTANTIATE_TEST_SUITE_P(Bindings, MyTest, ::testing::ValuesIn(skftest::kFiveBindings),
//                            skftest::KindName);
//   TEST_P(MyTest, ...) { skf().genRandom(handle(), settings(), ...); card().received(); }
//
// or a plain TEST with `skftest::SkfKey key(skftest::Kind::Hid); ASSERT_EQ(key.connectResult(), OK);`.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/SKFAPI/SKFAPI.h"
#include "COSAPI.h"
#include "COSAPI/hid/HidRig.h"
#include "COSInstance.h"
#include "safekey/SafeKey.h"
#include "sim/hid/HidReportDevice.h"
#include "sim/module/tty/TtyModule.h"
#include "sim/skf/SkfCard.h"
#include "sim/skf/SkfFrameCarrier.h"
#include "sim/skf/SkfUsbKey.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"

namespace skftest {

using Bytes = std::vector<uint8_t>;

enum class Kind { UKey, UartUKey, Hid, HidMos, Serial, SafeFrame };

// One key of each of the five bindings.
inline constexpr Kind kFiveBindings[] = {Kind::UKey, Kind::UartUKey, Kind::Hid, Kind::Serial, Kind::SafeFrame};
// Every transport the fixture plays, both HID cores included.
inline constexpr Kind kEveryKind[] = {Kind::UKey, Kind::UartUKey, Kind::Hid,
                                      Kind::HidMos, Kind::Serial, Kind::SafeFrame};

inline const char* NameOf(Kind kind) {
    switch (kind) {
        case Kind::UKey: return "UKey";
        case Kind::UartUKey: return "UartUKey";
        case Kind::Hid: return "Hid";
        case Kind::HidMos: return "HidMos";
        case Kind::Serial: return "Serial";
        case Kind::SafeFrame: return "SafeFrame";
    }
    return "?";
}

inline std::string KindName(const ::testing::TestParamInfo<Kind>& info) { return NameOf(info.param); }

inline _COSAPI_COSTYPE CosTypeOf(Kind kind) {
    switch (kind) {
        case Kind::UKey: return 169;
        case Kind::UartUKey: return 193;
        case Kind::Hid: return 9;
        case Kind::HidMos: return 140;
        case Kind::Serial: return 195;
        case Kind::SafeFrame: return 188;
    }
    return 0;
}

class SkfKey {
public:
    static constexpr uint16_t kVendor = 0x7e4b;
    static constexpr uint16_t kUKeyProduct = 0x100b;      // device type 105
    static constexpr uint16_t kUartUKeyProduct = 0x100d;  // device type 115
    static constexpr uint16_t kHidProduct = 0x0009;       // device type 21
    static constexpr uint64_t kReportBytes = 64;
    static constexpr uint8_t kHidChannel = 0xD0;
    // Limit of each transfer; the card answers at once.
    static constexpr uint64_t kTimeoutMs = 3000;

    explicit SkfKey(Kind kind) : m_kind(kind) {
        m_settings.serialSettings = {57600, 0, 3, 0, 0};
        m_settings.timeoutValid = 1;
        m_settings.timeout = kTimeoutMs;
        m_name = plug();
        if (m_name.empty()) return;
        _COSAPI_ENUM_ELEMENT element{};
        if (m_usb) {
            if (!hidtest::Listed(m_name, CosTypeOf(kind), &element)) return;
        } else {
            element.cosType = CosTypeOf(kind);
            std::strncpy(element.devName, m_name.c_str(), sizeof(element.devName) - 1);
        }
        m_connect = COSAPI_Connect(&element, &m_settings, &m_ctx);
    }

    ~SkfKey() {
        if (m_ctx != nullptr) COSAPI_DisConnect(m_ctx, &m_settings);
        m_hid.reset();
        m_usbKey.reset();
        m_line.reset();
        m_tty.reset();
        m_safe.reset();
        m_usb.reset();
    }

    SkfKey(const SkfKey&) = delete;
    SkfKey& operator=(const SkfKey&) = delete;

    // OK once the device is connected.
    uint32_t connectResult() const { return m_connect; }
    Kind kind() const { return m_kind; }

    SKFAPI& skf() const { return *m_ctx->instance->skfAPI(); }
    COSInstance& instance() const { return *m_ctx->instance; }
    _COSAPIContext* ctx() const { return m_ctx; }
    void* handle() const { return m_ctx->handle; }
    const _cosDeviceContext* settings() const { return &m_settings; }
    skfsim::SkfCard& card() { return m_card; }
    // The device name the key was connected by.
    const std::string& deviceName() const { return m_name; }
    // The SAFE-frame key's side of the message channel (null for the others).
    simsafekey::SafeKey* safeFrameKey() { return m_safe.get(); }

    // The serial key: from now on both sides encrypt every frame with
    // SM4-CBC under key and iv (16 bytes each).
    void useSessionKey(const Bytes& key, const Bytes& iv) {
        ASSERT_EQ(m_kind, Kind::Serial);
        m_carrier->setSessionKey(key, iv);
        BaseAPIEx* exchange = instance().baseAPI();
        ASSERT_TRUE(exchange->m_cryptParam.allocateBuffers());
        ASSERT_TRUE(exchange->m_cryptParam.setKey(key.data(), key.size()));
        ASSERT_TRUE(exchange->m_cryptParam.setIv(iv.data(), iv.size()));
        exchange->m_activeCryptParam = &exchange->m_cryptParam;
    }
    // Frames the serial key opened under the session key.
    size_t encryptedFrames() const { return m_carrier ? m_carrier->encryptedFrames() : 0; }

    // The raw command's bytes for one APDU: the serial line and the cascade
    // module take a module frame, the others the APDU itself.
    Bytes rawRequest(const Bytes& apdu) const {
        return carriesModuleFrames() ? skfsim::SkfFrameCarrier::frame(apdu) : apdu;
    }
    // The card's answer (data, SW1 SW2) in a raw reply.
    std::optional<Bytes> rawAnswer(const Bytes& reply) const {
        if (!carriesModuleFrames()) return reply;
        return skfsim::SkfFrameCarrier::payloadOf(reply);
    }

private:
    bool carriesModuleFrames() const { return m_kind == Kind::Serial || m_kind == Kind::UartUKey; }

    // Plugs the key in; its device name, empty when that failed. Each key is
    // on a bus or port of its own: nothing an earlier case left owed on its
    // path is waited for or dropped before its first command.
    std::string plug() {
        auto toCard = [this](const Bytes& apdu) { return m_card.handle(apdu); };
        switch (m_kind) {
            case Kind::UKey:
            case Kind::UartUKey: {
                m_usb = std::make_unique<usbsim::Testbed>();
                if (!m_usb->InMockEnvironment()) return {};
                const bool cascade = m_kind == Kind::UartUKey;
                m_usbKey = std::make_unique<skfsim::SkfUsbKey>(*m_usb, m_card, cascade, kVendor,
                                                               cascade ? kUartUKeyProduct : kUKeyProduct,
                                                               usbsim::FreshBus());
                return m_usbKey->pathName();
            }
            case Kind::Hid:
            case Kind::HidMos: {
                m_usb = std::make_unique<usbsim::Testbed>();
                if (!m_usb->InMockEnvironment()) return {};
                hidsim::TrainFormat format;
                format.channel = kHidChannel;
                format.trailingReport = m_kind == Kind::HidMos;
                m_hid = std::make_unique<hidsim::HidReportDevice>(
                    *m_usb, usbsim::DeviceDescription::HidInterrupt(kVendor, kHidProduct, usbsim::FreshBus(), 2, kReportBytes),
                    format,
                    [toCard](const Bytes& apdu) { return std::optional<Bytes>(toCard(apdu)); });
                return m_hid->pathName();
            }
            case Kind::Serial: {
                m_tty = std::make_unique<simtty::TtyTestbed>();
                if (!simtty::TtyTestbed::inMockEnvironment()) return {};
                simtty::TtyPort* port = m_tty->addUsbSerialPort(simtty::FreshUsbPortName());
                if (port == nullptr) return {};
                m_carrier = std::make_unique<skfsim::SkfFrameCarrier>(m_card);
                m_line = std::make_unique<modulesim::TtyModule>(
                    *port, [this](const Bytes& frame) { return m_carrier->answer(frame); });
                return m_line->devNode();
            }
            case Kind::SafeFrame:
                m_safe = std::make_unique<simsafekey::SafeKey>();
                m_safe->setApduHandler(toCard);
                return m_safe->path();
        }
        return {};
    }

    const Kind m_kind;
    skfsim::SkfCard m_card;
    std::string m_name;
    _cosDeviceContext m_settings{};
    std::unique_ptr<usbsim::Testbed> m_usb;
    std::unique_ptr<skfsim::SkfUsbKey> m_usbKey;
    std::unique_ptr<hidsim::HidReportDevice> m_hid;
    std::unique_ptr<simtty::TtyTestbed> m_tty;
    std::unique_ptr<skfsim::SkfFrameCarrier> m_carrier;
    std::unique_ptr<modulesim::TtyModule> m_line;
    std::unique_ptr<simsafekey::SafeKey> m_safe;
    _COSAPIContext* m_ctx = nullptr;
    uint32_t m_connect = NOT_SUPPORTED;
};

// A test over binding kinds: the key of the parameter's kind, connected.
class SkfKeyTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        m_key = std::make_unique<SkfKey>(GetParam());
        ASSERT_EQ(m_key->connectResult(), OK) << NameOf(GetParam());
    }
    void TearDown() override { m_key.reset(); }

    SkfKey& key() { return *m_key; }
    SKFAPI& skf() { return m_key->skf(); }
    void* handle() { return m_key->handle(); }
    const _cosDeviceContext* settings() { return m_key->settings(); }
    skfsim::SkfCard& card() { return m_key->card(); }

private:
    std::unique_ptr<SkfKey> m_key;
};

}  // namespace skftest
