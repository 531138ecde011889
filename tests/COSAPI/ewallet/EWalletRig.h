// The HID e-wallet (COS type 0) connected through the library interface on
// the real HID transport, against the simulated wallet: the fixture the
// wallet's tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDEWallet.h"
#include "COSAPI.h"
#include "COSAPI/hid/HidRig.h"
#include "COSInstance.h"
#include "sim/ewallet/EWallet.h"
#include "sim/usb/FreshBus.h"

class EWalletRig : public ::testing::Test {
protected:
    static constexpr _COSAPI_COSTYPE kWalletCosType = 0;
    static constexpr uint16_t kEnterpriseProduct = 0x0102;

    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        hidsim::TrainFormat format;
        format.anyChannel = true;
        // On a bus of the case's own: an answer an earlier case left owed
        // (a wrong-channel answer marks one) is not waited for here.
        device = std::make_unique<hidsim::HidReportDevice>(
            testbed, usbsim::DeviceDescription::HidInterrupt(0x7e4b, kEnterpriseProduct, usbsim::FreshBus(), 2, 64),
            format,
            hidsim::HidReportDevice::ChannelJudge{[this](uint8_t channel, const ewalletsim::Bytes& command) {
                noteArrival();
                return wallet.handle(channel, command);
            }});
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(hidtest::Listed(device->pathName(), kWalletCosType, &element));
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
        exchange = dynamic_cast<BaseAPIEx_HIDEWallet*>(ctx->instance->baseAPI());
        ASSERT_NE(exchange, nullptr);
    }
    void TearDown() override {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }

    // When each command reached the wallet whole, and the host's IN
    // transfers until then.
    struct Arrival {
        std::chrono::steady_clock::time_point at;
        usbsim::DeviceCounters counters;
    };
    std::vector<Arrival> Arrivals() const {
        std::lock_guard<std::mutex> lock(arrivalsMutex);
        return arrivals;
    }

    usbsim::Testbed testbed;
    ewalletsim::EWallet wallet;
    std::unique_ptr<hidsim::HidReportDevice> device;
    _cosDeviceContext settings{};
    _COSAPIContext* ctx = nullptr;
    BaseAPIEx_HIDEWallet* exchange = nullptr;

private:
    // On the emulation thread, while the device is not locked.
    void noteArrival() {
        const Arrival arrival{std::chrono::steady_clock::now(), device->device().Counters()};
        std::lock_guard<std::mutex> lock(arrivalsMutex);
        arrivals.push_back(arrival);
    }

    mutable std::mutex arrivalsMutex;
    std::vector<Arrival> arrivals;
};
