// The fingerprint loader behind a CCID reader through the library
// interface: the real CCID transport on the emulated reader, the CCID APDU
// exchange with its T=0 procedure, and the HexLineImage download as short
// APDUs, against a loader applet on the simulated card that keeps the
// commands it took.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/loaders/LoaderRig.h"
#include "sim/card/SimCard.h"
#include "sim/ccid/CcidReader.h"
#include "sim/loader/ApduLoader.h"

namespace {

using loadertest::Bytes;
using loadertest::Progress;

constexpr _COSAPI_COSTYPE kCcidLoader = 60;

// The loader stands behind the applet of a simulated card in an emulated reader, so a test can
// check both what the card received and what the loader accepted. Members are destroyed in reverse
// order: the testbed comes first because the reader is built on it, and the loader precedes the
// card whose applet calls it.
class CcidLoader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        cardsim::CardConfig config;
        // The answer is wrapped in an optional that is always filled, so the loader answers every
        // APDU that reaches the applet.
        config.applet = [this](const Bytes& apdu) { return std::optional<Bytes>(loader.handle(apdu)); };
        card = std::make_shared<cardsim::SimCard>(config);
        ccidsim::ReaderConfig readerConfig;
        readerConfig.vendorId = 0x0925;
        readerConfig.productId = 0x9026;
        reader = std::make_unique<ccidsim::CcidReader>(testbed, readerConfig, card);
        ASSERT_TRUE(connection.openListed(reader->listedName(), kCcidLoader, &settings));
    }
    // This runs before the members are destroyed, so the connection closes while its reader still
    // exists. It also runs when an ASSERT in SetUp failed, possibly before the connection was
    // opened.
    void TearDown() override { connection.close(); }
    uint32_t download(const Bytes& text, Progress* progress) {
        return COSAPI_FPModule_DownloadCOS(connection.ctx(), &settings, text.data(), text.size(), Progress::record,
                                           progress);
    }

    usbsim::Testbed testbed;
    loadersim::ApduLoader loader{loadersim::ApduLoader::Form::ShortCase3};
    std::shared_ptr<cardsim::SimCard> card;
    std::unique_ptr<ccidsim::CcidReader> reader;
    _cosDeviceContext settings{};
    loadertest::LoaderConnection connection;
};

TEST_F(CcidLoader, SetUpPowersTheCardOn) { EXPECT_TRUE(reader->powered()); }

TEST_F(CcidLoader, TakesAWellFormedImageLineByLine) {
    // With Lc FF and 255 data bytes this APDU is 5 + 255 = 260 bytes, the longest a one-byte Lc
    // allows.
    Bytes long_ = Hex("80 D0 00 00 FF");
    const Bytes data = loadertest::Filler(255, 4);
    long_.insert(long_.end(), data.begin(), data.end());
    const std::vector<Bytes> lines = {Hex("00 A4 04 00 01 00"), Hex("80 D0 00 01 03 01 02 03"), long_};
    const loadertest::LineImage image = loadertest::Lines(lines);
    Progress progress;
    ASSERT_EQ(download(image.text, &progress), OK);
    EXPECT_EQ(loader.accepted(), lines);
    EXPECT_EQ(progress.values, image.progress);
}

// The example: the digits 00A404000100 are the case-3 APDU 00 A4 04 00 01 00.
TEST_F(CcidLoader, SendsEachLineAsAShortApdu) {
    Progress progress;
    ASSERT_EQ(download(loadertest::TextBytes("00A404000100\n"), &progress), OK);
    ASSERT_EQ(card->received().size(), 1u);
    EXPECT_EQ(ToHex(card->received()[0]), "00 A4 04 00 01 00");
    // The 0 comes before the card has accepted the line, since a refused first line leaves just
    // that value; the one line is the whole image, so progress then goes straight to 100.
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0, 100, 100}));
}

TEST_F(CcidLoader, MalformedLineIsRefusedBeforeAnythingIsSent) {
    const std::string good = "00A404000100\n";
    // In order: an odd number of digits, Lc 02 with one data byte, a header without Lc, a fifth
    // byte of 00 with no data, and a byte left over after the one that Lc 01 announces.
    for (const char* bad : {"012\n", "00A4040002AA\n", "00A40400\n", "00A4040000\n", "00A40400010000\n"}) {
        Progress progress;
        EXPECT_EQ(download(loadertest::TextBytes(good + bad), &progress), ARGUMENTBAD) << bad;
        EXPECT_TRUE(progress.values.empty());
    }
    // Each text began with a good line, so an empty list shows that the whole image is checked
    // before its first line goes out.
    EXPECT_TRUE(card->received().empty());
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(connection.ctx(), &settings, nullptr, 0, nullptr, nullptr), ARGUMENTBAD);
}

TEST_F(CcidLoader, RefusedLineEndsTheDownload) {
    loader.refuseNext(0x6A80);
    Progress progress;
    EXPECT_NE(download(loadertest::TextBytes("00A404000100\n80D0000103010203\n"), &progress), OK);
    // The second line is well formed, so it is the refusal of the first that keeps it from the
    // card.
    EXPECT_EQ(card->received().size(), 1u);
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0}));
}

TEST_F(CcidLoader, NoDeviceInformationAndRawApdus) {
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0, &info), NOT_SUPPORTED);
    const Bytes apdu = Hex("80 D0 00 00 02 0A 0B");
    uint8_t out[16];
    size_t outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommand(connection.ctx(), &settings, apdu.data(), apdu.size(), out, &outLength), OK);
    // The loader returned no data, so the output holds the status word alone.
    EXPECT_EQ(ToHex(Bytes(out, out + outLength)), "90 00");
    EXPECT_EQ(loader.accepted().back(), apdu);
    // The call before replaced the buffer's capacity with the answer's length, so the capacity is
    // set again.
    outLength = sizeof out;
    EXPECT_EQ(COSAPI_SendCommandEx(connection.ctx(), &settings, 2, apdu.data(), apdu.size(), out, &outLength),
              NOT_SUPPORTED);
}

}  // namespace
