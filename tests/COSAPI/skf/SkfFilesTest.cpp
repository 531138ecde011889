// Files of an application on the simulated SKF key through the connected
// device's SKF family: created, listed, described, deleted, read and written
// in pieces (the pieces byte for byte), a file past 64 KiB, reads past the
// end, replies of a wrong size and the key's access rights.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/skf/SkfAppKit.h"

namespace {

using skfapps::Bytes;
using skfapps::Cat;
using skfapps::Hex;
using skfapps::Name;
using skfapps::Text;
using skftest::Kind;
using skftest::SkfKey;

// The i / 251 term breaks the 256-byte cycle of i * 7, so data from a wrong offset shows. Byte 0
// is 0, while byte 4096 is 28672 + 16, which the cast cuts to 16, so a piece taken from the wrong
// 4096-byte block compares unequal.
Bytes Pattern(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return out;
}

_COSAPI_SKF_FileAttr Attr(const std::string& name, uint32_t size, uint32_t read = skfapps::kEveryone,
                          uint32_t write = skfapps::kEveryone) {
    _COSAPI_SKF_FileAttr attr{};
    // The name is copied without a terminator and relies on the zeroed record for padding; callers
    // must keep it within attr.name.
    std::memcpy(attr.name, name.data(), name.size());
    attr.fileSize = size;
    attr.readRights = read;
    attr.writeRights = write;
    return attr;
}

class Files : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        ASSERT_EQ(key.connectResult(), OK);
        app = skfapps::OpenNewApp(key, "APP1");
        // The expected command bytes below spell the application out as 00 01, so they depend on
        // this identifier. A failure here also keeps the test body from running.
        ASSERT_EQ(app, 1);
    }
    SKFAPI& skf() { return key.skf(); }
    skfsim::SkfCard& card() { return key.card(); }
    void Create(const std::string& name, uint32_t size, uint32_t read = skfapps::kEveryone,
                uint32_t write = skfapps::kEveryone) {
        const _COSAPI_SKF_FileAttr attr = Attr(name, size, read, write);
        ASSERT_EQ(skf().createFile(key.handle(), key.settings(), app, &attr), OK);
    }
    // The file's bytes as the key holds them.
    Bytes Stored(const std::string& name) {
        return card().withState([&](skfsim::CardState& s) { return s.applications.at(app).files.at(name).data; });
    }
    // Puts content on the card without writeFile, so read tests do not depend on it. The data is
    // replaced whole, so callers pass as many bytes as they created the file with.
    void Store(const std::string& name, const Bytes& data) {
        card().withState([&](skfsim::CardState& s) { s.applications.at(app).files.at(name).data = data; });
    }
    uint32_t Read(const std::string& name, uint64_t offset, uint64_t size, Bytes* out) {
        // The 0xEE filler makes bytes that readFile leaves alone stand out. The length goes in as
        // the buffer's capacity and its returned value is dropped, so tests of the length call
        // readFile themselves.
        out->assign(size, 0xEE);
        uint64_t length = size;
        return skf().readFile(key.handle(), key.settings(), app, offset, size, Name(name), name.size(), out->data(),
                              &length);
    }
    uint32_t Write(const std::string& name, uint64_t offset, const Bytes& data) {
        return skf().writeFile(key.handle(), key.settings(), app, offset, Name(name), name.size(), data.data(),
                               data.size());
    }

    SkfKey key{GetParam()};
    uint16_t app = 0;
};

// A type of its own lets the tests below run on one binding while they share the fixture.
class FilesOneBinding : public Files {};

// The worked example: 10,000 bytes from 0x0100 of application 1 with a
// 4-byte name go as three pieces with Le 27 10.
TEST_P(Files, ReadInPiecesByteForByte) {
    // The file ends where the read ends, so the last piece is cut to the remainder: 10000 - 2 *
    // 4096 = 1808, or 07 10.
    Create("fil1", 0x0100 + 10000);
    const Bytes content = Pattern(0x0100 + 10000);
    Store("fil1", content);
    card().clearReceived();
    Bytes out;
    ASSERT_EQ(Read("fil1", 0x0100, 10000, &out), OK);
    EXPECT_EQ(out, Bytes(content.begin() + 0x0100, content.end()));
    const std::vector<Bytes> sent = card().received();
    ASSERT_EQ(sent.size(), 3u);
    // The 0C at the end counts 12 data bytes: application, offset, piece length and name length at
    // two bytes each, then the four of the name. Offsets rise by 0x1000, while Le repeats the
    // length of the whole read, not of the piece.
    const Bytes head = Hex("80 38 00 00 00 00 0C");
    EXPECT_EQ(sent[0], Cat(Cat(head, Hex("00 01 01 00 10 00 00 04")), Cat(Text("fil1"), Hex("27 10"))));
    EXPECT_EQ(sent[1], Cat(Cat(head, Hex("00 01 11 00 10 00 00 04")), Cat(Text("fil1"), Hex("27 10"))));
    EXPECT_EQ(sent[2], Cat(Cat(head, Hex("00 01 21 00 07 10 00 04")), Cat(Text("fil1"), Hex("27 10"))));
}

INSTANTIATE_TEST_SUITE_P(Bindings, Files, ::testing::Values(Kind::UKey, Kind::Serial), skftest::KindName);
INSTANTIATE_TEST_SUITE_P(Binding, FilesOneBinding, ::testing::Values(Kind::UKey), skftest::KindName);

// The worked example of a write: 10,000 bytes at 0 with a 4-byte name go
// as pieces of 4082 bytes at 0000, 0FF2 and 1FE4.
TEST_P(FilesOneBinding, WriteInPiecesByteForByte) {
    Create("fil1", 10000);
    const Bytes data = Pattern(10000);
    card().clearReceived();
    ASSERT_EQ(Write("fil1", 0, data), OK);
    EXPECT_EQ(Stored("fil1"), data);
    const std::vector<Bytes> sent = card().received();
    ASSERT_EQ(sent.size(), 3u);
    // The first head's length 0F FE is 4094: application, offset, name length and data length take
    // 8 bytes, the name 4 and the data 4082 (0F F2). The last piece carries 10000 - 8164 = 1836
    // bytes (07 2C) in a field of 1848 (07 38).
    const struct {
        const char* head;
        size_t from, to;
    } pieces[] = {
        {"80 3A 00 00 00 0F FE 00 01 00 00 00 04 66 69 6C 31 0F F2", 0, 4082},
        {"80 3A 00 00 00 0F FE 00 01 0F F2 00 04 66 69 6C 31 0F F2", 4082, 8164},
        {"80 3A 00 00 00 07 38 00 01 1F E4 00 04 66 69 6C 31 07 2C", 8164, 10000},
    };
    for (size_t i = 0; i < 3; ++i) {
        const Bytes expected = Cat(Hex(pieces[i].head), Bytes(data.begin() + static_cast<long>(pieces[i].from),
                                                              data.begin() + static_cast<long>(pieces[i].to)));
        EXPECT_EQ(sent[i], expected) << "piece " << i;
    }
}

TEST_P(FilesOneBinding, PieceSizesFollowTheNameAndLengthEdges) {
    Create("file-name1", 9000);  // a 10-byte name: write pieces of 4076
    card().clearReceived();
    // A data field of 4094 less 8 fixed bytes and a 10-byte name leaves 4076, so this write just
    // fits one command and the next, a byte longer, needs two.
    ASSERT_EQ(Write("file-name1", 0, Pattern(4076)), OK);
    EXPECT_EQ(card().received().size(), 1u);
    card().clearReceived();
    ASSERT_EQ(Write("file-name1", 0, Pattern(4077)), OK);
    ASSERT_EQ(card().received().size(), 2u);
    // Header 7, then application, offset and name length 6, name 10, data length 2 and the one
    // byte left over.
    EXPECT_EQ(card().received()[1].size(), 7u + 6 + 10 + 2 + 1);

    struct ReadCase {
        uint64_t size;
        std::vector<Bytes> pieceFields;  // offset and piece length of each piece
        Bytes le;
    };
    // Read pieces hold up to 4096 bytes with this longer name too. 4097 bytes from 0x0010 split
    // into 4096 at 00 10 and 1 at 10 10, both with Le 10 01.
    const ReadCase cases[] = {
        {100, {Hex("00 10 00 64")}, Hex("00 64")},
        {4096, {Hex("00 10 10 00")}, Hex("10 00")},
        {4097, {Hex("00 10 10 00"), Hex("10 10 00 01")}, Hex("10 01")},
    };
    for (const ReadCase& c : cases) {
        card().clearReceived();
        Bytes out;
        ASSERT_EQ(Read("file-name1", 0x0010, c.size, &out), OK) << c.size;
        const std::vector<Bytes> sent = card().received();
        ASSERT_EQ(sent.size(), c.pieceFields.size()) << c.size;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(Bytes(sent[i].begin() + 9, sent[i].begin() + 13), c.pieceFields[i]) << c.size;
            EXPECT_EQ(Bytes(sent[i].end() - 2, sent[i].end()), c.le) << c.size;
        }
    }
}

// Offsets are 16 bits: a file past 64 KiB is read and written in its first
// 64 KiB, whole, and nothing is sent that would wrap to its start.
TEST_P(FilesOneBinding, FileLargerThan64KiB) {
    Create("big1", 70000);
    const Bytes data = Pattern(65536);
    ASSERT_EQ(Write("big1", 0, data), OK);
    const Bytes stored = Stored("big1");
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 65536), data);
    // The 4464 bytes beyond the write keep the zeros the file was created with.
    EXPECT_EQ(Bytes(stored.begin() + 65536, stored.end()), Bytes(70000 - 65536, 0));

    card().clearReceived();
    Bytes out;
    ASSERT_EQ(Read("big1", 0, 65536, &out), OK);
    EXPECT_EQ(out, data);
    const std::vector<Bytes> sent = card().received();
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(Bytes(sent[15].end() - 2, sent[15].end()), Hex("00 00"));  // Le 65,536

    card().clearReceived();
    // The whole range is checked before the first piece goes out: 65000 + 1000 = 66000 exceeds
    // 65536, so even the part within reach is not read.
    EXPECT_EQ(Read("big1", 65000, 1000, &out), ARGUMENTBAD);
    EXPECT_EQ(Read("big1", 65536, 1, &out), ARGUMENTBAD);
    EXPECT_EQ(Read("big1", 0, 65537, &out), ARGUMENTBAD);
    EXPECT_EQ(Write("big1", 65000, Pattern(1000)), ARGUMENTBAD);
    // 2^32 becomes 0 when cut to 32 bits as well as to 16, so the check must see the full 64-bit
    // offset; otherwise these bytes would land at the start of the file.
    EXPECT_EQ(Write("big1", 0x1'0000'0000ull, Pattern(10)), ARGUMENTBAD);
    EXPECT_TRUE(card().received().empty());
    const Bytes after = Stored("big1");
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 65536), data);
}

TEST_P(FilesOneBinding, ReadPastTheEndFails) {
    Create("short", 100);
    Store("short", Pattern(100));
    Bytes out;
    // Bytes 80 to 99 exist, but a reply shorter than the 50 asked for counts as a failure, not as
    // a partial read.
    EXPECT_EQ(Read("short", 80, 50, &out), RECEIVE_DATA_INVALID);  // the key answers 20 bytes
    EXPECT_EQ(Read("short", 200, 10, &out), DEV_SW_6B00);          // the key refuses
    EXPECT_EQ(Write("short", 90, Pattern(20)), DEV_SW_6B00);
}

TEST_P(FilesOneBinding, APieceOfAnotherLengthFailsWithoutOverrunOrGap) {
    Create("fil1", 9000);
    // One byte under and one over the piece asked for. A short piece would leave a hole before the
    // next, a long one would run past its place.
    for (size_t replyLen : {4095u, 4097u}) {
        key.card().answerNext(skfsim::Answer::ok(Bytes(replyLen, 0x11)));
        // The buffer reaches past the 4096 bytes asked for, so a 4097-byte reply copied whole
        // would turn buffer[4096] from EE to 11 within memory the test owns.
        Bytes buffer(8192 + 16, 0xEE);
        uint64_t length = 4096;
        EXPECT_EQ(skf().readFile(key.handle(), key.settings(), app, 0, 4096, Name("fil1"), 4, buffer.data(), &length),
                  RECEIVE_DATA_INVALID)
            << replyLen;
        EXPECT_EQ(buffer[4096], 0xEE);
        EXPECT_EQ(length, 4096u);
    }
}

TEST_P(FilesOneBinding, SizeQueriesAndEmptyReadsSendNothing) {
    Create("fil1", 100);
    card().clearReceived();
    uint64_t length = 100;
    // A null buffer asks for the length, which is the 60 requested and not the file's 100. A
    // capacity below that fails even without a buffer and leaves the length as it was.
    EXPECT_EQ(skf().readFile(key.handle(), key.settings(), app, 0, 60, Name("fil1"), 4, nullptr, &length), OK);
    EXPECT_EQ(length, 60u);
    length = 59;
    EXPECT_EQ(skf().readFile(key.handle(), key.settings(), app, 0, 60, Name("fil1"), 4, nullptr, &length),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 59u);
    Bytes buffer(4);
    length = 4;
    // An empty read succeeds but leaves the length at the capacity passed in, so it does not tell
    // the number of bytes read. An empty write is refused.
    EXPECT_EQ(skf().readFile(key.handle(), key.settings(), app, 0, 0, Name("fil1"), 4, buffer.data(), &length), OK);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(skf().writeFile(key.handle(), key.settings(), app, 0, Name("fil1"), 4, buffer.data(), 0), ARGUMENTBAD);
    // A write name leaves room for at least one data byte.
    const Bytes longName(4086, 'n');
    // 8 fixed bytes and 4086 of name already fill the 4094 of a write command.
    EXPECT_EQ(skf().writeFile(key.handle(), key.settings(), app, 0, longName.data(), longName.size(), buffer.data(), 4),
              ARGUMENTBAD);
    // 8 + 65528 = 65536, one more than the two-byte length of a command can state.
    const Bytes hugeName(65528, 'n');
    EXPECT_EQ(skf().readFile(key.handle(), key.settings(), app, 0, 4, hugeName.data(), hugeName.size(), buffer.data(),
                             &length),
              ARGUMENTBAD);
    EXPECT_TRUE(card().received().empty());
}

TEST_P(FilesOneBinding, CreatedListedDescribedAndDeleted) {
    uint64_t length = 0;
    ASSERT_EQ(skf().enumFiles(key.handle(), key.settings(), app, nullptr, &length), OK);
    EXPECT_EQ(length, 1u);  // no file: one 0 byte

    card().clearReceived();
    Create("fil1", 0x1000, skfapps::kUser, skfapps::kEveryone);
    const Bytes create = card().received().back();
    // The length 2C is 44: a 32-byte name field and three big-endian 32-bit numbers, namely size,
    // read rights and write rights.
    EXPECT_EQ(Bytes(create.begin(), create.begin() + 7), Hex("80 30 00 01 00 00 2C"));
    EXPECT_EQ(Bytes(create.begin() + 7 + 32, create.end()), Hex("00 00 10 00 00 00 00 10 00 00 00 FF"));
    Create("fil2", 10);

    Bytes names(32);
    length = names.size();
    ASSERT_EQ(skf().enumFiles(key.handle(), key.settings(), app, names.data(), &length), OK);
    names.resize(length);
    // Each name ends in a 0 byte and one more closes the list, which is why an empty list still
    // counts 1. Here 11 of the 32 bytes are used.
    EXPECT_EQ(names, Cat(Text("fil1"), Cat(Hex("00"), Cat(Text("fil2"), Hex("00 00")))));
    EXPECT_EQ(card().received().back(), Hex("80 34 00 01 00 00 00"));

    _COSAPI_SKF_FileInfo info{};
    ASSERT_EQ(skf().getFileInfo(key.handle(), key.settings(), app, Name("fil1"), 4, &info), OK);
    EXPECT_EQ(info.fileSize, 0x1000u);
    EXPECT_EQ(info.readRights, skfapps::kUser);
    EXPECT_EQ(info.writeRights, skfapps::kEveryone);
    // The application travels in P1 and P2 here, while the read and write commands keep it in the
    // data field. Le 0C asks for three 32-bit numbers.
    EXPECT_EQ(card().received().back(), Cat(Hex("80 36 00 01 00 00 04"), Cat(Text("fil1"), Hex("00 0C"))));

    // No PIN is verified, yet fil1 can be described and deleted although its read rights ask for
    // the user.
    ASSERT_EQ(skf().deleteFile(key.handle(), key.settings(), app, Name("fil1"), 4), OK);
    EXPECT_EQ(skf().getFileInfo(key.handle(), key.settings(), app, Name("fil1"), 4, &info), FILE_NOT_FOUND);
    // fil2 must have outlived the deletion of fil1, or this creation would succeed.
    const _COSAPI_SKF_FileAttr again = Attr("fil2", 10);
    EXPECT_EQ(skf().createFile(key.handle(), key.settings(), app, &again), FILE_EXISTS);
}

TEST_P(FilesOneBinding, FileInfoOfAnotherSizeThanTwelveLeavesTheRecord) {
    for (size_t size : {11u, 13u}) {
        card().answerNext(skfsim::Answer::ok(Bytes(size, 0x01)));
        // Distinct values reveal a partly decoded reply: 11 bytes still hold two whole numbers,
        // and 13 hold three.
        _COSAPI_SKF_FileInfo info{7, 8, 9};
        EXPECT_EQ(skf().getFileInfo(key.handle(), key.settings(), app, Name("fil1"), 4, &info), RECEIVE_DATA_INVALID);
        EXPECT_EQ(info.fileSize, 7u);
        EXPECT_EQ(info.writeRights, 9u);
    }
}

TEST_P(FilesOneBinding, CreateFileNamesTheApplicationInP1P2) {
    // Both bytes of the identifier used here are non-zero, so a swapped or dropped byte shows;
    // application 1 could not prove that for the high byte.
    const _COSAPI_SKF_FileAttr attr = Attr("x", 1);
    EXPECT_EQ(skf().createFile(key.handle(), key.settings(), 0x0102, &attr), DEV_STATE_INVALID);  // not open
    const Bytes sent = card().received().back();
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), Hex("80 30 01 02"));
}

// The key guards a file by its rights: without the user PIN it refuses.
TEST_P(FilesOneBinding, AccessRefusedWithoutTheUserPin) {
    // Creation succeeds without the PIN because it depends on the application's rights, not on
    // those given to the new file.
    Create("secret", 16, skfapps::kUser, skfapps::kUser);
    Bytes out;
    EXPECT_EQ(Read("secret", 0, 16, &out), DEV_NEED_PIN);
    EXPECT_EQ(Write("secret", 0, Pattern(16)), DEV_NEED_PIN);
    EXPECT_EQ(skf().deleteFile(key.handle(), key.settings(), app, Name("secret"), 6), DEV_NEED_PIN);
    skfapps::SetUserVerified(card(), app, true);
    ASSERT_EQ(Write("secret", 0, Pattern(16)), OK);
    ASSERT_EQ(Read("secret", 0, 16, &out), OK);
    EXPECT_EQ(out, Pattern(16));

    // Closing the application ends the verified state.
    ASSERT_EQ(skf().closeApplication(key.handle(), key.settings(), app), OK);
    _COSAPI_SKF_AppOpenInfo open{};
    ASSERT_EQ(skf().openApplication(key.handle(), key.settings(), Name("APP1"), 4, &open), OK);
    // Read still passes the identifier from SetUp, so this counts on APP1 reopening under the same
    // one.
    EXPECT_EQ(Read("secret", 0, 16, &out), DEV_NEED_PIN);
}

// The fixture's APP1 lets everyone create files, so this test opens its own application. The
// file's rights are open to everyone, which leaves the application's as the cause of the refusal.
TEST(FileCreation, NeedsTheApplicationsCreateRights) {
    SkfKey key(Kind::UKey);
    ASSERT_EQ(key.connectResult(), OK);
    const uint16_t app = skfapps::OpenNewApp(key, "APP2", skfapps::kUser);
    const _COSAPI_SKF_FileAttr attr = Attr("f", 8);
    EXPECT_EQ(key.skf().createFile(key.handle(), key.settings(), app, &attr), DEV_NEED_PIN);
    skfapps::SetUserVerified(key.card(), app, true);
    EXPECT_EQ(key.skf().createFile(key.handle(), key.settings(), app, &attr), OK);
}

}  // namespace
