// Sensor images of the match-on-chip modules: the one-reply read of types 0
// to 2 on every member, and the chunked read of type 3 on the serial and the
// mass-storage modules, against a module on a fake transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_FenuxModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOCDataFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/APIs/FPAPI/FakeMOCMembers.h"
#include "COSAPI/APIs/FPAPI/FakeModuleLink.h"
#include "COSAPI/Protocols/TestBytes.h"

namespace {

using fake::Bytes;

// The number handed to fake::ModuleLink together with true for its second argument, used for both
// mass-market WBF members below; kFakeSerial goes with false.
constexpr uint32_t kFakeVendorTag = 104;
constexpr uint32_t kFakeSerial = 105;

// Byte i is seed + 13 * i modulo 256, so Pattern(3, 1) gives 1, 14, 27. Since 13 is odd, the
// sequence repeats only after 256 bytes, and a shifted, swapped or dropped stretch of an image
// shows up in a plain comparison.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// Builds a reply the way the fake handlers return one: the status byte first, the data right
// behind it with no length in between.
Bytes WithStatus(uint8_t status, const Bytes& data) {
    Bytes payload{status};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

// Runs the same checks over the three members that read an image with one command. Member 2 is the
// serial one and gets its own link kind and exchange object; members 0 and 1 share the WBF
// exchange.
TEST(MOCSensorImage, OneReplyTypesOnEveryMember) {
    const Bytes image = Pattern(5000, 3);
    for (int member = 0; member < 3; ++member) {
        SCOPED_TRACE(member);
        const bool serial = member == 2;
        fake::ModuleLink link(serial ? kFakeSerial : kFakeVendorTag, !serial);
        BaseAPIEx_WBFKey wbf;
        BaseAPIEx_SerialFPModule line;
        std::unique_ptr<FPAPI> api;
        if (member == 0) api = std::make_unique<FPAPI_WBFMOCFPModule>(&wbf);
        if (member == 1) api = std::make_unique<FPAPI_WBFMOCDataFPModule>(&wbf);
        if (member == 2) api = std::make_unique<FPAPI_SerialMOCFPModule>(&line);
        // The handler ignores the command code and returns the same image each time, so only the
        // code check below tells the three types apart.
        link.setHandler([&](uint8_t, const Bytes&) { return WithStatus(0x00, image); });
        for (uint8_t type = 0; type <= 2; ++type) {
            // Empties the log so that the count of two below covers just this type's length query
            // and read.
            link.clear();
            size_t length = 0;
            // A null output asks for the length only. The image still has to come from the module
            // for that, which is why the two calls leave two commands in the log.
            ASSERT_EQ(api->getSensorImage(link.handle(), nullptr, type, nullptr, &length), OK);
            EXPECT_EQ(length, image.size());
            Bytes out(length);
            ASSERT_EQ(api->getSensorImage(link.handle(), nullptr, type, out.data(), &length), OK);
            EXPECT_EQ(out, image);
            ASSERT_EQ(link.commands().size(), 2u);
            // Types 0, 1 and 2 go out as 0x43, 0x44 and 0x45, with no data.
            EXPECT_EQ(link.commands()[0].code, 0x43 + type);
            EXPECT_TRUE(link.commands()[0].data.empty());
            // No settings are passed, so this is the time-out the read picks for itself.
            EXPECT_EQ(link.commands()[0].timeoutMs, 60000u);
        }
        // One byte too small: refused, the length as the caller gave it.
        Bytes out(image.size() - 1);
        // 4999 bytes of room for an image of 5000.
        size_t length = out.size();
        EXPECT_EQ(api->getSensorImage(link.handle(), nullptr, 0, out.data(), &length), BUFFER_TOO_SMALL);
        EXPECT_EQ(length, image.size() - 1);
        // The log must be empty here, because the refusals that follow are judged by it staying
        // empty.
        link.clear();
        // Types the member does not offer send nothing.
        const uint8_t refused = serial ? 4 : 3;
        // The serial member also offers type 3, so its first refused type is 4; for the other two
        // it is 3.
        EXPECT_EQ(api->getSensorImage(link.handle(), nullptr, refused, nullptr, &length), NOT_SUPPORTED);
        EXPECT_EQ(api->getSensorImage(link.handle(), nullptr, 200, nullptr, &length), NOT_SUPPORTED);
        // Type 0 is a valid type, so this failure comes from the null length pointer alone.
        EXPECT_EQ(api->getSensorImage(link.handle(), nullptr, 0, nullptr, nullptr), ARGUMENTBAD);
        EXPECT_TRUE(link.commands().empty());
        // A reply of one status byte and no image: 0xE6 must surface as the bad-image code and not
        // as an empty image.
        link.setHandler([](uint8_t, const Bytes&) { return Bytes{0xE6}; });
        EXPECT_EQ(api->getSensorImage(link.handle(), nullptr, 1, nullptr, &length), DEV_FP_BAD_IMAGE);
    }
    // An object without an exchange reports that first, even though the device handle is null as
    // well.
    FPAPI_WBFMOCFPModule bare(nullptr);
    size_t length = 0;
    EXPECT_EQ(bare.getSensorImage(nullptr, nullptr, 0, nullptr, &length), BASEAPI_INVALID);
}

// The serial or the mass-storage module playing a chunked capture: the
// state query is answered with the statuses in waits, then with the block
// count; each block request with its block.
enum class ChunkedMember { Serial, Fenux };

// Runs each test against both modules through one set of helpers. A test fills waits, stateData
// and blocks, calls Read, and then inspects the commands that were logged; the helpers hide which
// of the two transports is in use.
class ChunkedImage : public ::testing::TestWithParam<ChunkedMember> {
protected:
    // Declared first because the helpers and SetUp branch on it; the test parameter is already set
    // when the fixture is constructed.
    const bool serial = GetParam() == ChunkedMember::Serial;
    // SetUp creates just one of link and disk, and the other stays null, so access has to go
    // through the helpers that check serial.
    std::unique_ptr<fake::ModuleLink> link;
    std::unique_ptr<fake::DiskModule> disk;
    // Both exchange objects stand ahead of api, which is built on a pointer to one of them, so
    // they are destroyed after it.
    BaseAPIEx_SerialFPModule line;
    BaseAPIEx_FenuxModule storage;
    std::unique_ptr<FPAPI_MOCModule> api;
    // Used up from the front, one status for each state query; a test that wants a second wait has
    // to fill it again.
    std::vector<uint8_t> waits;
    Bytes stateData;  // the state reply's data: the block count first
    // The second data byte of a block request is the index into this list.
    std::vector<Bytes> blocks;
    uint8_t blockStatus = 0x00;

    void SetUp() override {
        if (serial) {
            link = std::make_unique<fake::ModuleLink>(kFakeSerial, false);
            api = std::make_unique<FPAPI_SerialMOCFPModule>(&line);
        } else {
            disk = std::make_unique<fake::DiskModule>();
            api = std::make_unique<FPAPI_FenuxModule>(&storage);
        }
        // The handler captures this and reads the fields when a command arrives, so tests may
        // change them after SetUp.
        setHandler([this](uint8_t code, const Bytes& data) -> Bytes {
            if (code == 0x47 && data == Bytes{0x00, 0x00}) {
                // While statuses are left, a query gets a bare status without data. With three of
                // them, the fourth query is the one that receives the block count.
                if (!waits.empty()) {
                    const uint8_t status = waits.front();
                    waits.erase(waits.begin());
                    return {status};
                }
                return WithStatus(0x00, stateData);
            }
            // A request for a block past the end falls through to the bare success below, and so
            // yields no data.
            if (code == 0x47 && data.size() == 2 && data[0] == 0x01 && data[1] < blocks.size()) {
                return WithStatus(blockStatus, blocks[data[1]]);
            }
            // The start command 0x46 and the abort 0xF2 end up here.
            return {0x00};
        });
    }
    // Replaces the whole handler, so a test that calls this no longer has waits, stateData or
    // blocks played back.
    void setHandler(fake::Handler handler) {
        if (serial) {
            link->setHandler(std::move(handler));
        } else {
            disk->setHandler(std::move(handler));
        }
    }
    void* handle() const { return serial ? link->handle() : disk->handle(); }
    const std::vector<fake::Command>& commands() const { return serial ? link->commands() : disk->commands(); }
    // The time-out the transport saw for each command.
    std::vector<uint64_t> timeouts() const {
        if (!serial) return disk->timeouts();
        std::vector<uint64_t> all;
        for (const auto& c : link->commands()) all.push_back(c.timeoutMs);
        return all;
    }
    void clear() {
        if (serial) {
            link->clear();
        } else {
            disk->clear();
        }
    }
    // Renders each command as its code followed by its data, for example "47 01 00" for the
    // request for block 0, so a whole exchange compares as a list of strings.
    std::vector<std::string> allSent() const {
        std::vector<std::string> all;
        for (const auto& c : commands()) {
            Bytes bytes{c.code};
            bytes.insert(bytes.end(), c.data.begin(), c.data.end());
            all.push_back(ToHex(bytes));
        }
        return all;
    }
    // Fixes the image type to 3. A null out turns into a null buffer, which makes the call a
    // length query.
    uint32_t Read(Bytes* out, size_t* length, const _cosDeviceContext* settings = nullptr) {
        return api->getSensorImage(handle(), settings, 3, out == nullptr ? nullptr : out->data(), length);
    }
};

TEST_P(ChunkedImage, WaitsForTheFingerThenReadsEveryBlockAndAborts) {
    waits = {0xD0, 0xD0, 0xD0};
    blocks = {Pattern(3400, 1), Pattern(1000, 2)};
    stateData = {2};
    Bytes out(4400);
    size_t length = out.size();
    ASSERT_EQ(Read(&out, &length), OK);
    EXPECT_EQ(length, 4400u);
    Bytes expected = blocks[0];
    expected.insert(expected.end(), blocks[1].begin(), blocks[1].end());
    EXPECT_EQ(out, expected);
    // One start, three waiting queries and the one that returns the count, two block requests, and
    // the abort: eight commands.
    const std::vector<std::string> sent = {"46",       "47 00 00", "47 00 00", "47 00 00",
                                           "47 00 00", "47 01 00", "47 01 01", "F2"};
    EXPECT_EQ(allSent(), sent);
    // The read runs on a copy of the caller's context; the serial abort
    // brings its own time-out, the mass-storage abort keeps the caller's.
    _cosDeviceContext settings{};
    settings.timeoutValid = 1;
    settings.timeout = 123;
    clear();
    // The first read used up waits, so this one needs a single state query and sends five
    // commands: start, query, two blocks, abort.
    blocks = {Pattern(3400, 1), Pattern(1000, 2)};
    ASSERT_EQ(Read(&out, &length, &settings), OK);
    const std::vector<uint64_t> t = timeouts();
    ASSERT_EQ(t.size(), 5u);
    // The bound i + 1 < size leaves out the last command, the abort, which is checked on its own.
    for (size_t i = 0; i + 1 < t.size(); ++i) EXPECT_EQ(t[i], 123u) << i;
    EXPECT_EQ(t.back(), serial ? 500u : 123u);
    EXPECT_EQ(settings.timeout, 123u);
}

// These four statuses must neither end the wait nor count as errors: four waiting replies plus the
// one with the block count make five state queries.
TEST_P(ChunkedImage, FingerFeedbackKeepsWaiting) {
    waits = {0xD4, 0xD5, 0xD6, 0xE0};
    blocks = {Pattern(10, 1)};
    stateData = {1};
    size_t length = 0;
    ASSERT_EQ(Read(nullptr, &length), OK);
    EXPECT_EQ(length, 10u);
    const std::vector<std::string> sent = allSent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "47 00 00"), 5);
    EXPECT_EQ(sent.back(), "F2");
}

// With a count of zero no block request may go out. The call succeeds, sets the length to 0 and
// leaves the buffer's 0xAA bytes alone.
TEST_P(ChunkedImage, NoBlocksIsAnEmptyImage) {
    stateData = {0};
    Bytes out(16, 0xAA);
    size_t length = out.size();
    ASSERT_EQ(Read(&out, &length), OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out, Bytes(16, 0xAA));
    const std::vector<std::string> sent = {"46", "47 00 00", "F2"};
    EXPECT_EQ(allSent(), sent);
}

TEST_P(ChunkedImage, EveryFailureStillAborts) {
    // Each row differs in where the read breaks. A block of 3401 bytes is refused where 3400 is
    // accepted, and its capacity of 10000 rules out the buffer as the cause; the last row needs
    // 3401 bytes and offers 3400.
    const struct {
        const char* what;
        std::vector<uint8_t> waits;
        Bytes stateData;
        std::vector<size_t> blockSizes;
        uint8_t blockStatus;
        size_t capacity;
        uint32_t code;
    } cases[] = {
        {"bad image while waiting", {0xD0, 0xE6}, {1}, {10}, 0x00, 100, DEV_FP_BAD_IMAGE},
        {"state without data", {}, {}, {}, 0x00, 100, IN_DATA_INVALID},
        {"block too long", {}, {2}, {3401, 10}, 0x00, 10000, IN_DATA_INVALID},
        {"block refused", {}, {1}, {10}, 0xE2, 100, DEV_FP_COMMON_ERROR},
        {"buffer too small", {}, {2}, {3400, 1}, 0x00, 3400, BUFFER_TOO_SMALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the closing abort could be one left over from the row before.
        clear();
        waits = c.waits;
        stateData = c.stateData;
        blocks.clear();
        for (size_t n : c.blockSizes) blocks.push_back(Pattern(n, 5));
        blockStatus = c.blockStatus;
        Bytes out(c.capacity, 0xAA);
        size_t length = out.size();
        EXPECT_EQ(Read(&out, &length), c.code);
        EXPECT_EQ(length, c.capacity);  // no partial image reaches the caller
        ASSERT_FALSE(commands().empty());
        EXPECT_EQ(allSent().back(), "F2");
    }
}

TEST_P(ChunkedImage, RefusedStartIsAbortedToo) {
    // The start is answered with 0xFC and everything else with success, so the error must come
    // from the start. No state query may follow, only the abort.
    setHandler([](uint8_t code, const Bytes&) -> Bytes { return {code == 0x46 ? uint8_t{0xFC} : uint8_t{0}}; });
    size_t length = 0;
    EXPECT_EQ(Read(nullptr, &length), COMMAND_INVALID);
    const std::vector<std::string> sent = {"46", "F2"};
    EXPECT_EQ(allSent(), sent);
}

TEST_P(ChunkedImage, AFingerThatNeverComesEndsWithATimeOut) {
    // Each state query gets 0xD0 for as long as the read keeps asking, so only the wait limit can
    // end it.
    setHandler([](uint8_t code, const Bytes&) -> Bytes { return {code == 0x47 ? uint8_t{0xD0} : uint8_t{0}}; });
    // Shortens the wait to 200 ms to keep the test quick.
    api->setImageWaitLimitMs(200);
    size_t length = 0;
    EXPECT_EQ(Read(nullptr, &length), DEV_TIMEOUT);
    // The start, at least one state query, and the abort, however busy the machine.
    EXPECT_GE(commands().size(), 3u);
    EXPECT_EQ(allSent().back(), "F2");
}

// Supplies the suffix of the test names. GoogleTest requires these to be unique and made of plain
// alphanumeric characters.
std::string ChunkedMemberName(const ::testing::TestParamInfo<ChunkedMember>& member) {
    return member.param == ChunkedMember::Serial ? "Serial" : "Fenux";
}

// Each TEST_P above runs twice, once for each member.
INSTANTIATE_TEST_SUITE_P(Members, ChunkedImage, ::testing::Values(ChunkedMember::Serial, ChunkedMember::Fenux),
                         ChunkedMemberName);

}  // namespace
