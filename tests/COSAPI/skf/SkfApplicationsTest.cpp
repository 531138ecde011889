// Applications on the simulated SKF key through the connected device's SKF
// family: created, listed, opened, closed and deleted on every binding, the
// command bytes, the list-delivery rules and the replies of a wrong size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"
#include "COSAPI/skf/SkfAppKit.h"

namespace {

using skfapps::Bytes;
using skfapps::Hex;
using skfapps::Name;
using skfapps::Text;
using skftest::Kind;
using skftest::SkfKey;

// Takes an application through its whole life on each binding, then checks the single operations
// on one key, where the last command the simulated card received is compared byte for byte. Calls
// go through the SKF object to the card, and the tests queue the card's next answer or change its
// state to bring about a given reply. Creating and deleting need the card's authenticated flag set
// first. The closing test uses an SKF object that has no exchange at all.
class Applications : public skftest::SkfKeyTest {};

TEST_P(Applications, AreCreatedListedOpenedClosedAndDeleted) {
    skfapps::Authenticate(card());
    const Struct_cosAPPLICATIONINFO info = skfapps::AppInfo("APP1", 0x10);
    ASSERT_EQ(skf().createApplication(handle(), settings(), &info), OK);

    uint64_t length = 0;
    // A null buffer asks for the size alone: length comes back as 6 here and sizes the buffer of
    // the second call.
    ASSERT_EQ(skf().enumApplication(handle(), settings(), nullptr, &length), OK);
    Bytes names(length);
    ASSERT_EQ(skf().enumApplication(handle(), settings(), names.data(), &length), OK);
    // The four letters of APP1, the zero that ends the name and a second zero that ends the list:
    // 4 + 1 + 1 = 6 bytes.
    EXPECT_EQ(names, Hex("41 50 50 31 00 00"));

    _COSAPI_SKF_AppOpenInfo open{};
    ASSERT_EQ(skf().openApplication(handle(), settings(), Name("APP1"), 4, &open), OK);
    EXPECT_EQ(open.word0, 0x10u);  // the create-file rights
    EXPECT_EQ(open.byte4, 10);     // the administrator PIN's retries
    EXPECT_EQ(open.byte5, 6);
    EXPECT_EQ(open.half6, 1);  // the application id
    EXPECT_TRUE(card().withState([](skfsim::CardState& s) { return s.applications.at(1).open; }));

    ASSERT_EQ(skf().closeApplication(handle(), settings(), open.half6), OK);
    // Closing clears the open flag but keeps the application's record, so at(1) still finds it and
    // the deletion below has something to delete.
    EXPECT_FALSE(card().withState([](skfsim::CardState& s) { return s.applications.at(1).open; }));

    ASSERT_EQ(skf().deleteApplication(handle(), settings(), Name("APP1"), 4), OK);
    length = 8;
    // Filled with 0xEE so that the zero checked below can only have come from the call; length
    // drops from the capacity 8 to the 1 byte written.
    Bytes empty(8, 0xEE);
    ASSERT_EQ(skf().enumApplication(handle(), settings(), empty.data(), &length), OK);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(skf().openApplication(handle(), settings(), Name("APP1"), 4, &open), FILE_NOT_FOUND);
}

// Each value of kFiveBindings runs the life cycle as a test of its own with a new fixture, named
// by KindName.
INSTANTIATE_TEST_SUITE_P(Bindings, Applications, ::testing::ValuesIn(skftest::kFiveBindings), skftest::KindName);

// Fixture for the tests that look at command bytes and scripted replies; it uses the UKey binding
// alone.
class ApplicationCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(key.connectResult(), OK); }
    SKFAPI& skf() { return key.skf(); }
    // Copy of the newest command the card received. At least one command must have arrived, since
    // back() on an empty list is undefined.
    Bytes Last() { return key.card().received().back(); }

    SkfKey key{Kind::UKey};
};

TEST_F(ApplicationCommands, CreateSendsTheEightyByteBodyInWireOrder) {
    Struct_cosAPPLICATIONINFO info = skfapps::AppInfo("APPX");
    info.adminPinRetryCount = 0x00000102;
    info.userPinRetryCount = 0x0A0B0C0D;
    info.createFileRights = 0x11223344;
    info.option1 = 0x76;
    info.option2 = 0x77;
    info.option3 = 0x0304;
    // The card is not authenticated here and would answer DEV_NEED_PIN; the queued 90 00 lets the
    // call succeed so that only the bytes matter.
    key.card().failNext(0x9000);
    ASSERT_EQ(skf().createApplication(key.handle(), key.settings(), &info), OK);
    const Bytes apdu = Last();
    // Seven bytes of header and length, then the body; the length field 00 00 50 is 0x50 = 80.
    ASSERT_EQ(apdu.size(), 7u + 80u);
    EXPECT_EQ(Bytes(apdu.begin(), apdu.begin() + 7), Hex("80 20 00 00 00 00 50"));
    const Bytes body(apdu.begin() + 7, apdu.end());
    // The fields stand at fixed offsets: name at 0, administrator PIN at 32 and its retries at 48,
    // user PIN at 52 and its retries at 68, rights at 72, options from 76. Numbers go high byte
    // first, so 0x0102 retries read 00 00 01 02.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), Text("APPX"));
    EXPECT_EQ(Bytes(body.begin() + 32, body.begin() + 40), Text("admin-12"));
    EXPECT_EQ(Bytes(body.begin() + 48, body.begin() + 52), Hex("00 00 01 02"));
    EXPECT_EQ(Bytes(body.begin() + 52, body.begin() + 60), Text("user-123"));
    EXPECT_EQ(Bytes(body.begin() + 68, body.begin() + 76), Hex("0A 0B 0C 0D 11 22 33 44"));
    EXPECT_EQ(Bytes(body.begin() + 76, body.end()), Hex("76 77 03 04"));
}

TEST_F(ApplicationCommands, KeyRefusesCreationWithoutDeviceAuthenticationAndTwiceTheSameName) {
    const Struct_cosAPPLICATIONINFO info = skfapps::AppInfo("APP1");
    EXPECT_EQ(skf().createApplication(key.handle(), key.settings(), &info), DEV_NEED_PIN);
    skfapps::Authenticate(key.card());
    ASSERT_EQ(skf().createApplication(key.handle(), key.settings(), &info), OK);
    EXPECT_EQ(skf().createApplication(key.handle(), key.settings(), &info), FILE_EXISTS);
    // Cleared only after APP1 exists, so the refused deletion is due to the missing authentication
    // and not to a missing application.
    key.card().withState([](skfsim::CardState& s) { s.device.authenticated = false; });
    EXPECT_EQ(skf().deleteApplication(key.handle(), key.settings(), Name("APP1"), 4), DEV_NEED_PIN);
}

TEST_F(ApplicationCommands, CloseSendsTheIdBigEndianAndTheKeyDecides) {
    // No such application exists: FILE_NOT_FOUND is the card's verdict, so the library has sent
    // the unknown id on.
    EXPECT_EQ(skf().closeApplication(key.handle(), key.settings(), 0x1234), FILE_NOT_FOUND);
    EXPECT_EQ(Last(), Hex("80 28 00 00 00 00 02 12 34"));
}

TEST_F(ApplicationCommands, OpenSendsTheNameWithLeTen) {
    _COSAPI_SKF_AppOpenInfo open{};
    EXPECT_EQ(skf().openApplication(key.handle(), key.settings(), Name("ABCD"), 4, &open), FILE_NOT_FOUND);
    EXPECT_EQ(Last(), Hex("80 26 00 00 00 00 04 41 42 43 44 00 0A"));
}

TEST_F(ApplicationCommands, OpenReplyOfAnotherSizeThanTenLeavesTheRecord) {
    // One byte either side of the expected ten. The replies are full of 0x01, so a partial copy
    // would show as 0x0101 in half6 or 0x01010101 in word0.
    for (size_t size : {9u, 11u}) {
        key.card().answerNext(skfsim::Answer::ok(Bytes(size, 0x01)));
        _COSAPI_SKF_AppOpenInfo open{};
        open.half6 = 0xBEEF;
        EXPECT_EQ(skf().openApplication(key.handle(), key.settings(), Name("APP1"), 4, &open), RECEIVE_DATA_INVALID)
            << size;
        EXPECT_EQ(open.half6, 0xBEEF);
        EXPECT_EQ(open.word0, 0u);
    }
}

struct EmptyListCase {
    bool nullBuffer;
    // Capacity passed in; lengthOut is what the same variable must hold after the call.
    uint64_t lengthIn;
    uint32_t code;
    uint64_t lengthOut;
};

TEST_F(ApplicationCommands, AnEmptyListIsOneZeroByte) {
    // With a null buffer the capacity is ignored and the needed size, 1, is reported. With a
    // buffer, capacity 0 fails and stays 0, while 1 and 16 both end as 1.
    const EmptyListCase cases[] = {
        {true, 0, OK, 1},
        {false, 0, BUFFER_TOO_SMALL, 0},
        {false, 1, OK, 1},
        {false, 16, OK, 1},
    };
    for (const EmptyListCase& c : cases) {
        Bytes buffer(16, 0xEE);
        uint64_t length = c.lengthIn;
        EXPECT_EQ(skf().enumApplication(key.handle(), key.settings(), c.nullBuffer ? nullptr : buffer.data(), &length),
                  c.code);
        EXPECT_EQ(length, c.lengthOut);
        if (!c.nullBuffer) {
            EXPECT_EQ(buffer[0], c.code == OK ? 0x00 : 0xEE);
        }
        EXPECT_EQ(Last(), Hex("80 22 00 00 00 00 00"));
    }
}

TEST_F(ApplicationCommands, ListLongerThanTheBufferLeavesTheLength) {
    // Two names of 9 and 8 letters with their zeros and the final zero: 10 + 9 + 1 = 20 bytes, one
    // more than the buffer holds.
    const Bytes list = Hex("41 41 41 41 41 41 41 41 41 00 42 42 42 42 42 42 42 42 00 00");
    key.card().answerNext(skfsim::Answer::ok(list));
    Bytes buffer(19, 0xEE);
    uint64_t length = 19;
    EXPECT_EQ(skf().enumApplication(key.handle(), key.settings(), buffer.data(), &length), BUFFER_TOO_SMALL);
    // The needed size is not reported on failure; a caller learns it by asking again with a null
    // buffer, as below.
    EXPECT_EQ(length, 19u);
    EXPECT_EQ(buffer, Bytes(19, 0xEE));
    key.card().answerNext(skfsim::Answer::ok(list));
    EXPECT_EQ(skf().enumApplication(key.handle(), key.settings(), nullptr, &length), OK);
    EXPECT_EQ(length, 20u);
}

TEST_F(ApplicationCommands, BadArgumentsSendNothing) {
    // Drops whatever was received before, so the final check counts these calls alone.
    key.card().clearReceived();
    _COSAPI_SKF_AppOpenInfo open{};
    EXPECT_EQ(skf().createApplication(key.handle(), key.settings(), nullptr), ARGUMENTBAD);
    // The length pointer is required even though a null buffer is allowed.
    EXPECT_EQ(skf().enumApplication(key.handle(), key.settings(), nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(skf().deleteApplication(key.handle(), key.settings(), Name("A"), 0), ARGUMENTBAD);
    EXPECT_EQ(skf().deleteApplication(key.handle(), key.settings(), nullptr, 1), ARGUMENTBAD);
    EXPECT_EQ(skf().openApplication(key.handle(), key.settings(), Name("A"), 0, &open), ARGUMENTBAD);
    EXPECT_EQ(skf().openApplication(key.handle(), key.settings(), Name("A"), 1, nullptr), ARGUMENTBAD);
    EXPECT_TRUE(key.card().received().empty());
}

TEST(ApplicationObjects, WithoutAnExchangeEveryOperationIsRefusedFirst) {
    SKFAPI_SKFUKey skf(nullptr);
    uint64_t length = 0;
    // The arguments are bad as well, yet the result is BASEAPI_INVALID and not ARGUMENTBAD: the
    // exchange is checked before them.
    EXPECT_EQ(skf.createApplication(nullptr, nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(skf.enumApplication(nullptr, nullptr, nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(skf.deleteApplication(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    EXPECT_EQ(skf.openApplication(nullptr, nullptr, nullptr, 0, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(skf.closeApplication(nullptr, nullptr, 1), BASEAPI_INVALID);
    EXPECT_EQ(skf.enumFiles(nullptr, nullptr, 1, nullptr, &length), BASEAPI_INVALID);
    EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0, 1, nullptr, 0, nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(skf.createContainer(nullptr, nullptr, 1, nullptr, 0, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(skf.exportCertificate(nullptr, nullptr, 1, 1, 1, nullptr, nullptr), BASEAPI_INVALID);
}

}  // namespace
