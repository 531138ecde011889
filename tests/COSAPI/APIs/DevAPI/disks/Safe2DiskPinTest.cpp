// The Safe2 disk's PINs through the library's PIN entries: the simulated
// whole disk keeps a PIN with its retry counter on the sector channel
// (under the SafeDisk channel key) behind an emulated USB bulk-only
// interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/APIs/DevAPI/disks/DiskLibraryRig.h"
#include "sim/disk/WholeDisk.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr _COSAPI_COSTYPE kSafe2COSType = 175;
constexpr uint16_t kVendor = 0x7e4b;
constexpr uint16_t kProduct = 0x0d11;
constexpr uint8_t kUserPin = 0;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

class Safe2DiskPins : public ::testing::Test {
protected:
    void SetUp() override {
        // Set on the simulated disk itself, because the library cannot do it: COSAPI_InitPIN is
        // not supported for this disk.
        disk->setPin(kUserPin, "123456");
        ASSERT_EQ(rig.TryConnect(), OK);
        ASSERT_NE(rig.ctx, nullptr);
    }
    uint32_t Verify(const std::string& pin) {
        return COSAPI_VerifyPIN(rig.ctx, &rig.settings, kUserPin, reinterpret_cast<const uint8_t*>(pin.data()),
                                pin.size());
    }
    size_t Tries() {
        // A start value that no counter here reaches, so a call that leaves it untouched is
        // noticed.
        size_t count = 99;
        EXPECT_EQ(COSAPI_GetRetryCount(rig.ctx, &rig.settings, kUserPin, &count), OK);
        return count;
    }
    // The last channel command as the disk decrypted it.
    disksim::SectorRequest Last() { return disk->requests().back(); }

    // Declared before the rig, which is built with a reference to the disk.
    std::unique_ptr<disksim::WholeDisk> disk{new disksim::WholeDisk(
        disksim::LoadKey("disk-channel-safedisk.key"),
        {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")})};
    disktest::DiskRig rig{*disk, kVendor, kProduct, kSafe2COSType};
};

TEST_F(Safe2DiskPins, VerifySendsThePinAlone) {
    ASSERT_EQ(Verify("123456"), OK);
    EXPECT_EQ(Last().cmd, 0x53);
    // No kind, length or padding goes along with the PIN.
    EXPECT_EQ(Last().body, B("123456"));
    // 9 is neither of the two states, 0 and 1, so the call must have written the result.
    uint8_t state = 9;
    ASSERT_EQ(COSAPI_GetPINVerifyState(rig.ctx, &rig.settings, kUserPin, &state), OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Last().cmd, 0x51);
    // The body is the kind in the upper four bits with 1 in the lower four, so kind 0 gives 0x01.
    EXPECT_EQ(Last().body, (Bytes{0x01}));
}

TEST_F(Safe2DiskPins, RetryCounterRunsDownToABlockedPin) {
    EXPECT_EQ(Tries(), disksim::WholeDisk::kMaxTries);
    // Each wrong PIN takes exactly one try. The one that uses up the last try still reports a
    // plain failure; the locked code comes with the next attempt.
    for (size_t left = disksim::WholeDisk::kMaxTries; left > 0; --left) {
        EXPECT_EQ(Verify("000000"), DEV_PIN_VERIFY_FAIL) << left;
        EXPECT_EQ(Tries(), left - 1);
    }
    uint8_t state = 9;
    ASSERT_EQ(COSAPI_GetPINVerifyState(rig.ctx, &rig.settings, kUserPin, &state), OK);
    EXPECT_EQ(state, 0);
    // Blocked: even the right PIN is refused.
    EXPECT_EQ(Verify("123456"), DEV_PIN_LOCKED);
    // The refused attempt with the right PIN neither resets the counter nor takes it below 0.
    EXPECT_EQ(disk->triesLeft(kUserPin), 0);
}

TEST_F(Safe2DiskPins, ChangeThenVerifyTheNewPin) {
    const Bytes oldPin = B("123456");
    const Bytes newPin = B("98765432");
    ASSERT_EQ(COSAPI_ChangePIN(rig.ctx, &rig.settings, kUserPin, oldPin.data(), oldPin.size(), newPin.data(),
                               newPin.size()),
              OK);
    // 0xFF separates the old PIN from the new one, since no lengths are sent.
    Bytes expected = oldPin;
    expected.push_back(0xFF);
    expected.insert(expected.end(), newPin.begin(), newPin.end());
    EXPECT_EQ(Last().cmd, 0x54);
    EXPECT_EQ(Last().body, expected);
    EXPECT_EQ(Verify("123456"), DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(Verify("98765432"), OK);
    // The old PIN above cost one try, and the correct new PIN brought the counter back to its
    // maximum.
    EXPECT_EQ(Tries(), disksim::WholeDisk::kMaxTries);

    // A wrong old PIN uses a try and changes nothing.
    EXPECT_EQ(COSAPI_ChangePIN(rig.ctx, &rig.settings, kUserPin, oldPin.data(), oldPin.size(), newPin.data(),
                               newPin.size()),
              DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(Tries(), disksim::WholeDisk::kMaxTries - 1u);
    // Empty old PIN: FF then the new PIN; both empty: FF alone.
    ASSERT_NE(COSAPI_ChangePIN(rig.ctx, &rig.settings, kUserPin, nullptr, 0, newPin.data(), newPin.size()), OK);
    expected = {0xFF};
    expected.insert(expected.end(), newPin.begin(), newPin.end());
    EXPECT_EQ(Last().body, expected);
    ASSERT_NE(COSAPI_ChangePIN(rig.ctx, &rig.settings, kUserPin, nullptr, 0, nullptr, 0), OK);
    EXPECT_EQ(Last().body, (Bytes{0xFF}));
}

TEST_F(Safe2DiskPins, QueriesAndRefusals) {
    uint8_t state = 9;
    ASSERT_EQ(COSAPI_GetPINInitState(rig.ctx, &rig.settings, kUserPin, &state), OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Last().cmd, 0x52);
    EXPECT_TRUE(Last().body.empty());
    ASSERT_EQ(COSAPI_GetPINInitState(rig.ctx, &rig.settings, 5, &state), OK);  // the kind is not sent
    EXPECT_EQ(state, 1);

    // Only the low four bits of the kind survive in the state query.
    ASSERT_EQ(COSAPI_GetPINVerifyState(rig.ctx, &rig.settings, 0x12, &state), OK);
    // Kind 0x12 is cut to 2, moved to the upper four bits and joined with 1, which gives 0x21.
    EXPECT_EQ(Last().body, (Bytes{0x21}));

    const size_t before = disk->requests().size();
    const Bytes pin = B("1");
    EXPECT_EQ(COSAPI_InitPIN(rig.ctx, &rig.settings, kUserPin, pin.data(), pin.size()), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_ClearPINState(rig.ctx, &rig.settings, kUserPin), NOT_SUPPORTED);
    // A null PIN with a length above 0 is refused here, as is the null old PIN of length 2 below.
    // A null old PIN of length 0 counts as empty and is sent.
    EXPECT_EQ(COSAPI_VerifyPIN(rig.ctx, &rig.settings, kUserPin, nullptr, 4), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetRetryCount(rig.ctx, &rig.settings, kUserPin, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetPINVerifyState(rig.ctx, &rig.settings, kUserPin, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_ChangePIN(rig.ctx, &rig.settings, kUserPin, nullptr, 2, pin.data(), 1), ARGUMENTBAD);
    uint8_t data[1];
    EXPECT_EQ(rig.ctx->instance->authAPI()->reloadPIN(rig.ctx->handle, &rig.settings, 0, pin.data(), 1, 0, data, 1),
              NOT_SUPPORTED);
    // Every call since the count was taken is turned down before a command reaches the disk.
    EXPECT_EQ(disk->requests().size(), before);
}

TEST_F(Safe2DiskPins, ShortInformationIsRefused) {
    // Takes over the disk's answers: success, but with a single data byte, which is too short for
    // the retry information.
    disk->setHandler([](const disksim::SectorRequest&) { return disksim::SectorAnswer{0, 0, {0x00}}; });
    size_t count = 77;
    EXPECT_EQ(COSAPI_GetRetryCount(rig.ctx, &rig.settings, kUserPin, &count), DATA_LEN_ERROR);
    // The caller's value must survive a refused answer, so the length is checked before the output
    // is written.
    EXPECT_EQ(count, 77u);
    // The initial-state query needs at least one byte, so it takes an empty answer to make it
    // fail.
    disk->setHandler([](const disksim::SectorRequest&) { return disksim::SectorAnswer{0, 0, {}}; });
    uint8_t state = 7;
    EXPECT_EQ(COSAPI_GetPINInitState(rig.ctx, &rig.settings, kUserPin, &state), DATA_LEN_ERROR);
    EXPECT_EQ(state, 7);
    // Status 0x0F: the state byte tells a locked PIN from one that is needed.
    struct Case {
        uint8_t state;
        uint32_t rc;
    };
    for (const Case& c : {Case{0xD3, DEV_PIN_LOCKED}, Case{0x83, DEV_NEED_PIN}, Case{0x00, DEV_STATE_INVALID}}) {
        // The status is 0x0F in every round and only the state byte changes, so the different
        // result codes can come from that byte alone.
        disk->setHandler([&](const disksim::SectorRequest&) { return disksim::SectorAnswer{c.state, 0x0F, {}}; });
        EXPECT_EQ(Verify("1"), c.rc);
    }
}

}  // namespace
