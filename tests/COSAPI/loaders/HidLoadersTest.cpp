// The e-wallet loaders and the HID lock module's loader through the library
// interface: the real HID transport on an emulated interface, the report
// trains of each kind (with and without the trailing report), and the
// ApduRecordImage download against the simulated loader, which keeps the
// APDUs it took.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/loaders/LoaderRig.h"
#include "sim/hid/HidReportDevice.h"
#include "sim/loader/ApduLoader.h"
#include "sim/usb/FreshBus.h"

namespace {

using loadertest::Bytes;
using loadertest::Progress;
using loadertest::Record;

struct HidKind {
    const char* name;
    _COSAPI_COSTYPE cosType;
    uint16_t productId;
    bool trailingReport;
};

const HidKind kKinds[] = {
    {"EWalletLoader", 35, 0x0f03, true},
    {"HIDLockFPLoader", 184, 0x0f60, false},
};

class HidLoader : public ::testing::TestWithParam<HidKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        hidsim::TrainFormat format;
        format.trailingReport = GetParam().trailingReport;
        device = std::make_unique<hidsim::HidReportDevice>(
            testbed, usbsim::DeviceDescription::HidInterrupt(0x7e4b, GetParam().productId, usbsim::FreshBus(), 2, 64),
            format,
            [this](const Bytes& apdu) { return std::optional<Bytes>(loader.handle(apdu)); });
        ASSERT_TRUE(connection.openListed(device->pathName(), GetParam().cosType, &settings));
    }
    uint32_t update(const Bytes& image, Progress* progress) {
        return COSAPI_FPModule_UpdateCOS(connection.ctx(), &settings, image.data(), image.size(), Progress::record,
                                         progress);
    }

    usbsim::Testbed testbed;
    loadersim::ApduLoader loader{loadersim::ApduLoader::Form::ExtendedLittleEndian};
    std::unique_ptr<hidsim::HidReportDevice> device;
    _cosDeviceContext settings{};
    loadertest::LoaderConnection connection;
};

TEST_P(HidLoader, TakesAWellFormedImageRecordByRecord) {
    const std::vector<Bytes> records = loadertest::ThreeRecords();
    const Bytes image = loadertest::Join(records);
    Progress progress;
    ASSERT_EQ(update(image, &progress), OK);
    EXPECT_EQ(loader.accepted(), records);
    EXPECT_EQ(loader.image(), image);
    EXPECT_EQ(progress.values, loadertest::RecordProgress(records));
    // Every report train was read whole, with or without its trailing report.
    EXPECT_EQ(device->refusedReports(), 0u);
}

// The one-record example: the APDU on the wire is the record as it stands.
TEST_P(HidLoader, SendsTheRecordAsALittleEndianExtendedApdu) {
    Progress progress;
    ASSERT_EQ(update(Hex("80 10 00 00 00 02 00 AA BB"), &progress), OK);
    ASSERT_EQ(device->commands().size(), 1u);
    EXPECT_EQ(ToHex(device->commands()[0]), "80 10 00 00 00 02 00 AA BB");
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0, 100}));
}

TEST_P(HidLoader, MalformedImageIsRefusedBeforeAnythingIsSent) {
    const Bytes good = Record(0x80, 0x10, 0x00, 0x00, {0x01, 0x02});
    const std::vector<Bytes> images = {
        loadertest::Join({good, Hex("80 10 00 00 00 03 00 AA BB")}),  // Lc 3, 2 bytes left
        loadertest::Join({good, Hex("80 10 00 00 00 02")}),            // a piece shorter than 7 bytes
    };
    for (const Bytes& image : images) {
        Progress progress;
        EXPECT_EQ(update(image, &progress), ARGUMENTBAD) << ToHex(image);
        EXPECT_TRUE(progress.values.empty());
    }
    EXPECT_EQ(loader.commands(), 0u);
    EXPECT_TRUE(device->commands().empty());
}

TEST_P(HidLoader, EmptyImageReportsOnlyTheEnd) {
    Progress progress;
    const uint8_t none = 0;
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(connection.ctx(), &settings, &none, 0, Progress::record, &progress), OK);
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{100}));
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(connection.ctx(), &settings, nullptr, 7, Progress::record, &progress),
              ARGUMENTBAD);
    EXPECT_TRUE(device->commands().empty());
}

// A record the loader refuses ends the download with the mapped status word;
// the records after it are not sent and the end is not reported.
TEST_P(HidLoader, RefusedRecordEndsTheDownload) {
    const std::vector<Bytes> records = loadertest::ThreeRecords();
    loader.refuseNext(0x6A80);
    Progress progress;
    const uint32_t rc = update(loadertest::Join(records), &progress);
    EXPECT_NE(rc, OK);
    EXPECT_EQ(device->commands().size(), 1u);
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0}));
}

TEST_P(HidLoader, NoDeviceInformationAndRawBytesPassThrough) {
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0, &info), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0x10, &info), NOT_SUPPORTED);

    const Bytes raw = Hex("80 10 00 00 00 01 00 5A");
    uint8_t out[16];
    size_t outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommand(connection.ctx(), &settings, raw.data(), raw.size(), out, &outLength), OK);
    EXPECT_EQ(ToHex(Bytes(out, out + outLength)), "90 00");
    EXPECT_EQ(loader.accepted().back(), raw);
    outLength = 1;
    EXPECT_EQ(COSAPI_SendCommand(connection.ctx(), &settings, raw.data(), raw.size(), out, &outLength),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(outLength, 1u);
    // The typed form is not offered.
    outLength = sizeof out;
    EXPECT_EQ(COSAPI_SendCommandEx(connection.ctx(), &settings, 2, raw.data(), raw.size(), out, &outLength),
              NOT_SUPPORTED);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HidLoader, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<HidKind>& kind) { return std::string(kind.param.name); });

}  // namespace
