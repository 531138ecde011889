// The PIN family of the fingerprint disks over the Dulk exchange of the
// real SCSI transport, against the simulated whole disk: the QOLN disk
// puts the PIN kind first and sets a PIN anew only on the authority of a
// verified PIN; the fingerprint disks without the channel key send the
// same bytes in plain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "APIs/AuthAPI/disks/AuthAPI_FPDiskBase.h"
#include "APIs/AuthAPI/disks/AuthAPI_FPDiskQOLN.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "COSAPI/APIs/BaseAPIEx/disks/DiskRig.h"
#include "sim/disk/WholeDisk.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::array<Bytes, 2> AuthKeys() { return {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}; }

constexpr uint8_t kUser = 1;
constexpr uint8_t kAdmin = 2;

class QolnPins : public ::testing::Test {
protected:
    void SetUp() override {
        disk.setPin(kUser, "1111");
        disk.setPin(kAdmin, "2222");
    }
    uint32_t Verify(uint8_t kind, const std::string& pin) {
        const Bytes bytes = B(pin);
        return api.verifyPIN(rig.handle, nullptr, kind, bytes.data(), bytes.size());
    }
    uint32_t Reload(const std::string& authority, uint8_t newKind, const std::string& pin) {
        const Bytes a = B(authority);
        const Bytes p = B(pin);
        return api.reloadPIN(rig.handle, nullptr, kAdmin, a.data(), a.size(), newKind, p.data(), p.size());
    }

    disksim::WholeDisk disk{disksim::LoadKey("disk-channel-safedisk.key"), AuthKeys(), true};
    DiskRig rig{&disk};
    BaseAPIEx_DulkZQ exchange;
    AuthAPI_FPDiskQOLN api{&exchange};
};

TEST_F(QolnPins, KindByteLeadsTheData) {
    ASSERT_EQ(Verify(kUser, "1111"), OK);
    EXPECT_EQ(disk.requests().back().cmd, 0x53);
    EXPECT_EQ(disk.requests().back().body, (Bytes{0x01, '1', '1', '1', '1'}));
    const Bytes oldPin = B("1111");
    const Bytes newPin = B("5555");
    ASSERT_EQ(api.changePIN(rig.handle, nullptr, kUser, oldPin.data(), 4, newPin.data(), 4), OK);
    EXPECT_EQ(disk.requests().back().body, (Bytes{0x01, '1', '1', '1', '1', 0xFF, '5', '5', '5', '5'}));
    size_t count = 0;
    ASSERT_EQ(api.getRetryCount(rig.handle, nullptr, kUser, &count), OK);
    EXPECT_EQ(disk.requests().back().body, (Bytes{0x01}));
    EXPECT_EQ(count, disksim::WholeDisk::kMaxTries);
    // The kind byte alone for an empty PIN.
    EXPECT_EQ(api.verifyPIN(rig.handle, nullptr, kUser, nullptr, 0), DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(disk.requests().back().body, (Bytes{0x01}));
    const size_t before = disk.requests().size();
    EXPECT_EQ(api.getRetryCount(rig.handle, nullptr, kUser, nullptr), ARGUMENTBAD);
    EXPECT_EQ(disk.requests().size(), before);
}

TEST_F(QolnPins, UnblockNeedsTheAuthorisingPin) {
    for (int i = 0; i < disksim::WholeDisk::kMaxTries; ++i) EXPECT_EQ(Verify(kUser, "0000"), DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(Verify(kUser, "1111"), DEV_PIN_LOCKED);

    // A wrong authorising PIN stops before anything is set.
    EXPECT_EQ(Reload("9999", kUser, "4321"), DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(disk.requests().back().cmd, 0x53);
    EXPECT_EQ(disk.requests().back().body, (Bytes{kAdmin, '9', '9', '9', '9'}));
    EXPECT_EQ(disk.triesLeft(kUser), 0);

    ASSERT_EQ(Reload("2222", kUser, "4321"), OK);
    const auto requests = disk.requests();
    EXPECT_EQ(requests[requests.size() - 2].cmd, 0x53);
    EXPECT_EQ(requests.back().cmd, 0x58);
    EXPECT_EQ(requests.back().body, (Bytes{kUser, '4', '3', '2', '1'}));
    EXPECT_EQ(disk.triesLeft(kUser), disksim::WholeDisk::kMaxTries);
    EXPECT_EQ(Verify(kUser, "4321"), OK);
}

TEST(FPDiskPins, SameBlocksPlainOrKeyed) {
    // Two disks, one keyed and one plain: the decrypted requests agree.
    disksim::WholeDisk keyedDisk{disksim::LoadKey("disk-channel-safedisk.key"), AuthKeys()};
    disksim::WholeDisk plainDisk{std::nullopt, AuthKeys()};
    const Bytes pin = B("246810");
    std::vector<Bytes> bodies;
    for (auto* disk : {&keyedDisk, &plainDisk}) {
        disk->setPin(0, "246810");
        DiskRig rig(disk);
        BaseAPIEx_DulkZQ exchange;
        AuthAPI_FPDiskType1 keyed(&exchange, true);
        AuthAPI_FPDiskBase plain(&exchange, false);
        AuthAPI& api = disk == &keyedDisk ? static_cast<AuthAPI&>(keyed) : plain;
        ASSERT_EQ(api.verifyPIN(rig.handle, nullptr, 7, pin.data(), pin.size()), OK);
        EXPECT_EQ(rig.requests().at(0).dataOut.size(), 512u);
        bodies.push_back(disk->requests().back().sector);
    }
    EXPECT_EQ(bodies[0], bodies[1]);
}

}  // namespace
