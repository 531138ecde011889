// The HID multi-card reader (COS type 21) through the library interface, on
// the real HID transport and report trains, against the simulated reader
// with cards in its slots: device information, and the reader family
// powering and addressing slots and passing APDUs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "APIs/DevAPI/readers/DevAPI_HIDMultiCard.h"
#include "COSAPI.h"
#include "COSAPI/hid/HidRig.h"
#include "COSInstance.h"
#include "Protocols/RecvParser_SKF.h"
#include "sim/card/SimCard.h"
#include "sim/reader/MultiCardReader.h"
#include "sim/usb/FreshBus.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr _COSAPI_COSTYPE kMultiCard = 21;

class HidMultiCard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        // On a bus of the case's own: nothing an earlier case left owed on
        // the reader's path is waited for here.
        reader = std::make_unique<readersim::MultiCardReader>(testbed, usbsim::FreshBus(), 2, 4);
        reader->insertCard(0, first);
        reader->insertCard(1, second);
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(hidtest::Listed(reader->hid().pathName(), kMultiCard, &element));
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
        readerAPI = ctx->instance->readerAPI();
        ASSERT_NE(readerAPI, nullptr);
    }
    void TearDown() override {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }
    Bytes LastFrame() const { return reader->frames().back(); }

    usbsim::Testbed testbed;
    std::shared_ptr<cardsim::SimCard> first = std::make_shared<cardsim::SimCard>();
    std::shared_ptr<cardsim::SimCard> second =
        std::make_shared<cardsim::SimCard>(cardsim::CardConfig{{0x3B, 0x02, 0x14, 0x50}});
    std::unique_ptr<readersim::MultiCardReader> reader;
    _cosDeviceContext settings{};
    _COSAPIContext* ctx = nullptr;
    ReaderAPI* readerAPI = nullptr;
};

TEST_F(HidMultiCard, DeviceInformationIsAStateWordOfZero) {
    _COSAPI_DevInfo info{};
    info.stateWord = 0xFFFFFFFF;
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoStateWord, &info), OK);
    EXPECT_EQ(info.stateWord, 0u);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoSerialNumber, &info), NOT_SUPPORTED);
    EXPECT_TRUE(reader->frames().empty());
    auto* devAPI = static_cast<DevAPI_HIDMultiCard*>(ctx->instance->devAPI());
    ASSERT_NE(devAPI->m_feature, nullptr);
    const uint8_t version[4] = {};
    EXPECT_EQ(devAPI->m_feature->setFeatures(version, 4, nullptr, 0), OK);
    size_t length = 0;
    EXPECT_EQ(devAPI->sendCommand(ctx->handle, &settings, version, 4, nullptr, &length), NOT_SUPPORTED);
}

TEST_F(HidMultiCard, PowersEachSlotOnWithItsCardsAtr) {
    Bytes atr(64);
    size_t length = atr.size();
    ASSERT_EQ(readerAPI->powerOn(ctx->handle, &settings, 1, atr.data(), &length), OK);
    EXPECT_EQ(LastFrame(), (Bytes{0x80, 0x20, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Bytes(atr.begin(), atr.begin() + static_cast<long>(length)), second->atr());
    EXPECT_TRUE(reader->powered(1));

    // A slot number is sent as its low byte: 0x100 is slot 0.
    length = atr.size();
    ASSERT_EQ(readerAPI->powerOn(ctx->handle, &settings, 0x100, atr.data(), &length), OK);
    EXPECT_EQ(LastFrame(), (Bytes{0x80, 0x20, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(atr.begin(), atr.begin() + static_cast<long>(length)), first->atr());

    // A null buffer asks for the length; a short one keeps its capacity.
    length = 0;
    ASSERT_EQ(readerAPI->powerOn(ctx->handle, &settings, 0x101, nullptr, &length), OK);
    EXPECT_EQ(LastFrame(), (Bytes{0x80, 0x20, 0x01, 0x00, 0x00}));
    EXPECT_EQ(length, second->atr().size());
    length = second->atr().size() - 1;
    EXPECT_EQ(readerAPI->powerOn(ctx->handle, &settings, 1, atr.data(), &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, second->atr().size() - 1);
    EXPECT_EQ(readerAPI->powerOn(ctx->handle, &settings, 1, atr.data(), nullptr), ARGUMENTBAD);
}

TEST_F(HidMultiCard, PassesApdusToTheAddressedSlot) {
    Bytes atr(64);
    size_t length = atr.size();
    ASSERT_EQ(readerAPI->powerOn(ctx->handle, &settings, 1, atr.data(), &length), OK);
    const Bytes select{0x00, 0xA4, 0x04, 0x00, 0x00};
    Bytes response(64);
    length = response.size();
    // The card's status word is judged, not returned: its 61 06 maps to a code.
    EXPECT_EQ(readerAPI->sendAPDU(ctx->handle, &settings, 1, select.data(), select.size(), response.data(), &length),
              RecvParser_SKF::receiveData2COSRet(0x6106));
    EXPECT_EQ(LastFrame(), (Bytes{0x80, 0x22, 0x01, 0x00, 0x05, 0x00, 0xA4, 0x04, 0x00, 0x00}));
    EXPECT_EQ(second->received().back(), select);
    EXPECT_TRUE(first->received().empty());

    const Bytes read{0x00, 0xB0, 0x00, 0x00, 0x10};
    length = response.size();
    ASSERT_EQ(readerAPI->sendAPDU(ctx->handle, &settings, 1, read.data(), read.size(), response.data(), &length), OK);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + static_cast<long>(length)), Bytes(16, 0xA5));

    // A slot whose card is not powered answers with the reader's status word.
    length = response.size();
    EXPECT_EQ(readerAPI->sendAPDU(ctx->handle, &settings, 0, read.data(), read.size(), response.data(), &length),
              RecvParser_SKF::receiveData2COSRet(readersim::kSwNotPowered));
    EXPECT_EQ(length, response.size());

    ASSERT_EQ(readerAPI->powerOff(ctx->handle, &settings, 1), OK);
    EXPECT_EQ(LastFrame(), (Bytes{0x80, 0x24, 0x01, 0x00, 0x00}));
    EXPECT_FALSE(reader->powered(1));
    // A slot without a card: the status word's code.
    EXPECT_EQ(readerAPI->powerOff(ctx->handle, &settings, 3), RecvParser_SKF::receiveData2COSRet(readersim::kSwNoCard));
}

TEST_F(HidMultiCard, RefusesBadApdusBeforeSending) {
    Bytes response(300);
    size_t length = response.size();
    const Bytes big(256, 0x00);
    EXPECT_EQ(readerAPI->sendAPDU(ctx->handle, &settings, 0, big.data(), 0, response.data(), &length), ARGUMENTBAD);
    EXPECT_EQ(readerAPI->sendAPDU(ctx->handle, &settings, 0, nullptr, 5, response.data(), &length), ARGUMENTBAD);
    EXPECT_EQ(readerAPI->sendAPDU(ctx->handle, &settings, 0, big.data(), 5, response.data(), nullptr), ARGUMENTBAD);
    // The frame's length byte cannot say 256.
    EXPECT_EQ(readerAPI->sendAPDU(ctx->handle, &settings, 0, big.data(), big.size(), response.data(), &length),
              DATA_LEN_ERROR);
    Bytes atr(8, 0xEE);
    length = atr.size();
    EXPECT_EQ(readerAPI->warmReset(ctx->handle, &settings, 0, atr.data(), &length), NOT_SUPPORTED);
    EXPECT_EQ(readerAPI->coldReset(ctx->handle, &settings, 0, atr.data(), &length), NOT_SUPPORTED);
    EXPECT_TRUE(reader->frames().empty());
}

}  // namespace
