// The tax disk's security commands through the library: the disk connected
// with COSAPI_Connect on the emulated USB bulk-only interface (COS type
// 59), its tax family taken from the connected device's bundle, and the
// simulated whole disk answering the APDUs behind its keyed sector channel.
#include <gtest/gtest.h>

#include <vector>

#include "APIs/TaxAPI/TaxAPI_TaxDisk.h"
#include "COSAPI/APIs/DevAPI/disks/DiskLibraryRig.h"
#include "sim/disk/WholeDisk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets its own disk and its own connection, so keys, modes and authentication states do
// not carry over from one test to the next.
class TaxDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The disk takes its tax role before the library connects to it.
        disk.playTaxDisk();
        ASSERT_EQ(rig.TryConnect(), OK);
        // Tax() dereferences this pointer unchecked. A fatal failure in SetUp keeps the test body
        // from running, so no test gets there with null.
        ASSERT_NE(rig.ctx->instance->taxAPI(), nullptr);
    }
    TaxAPI& Tax() { return *rig.ctx->instance->taxAPI(); }
    void* handle() { return rig.ctx->handle; }
    const _cosDeviceContext* settings() { return &rig.settings; }
    // The body of the newest request is the APDU as the disk received it. At least one request
    // must have been made, since back() on an empty list is undefined. The check on cmd catches a
    // newest request of another kind, whose body would not be the APDU meant.
    Bytes LastApdu() {
        const auto requests = disk.requests();
        EXPECT_EQ(requests.back().cmd, 0x00);
        return requests.back().body;
    }
    // The count is taken over the disk's whole list of requests, so a test compares it with a
    // count noted earlier and not with zero.
    size_t Sent() const { return disk.requests().size(); }
    // 64 bytes from A0 to DF, the one length initKey accepts. No two are equal, so a result that
    // mixes in key[0] shows which key byte was used.
    Bytes Key() {
        Bytes key(64);
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
        return key;
    }

    disksim::WholeDisk disk{disksim::LoadKey("disk-channel-safedisk.key"),
                            {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}};
    // Built from disk, so it must stay declared after it: members are constructed in the order of
    // declaration and destroyed in reverse.
    disktest::DiskRig rig{disk, 0x7e4b, 0x0d06, 59};
};

TEST_F(TaxDisk, WorkedCommands) {
    uint8_t challenge[8];
    ASSERT_EQ(Tax().getChallenge(handle(), settings(), challenge, 8), OK);
    // The fifth byte is the length asked for, 8. In the next command, which carries data, the same
    // place holds the length of that data, 01.
    EXPECT_EQ(LastApdu(), (Bytes{0x80, 0x84, 0x00, 0x00, 0x08}));
    ASSERT_EQ(Tax().setWorkMode(handle(), settings(), 2), OK);
    EXPECT_EQ(LastApdu(), (Bytes{0x80, 0xB8, 0x00, 0x00, 0x01, 0x02}));
    uint8_t mode = 0;
    ASSERT_EQ(Tax().getWorkMode(handle(), settings(), &mode), OK);
    EXPECT_EQ(LastApdu(), (Bytes{0x80, 0xBA, 0x00, 0x00, 0x01}));
    // The mode set two commands earlier comes back, so the value has made the trip in both
    // directions.
    EXPECT_EQ(mode, 2);
    const Bytes key = Key();
    ASSERT_EQ(Tax().initKey(handle(), settings(), key.data(), key.size()), OK);
    // 0x40 is the key length, 64, and the key follows unchanged.
    Bytes expected = {0x80, 0xA0, 0x00, 0x00, 0x40};
    expected.insert(expected.end(), key.begin(), key.end());
    EXPECT_EQ(LastApdu(), expected);
    EXPECT_EQ(disk.taxKey(), key);
    uint8_t out[64];
    size_t outLen = sizeof out;
    ASSERT_EQ(Tax().exportKeys(handle(), settings(), 1, out, &outLen), OK);
    // The first argument after the settings travels in P1, the third byte; the export with 3 below
    // differs there.
    EXPECT_EQ(LastApdu(), (Bytes{0x80, 0xA4, 0x01, 0x00, 0x00}));
    EXPECT_EQ(outLen, 16u);
    // The simulated disk mixes the installed key into its answer: 0x10 ^ 0xA0 = 0xB0. This holds
    // only after the initKey above.
    EXPECT_EQ(out[0], 0x10 ^ key[0]);
    // outLen is the capacity going in and the byte count coming out. The last call left 16 in it,
    // so it is set again before each further use.
    outLen = sizeof out;
    ASSERT_EQ(Tax().exportKeys(handle(), settings(), 3, out, &outLen), OK);
    EXPECT_EQ(LastApdu()[2], 0x03);
    outLen = sizeof out;
    // The 64 bytes of out are one too few. The call fails but leaves the needed size, 65, in
    // outLen, and the next call passes that on as the capacity of pub.
    EXPECT_EQ(Tax().readProtectPubKey(handle(), settings(), out, &outLen), BUFFER_TOO_SMALL);
    EXPECT_EQ(outLen, 65u);
    Bytes pub(65);
    ASSERT_EQ(Tax().readProtectPubKey(handle(), settings(), pub.data(), &outLen), OK);
    EXPECT_EQ(LastApdu(), (Bytes{0x80, 0xA2, 0x00, 0x00, 0x00}));
    EXPECT_EQ(pub, disksim::WholeDisk::ProtectKey());
}

TEST_F(TaxDisk, AuthenticationAndItsState) {
    const Bytes key = Key();
    // The key must be in place before the challenge is answered, because the disk checks the
    // response against it.
    ASSERT_EQ(Tax().initKey(handle(), settings(), key.data(), key.size()), OK);
    Bytes challenge(8);
    ASSERT_EQ(Tax().getChallenge(handle(), settings(), challenge.data(), challenge.size()), OK);
    Bytes response = challenge;
    // The response the simulated disk accepts is the challenge XORed with the first 8 key bytes,
    // A0 to A7.
    for (size_t i = 0; i < response.size(); ++i) response[i] ^= key[i];
    // With 3 these bytes are accepted but do not reach the wire: the APDU below carries the 8
    // response bytes alone.
    const uint8_t ignored[] = {1, 2, 3};
    ASSERT_EQ(Tax().externalAuth(handle(), settings(), 3, ignored, sizeof ignored, response.data(), response.size()),
              OK);
    Bytes expected = {0x80, 0xAF, 0x00, 0x00, 0x08};
    expected.insert(expected.end(), response.begin(), response.end());
    EXPECT_EQ(LastApdu(), expected);
    // A start value that differs from the result, so a call that left state untouched would not
    // pass.
    uint32_t state = 9;
    ASSERT_EQ(Tax().getAuthState(handle(), settings(), 0, &state), OK);
    EXPECT_EQ(state, 3u);
    // A wrong response is the disk's verdict.
    ASSERT_EQ(Tax().getChallenge(handle(), settings(), challenge.data(), challenge.size()), OK);
    // The response still belongs to the challenge before the latest one, which is what makes it
    // wrong. Passing 0 selects instruction AE, where 3 selected AF.
    EXPECT_EQ(Tax().externalAuth(handle(), settings(), 0, nullptr, 0, response.data(), response.size()),
              DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(LastApdu()[1], 0xAE);

    uint8_t in[16] = {0x11};
    uint8_t out[32];
    size_t outLen = sizeof out;
    ASSERT_EQ(Tax().openDiskOnline(handle(), settings(), in, sizeof in, out, &outLen), OK);
    EXPECT_EQ(LastApdu()[1], 0xA8);
    EXPECT_EQ(outLen, 16u);
    // 0x11 ^ 0xA0 = 0xB1, so the input and the installed key both went into the answer.
    EXPECT_EQ(out[0], 0x11 ^ key[0]);
    outLen = sizeof out;
    ASSERT_EQ(Tax().openDiskOffline(handle(), settings(), in, sizeof in, out, &outLen), OK);
    EXPECT_EQ(LastApdu()[1], 0xAC);
    outLen = sizeof out;
    ASSERT_EQ(Tax().internalAuth(handle(), settings(), in, sizeof in, out, &outLen), OK);
    EXPECT_EQ(LastApdu()[1], 0xA6);
    // Both states read 1 after the online, offline and internal steps above. This also gives the
    // clearing below something to reset.
    for (uint32_t which : {1u, 2u}) {
        ASSERT_EQ(Tax().getAuthState(handle(), settings(), which, &state), OK);
        EXPECT_EQ(state, 1u) << which;
    }
    ASSERT_EQ(Tax().clearAuthState(handle(), settings()), OK);
    EXPECT_EQ(LastApdu(), (Bytes{0x80, 0xB6, 0x00, 0x00, 0x00}));
    ASSERT_EQ(Tax().getAuthState(handle(), settings(), 1, &state), OK);
    EXPECT_EQ(state, 0u);
}

TEST_F(TaxDisk, RefusalsSendNothing) {
    const Bytes key(65, 1);
    uint8_t out[300];
    size_t outLen = sizeof out;
    const Bytes in(256, 7);
    // Noted after the connection is made, so requests from connecting do not count. One comparison
    // at the end covers all the refusals in between.
    const size_t before = Sent();
    // 63 and 65 lie on either side of the only accepted length, 64.
    EXPECT_EQ(Tax().initKey(handle(), settings(), key.data(), 63), ARGUMENTBAD);
    EXPECT_EQ(Tax().initKey(handle(), settings(), key.data(), 65), ARGUMENTBAD);
    EXPECT_EQ(Tax().initKey(handle(), settings(), nullptr, 64), ARGUMENTBAD);
    EXPECT_EQ(Tax().exportKeys(handle(), settings(), 4, out, &outLen), ARGUMENTBAD);
    EXPECT_EQ(Tax().exportKeys(handle(), settings(), 0, nullptr, &outLen), ARGUMENTBAD);
    EXPECT_EQ(Tax().readProtectPubKey(handle(), settings(), out, nullptr), ARGUMENTBAD);
    EXPECT_EQ(Tax().externalAuth(handle(), settings(), 1, nullptr, 0, in.data(), 8), ARGUMENTBAD);
    EXPECT_EQ(Tax().getChallenge(handle(), settings(), nullptr, 8), ARGUMENTBAD);
    EXPECT_EQ(Tax().getAuthState(handle(), settings(), 0, nullptr), ARGUMENTBAD);
    EXPECT_EQ(Tax().getWorkMode(handle(), settings(), nullptr), ARGUMENTBAD);
    // Refused as not supported whatever the key; TaxDiskObject below gets the same code with null
    // arguments.
    EXPECT_EQ(Tax().importManagePubKey(handle(), settings(), key.data(), key.size()), NOT_SUPPORTED);
    // Lengths the one-byte Lc and Le cannot carry.
    EXPECT_EQ(Tax().internalAuth(handle(), settings(), in.data(), 256, out, &outLen), ARGUMENTBAD);
    EXPECT_EQ(Tax().openDiskOnline(handle(), settings(), in.data(), 256, out, &outLen), ARGUMENTBAD);
    EXPECT_EQ(Tax().openDiskOffline(handle(), settings(), in.data(), 256, out, &outLen), ARGUMENTBAD);
    EXPECT_EQ(Tax().externalAuth(handle(), settings(), 0, nullptr, 0, in.data(), 256), ARGUMENTBAD);
    EXPECT_EQ(Tax().getChallenge(handle(), settings(), out, 257), ARGUMENTBAD);
    EXPECT_EQ(Sent(), before);
    // A refused argument leaves the caller's length alone, unlike a buffer that is too small,
    // which gets the needed size written.
    EXPECT_EQ(outLen, sizeof out);

    // 255 bytes go whole under Lc FF; a challenge of 256 is asked with Le 00.
    disk.answerApdu({0x90, 0x00});
    ASSERT_EQ(Tax().internalAuth(handle(), settings(), in.data(), 255, out, &outLen), OK);
    EXPECT_EQ(LastApdu().size(), 5u + 255u);
    EXPECT_EQ(LastApdu()[4], 0xFF);
    // The scripted answer is the status 90 00 alone, so success with no data sets the length to 0.
    EXPECT_EQ(outLen, 0u);
    ASSERT_EQ(Tax().getChallenge(handle(), settings(), out, 256), OK);
    EXPECT_EQ(LastApdu(), (Bytes{0x80, 0x84, 0x00, 0x00, 0x00}));
}

TEST_F(TaxDisk, RepliesTheCallerCannotTake) {
    uint8_t out[16];
    disk.answerApdu([] {
        Bytes reply(8, 0x42);
        reply.push_back(0x90);
        reply.push_back(0x00);
        return reply;
    }());
    // The status is good, but 8 bytes came where 16 were asked for. A short challenge is an error
    // and not a partial success.
    EXPECT_EQ(Tax().getChallenge(handle(), settings(), out, 16), RECEIVE_DATA_INVALID);

    Bytes two_hundred(200, 0x33);
    two_hundred.push_back(0x90);
    two_hundred.push_back(0x00);
    disk.answerApdu(two_hundred);
    Bytes dest(128, 0xEE);
    size_t outLen = dest.size();
    const uint8_t in[4] = {1, 2, 3, 4};
    // 200 bytes do not fit in 128. The needed size is reported and nothing is copied, not even the
    // part that would fit.
    EXPECT_EQ(Tax().internalAuth(handle(), settings(), in, sizeof in, dest.data(), &outLen), BUFFER_TOO_SMALL);
    EXPECT_EQ(outLen, 200u);
    EXPECT_EQ(dest, Bytes(128, 0xEE));

    // which 5: the command goes, then the argument is refused.
    disk.answerApdu({0x11, 0x22, 0x33, 0x90, 0x00});
    uint32_t state = 7;
    const size_t before = Sent();
    EXPECT_EQ(Tax().getAuthState(handle(), settings(), 5, &state), ARGUMENTBAD);
    EXPECT_EQ(Sent(), before + 1);
    EXPECT_EQ(LastApdu(), (Bytes{0x80, 0xB0, 0x00, 0x00, 0x00}));
    EXPECT_EQ(state, 7u);
    // The reply holds one byte for each state and which is the index into it: 2 picks the third
    // byte, 0x33. The two-byte reply further down has no such byte and is refused.
    disk.answerApdu({0x11, 0x22, 0x33, 0x90, 0x00});
    ASSERT_EQ(Tax().getAuthState(handle(), settings(), 2, &state), OK);
    EXPECT_EQ(state, 0x33u);
    disk.answerApdu({0x11, 0x22, 0x90, 0x00});
    EXPECT_EQ(Tax().getAuthState(handle(), settings(), 2, &state), RECEIVE_DATA_INVALID);
    uint8_t mode = 5;
    disk.answerApdu({0x90, 0x00});
    // Good status with no data byte: there is no mode to hand out, so the caller's 5 stays.
    EXPECT_EQ(Tax().getWorkMode(handle(), settings(), &mode), RECEIVE_DATA_INVALID);
    EXPECT_EQ(mode, 5);
    // An error status from the disk is turned into a library code, here 6A 82 into FILE_NOT_FOUND.
    disk.answerApdu({0x6A, 0x82});
    EXPECT_EQ(Tax().clearAuthState(handle(), settings()), FILE_NOT_FOUND);

    // A disk that asks to be read again is read again.
    disk.answerAgain(2);
    ASSERT_EQ(Tax().setWorkMode(handle(), settings(), 1), OK);
}

// Without an exchange object the calls return before they use the handle or the settings, so null
// does for both. importManagePubKey gives its own code even then.
TEST(TaxDiskObject, WithoutExchange) {
    TaxAPI_TaxDisk tax(nullptr);
    uint8_t mode = 0;
    EXPECT_EQ(tax.importManagePubKey(nullptr, nullptr, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(tax.getWorkMode(nullptr, nullptr, &mode), BASEAPI_INVALID);
    EXPECT_EQ(tax.clearAuthState(nullptr, nullptr), BASEAPI_INVALID);
}

}  // namespace
