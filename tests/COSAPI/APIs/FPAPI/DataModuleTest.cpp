// The identifier store of the data module: block reads and writes of the
// module's user-data area and the identifier path of every operation,
// against a module on a fake vendor-tag transport that keeps an area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/APIs/FPAPI/FakeModuleLink.h"
#include "COSAPI/Protocols/TestBytes.h"

namespace {

using fake::Bytes;

constexpr uint32_t kFakeDataModule = 102;

// A module with a user-data area (unless told it has none), a slot bitmap
// and a capture state the test sets.
class DataModule : public ::testing::Test {
protected:
    // Routes the commands to Handle, which looks at the members when a command arrives. A test can
    // therefore change the area, table or poll between two calls.
    void SetUp() override {
        link.setHandler([this](uint8_t code, const Bytes& data) { return Handle(code, data); });
    }

    // Plays the module. The first byte of a reply is the status, with 0x00 for success, and any
    // data follows it.
    Bytes Handle(uint8_t code, const Bytes& data) {
        switch (code) {
            case 0xA6: {
                if (!hasArea) return {0xFC};
                // Offset and length are 16-bit values, high byte first. The bytes 01 40 00 40 ask
                // for 64 bytes at 320, the record of slot 5.
                const size_t offset = static_cast<size_t>(data[0] << 8 | data[1]);
                const size_t length = static_cast<size_t>(data[2] << 8 | data[3]);
                Bytes reply{0x00};
                reply.insert(reply.end(), area.begin() + offset, area.begin() + offset + length);
                // Drops one byte under a good status, so only a length check in the caller can
                // notice it.
                if (shortBlock) reply.pop_back();
                return reply;
            }
            case 0xA5: {
                const size_t offset = static_cast<size_t>(data[0] << 8 | data[1]);
                const size_t length = static_cast<size_t>(data[2] << 8 | data[3]);
                // The data follows the four bytes of offset and length. The copy relies on the
                // range staying inside the 65536 bytes of area.
                std::memcpy(area.data() + offset, data.data() + 4, length);
                return {0x00};
            }
            case 0x1F:
                return table;
            case 0xF1:
                return poll;
            default:
                // Any other command simply succeeds, which is enough for starting an enrolment or
                // a verification and for a deletion.
                return {0x00};
        }
    }

    // The UUID data record of a slot as the area holds it.
    Bytes AreaRecord(size_t slot) const {
        // A slot's record has its place at 64 times the slot number.
        return Bytes(area.begin() + static_cast<long>(slot * 64), area.begin() + static_cast<long>(slot * 64 + 64));
    }
    // Lays out a record: a zero byte, the slot low byte first, the identifier length, 32
    // identifier bytes and a 28-byte tail of 0xAB. The place and the stored slot are separate
    // arguments so that a test can plant a record that belongs to another slot.
    void PutAreaRecord(size_t slot, uint16_t storedSlot, uint8_t fill) {
        uint8_t* r = area.data() + slot * 64;
        r[0] = 0;
        r[1] = static_cast<uint8_t>(storedSlot);
        r[2] = static_cast<uint8_t>(storedSlot >> 8);
        r[3] = 32;
        std::memset(r + 4, fill, 32);
        std::memset(r + 36, 0xAB, 28);
    }
    size_t Count(uint8_t code) const {
        size_t n = 0;
        for (const auto& c : link.commands()) n += c.code == code;
        return n;
    }
    // The counter only goes down on commands with the wanted code, because the left side of the &&
    // is tested first. If there is no such command the text "none" makes the comparison fail
    // readably.
    std::string SentData(uint8_t code, size_t nth = 0) const {
        for (const auto& c : link.commands()) {
            if (c.code == code && nth-- == 0) return ToHex(c.data);
        }
        return "none";
    }

    // Only starts an enrolment. The identifier is stored later, when getEnrollFPState sees the
    // enrolment complete.
    uint32_t Enroll(uint64_t slot) {
        _COSAPI_EnrollFPMessage message;
        COSAPI_InitEnrollFPMessage(&message);
        COSAPI_InitFPRecord_Index(&message.record, slot);
        message.pressCount = 5;
        return api.enrollFP(link.handle(), &settings, &message);
    }
    // A data record that owns its bytes for the test's length.
    struct Owned {
        // The record has to be initialised before data is put in, and the destructor releases that
        // data. Pass it by reference, since a plain copy would share the same data pointer.
        _COSAPI_FPRecord record;
        Owned() { COSAPI_InitFPRecord(&record); }
        explicit Owned(const Bytes& bytes) {
            COSAPI_InitFPRecord(&record);
            COSAPI_InitFPRecord_Data(&record, bytes.data(), bytes.size());
        }
        ~Owned() { COSAPI_FreeFPRecord(&record); }
        Bytes bytes() const { return Bytes(record.data, record.data + record.length); }
    };

    fake::ModuleLink link{kFakeDataModule, true};
    BaseAPIEx_WBFKey exchange;
    // Takes the address of exchange, which therefore has to be declared first.
    FPAPI_WBFMOCDataFPModule api{&exchange};
    _cosDeviceContext settings{};
    // 1024 slots of 64 bytes make 65536 bytes, exactly what a 16-bit offset can reach.
    Bytes area = Bytes(1024 * 64, 0x00);
    bool hasArea = true;
    bool shortBlock = false;
    // The replies to 0x1F and 0xF1. By default they are a bare success status without data.
    Bytes table{0x00};
    Bytes poll{0x00};
};

TEST_F(DataModule, OneSlotIsReadAsOneRecordBlock) {
    PutAreaRecord(5, 5, 0x5A);
    std::vector<uint64_t> indices{5};
    std::vector<_UUIDRecord> read;
    ASSERT_EQ(api.readUUIDRecords(link.handle(), &settings, indices, read), OK);
    // Slot 5 starts at 5 * 64 = 320, which is 0x0140, and one record is 0x0040 bytes long.
    EXPECT_EQ(SentData(0xA6), "01 40 00 40");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(Bytes(read[0].bytes, read[0].bytes + 64), AreaRecord(5));
}

TEST_F(DataModule, SeveralSlotsAreSortedAndReadAsOneBlock) {
    for (uint16_t s : {3, 4, 7}) PutAreaRecord(s, s, static_cast<uint8_t>(s));
    std::vector<uint64_t> indices{3, 7, 4};
    std::vector<_UUIDRecord> read;
    ASSERT_EQ(api.readUUIDRecords(link.handle(), &settings, indices, read), OK);
    // The caller's own list is sorted in place, so that each index still lines up with the record
    // at the same position.
    EXPECT_EQ(indices, (std::vector<uint64_t>{3, 4, 7}));
    // One block spans the lowest to the highest slot: it starts at 3 * 64 = 0x00C0 and covers five
    // slots, 5 * 64 = 0x0140. Slots 5 and 6 are read along with it but not returned.
    EXPECT_EQ(SentData(0xA6), "00 C0 01 40");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].slot(), 3);
    EXPECT_EQ(read[1].slot(), 4);
    EXPECT_EQ(read[2].slot(), 7);
    EXPECT_EQ(read[2].id()[0], 7);
}

TEST_F(DataModule, ARecordOfAnotherSlotReadsAsTheDefault) {
    // The place of slot 2 holds a record that names slot 9, so its identifier must not be given
    // out for slot 2.
    PutAreaRecord(2, 9, 0x77);
    std::vector<uint64_t> indices{2};
    std::vector<_UUIDRecord> read;
    ASSERT_EQ(api.readUUIDRecords(link.handle(), &settings, indices, read), OK);
    const Bytes got(read[0].bytes, read[0].bytes + 64);
    // The slot is rewritten to 2, low byte first, and the length to 0x20. The identifier becomes
    // the default of 32 bytes 0x33.
    EXPECT_EQ(ToHex(Bytes(got.begin(), got.begin() + 4)), "00 02 00 20");
    EXPECT_EQ(Bytes(got.begin() + 4, got.begin() + 36), Bytes(32, 0x33));
    EXPECT_EQ(Bytes(got.begin() + 36, got.end()), Bytes(28, 0xAB));  // the tail as read
}

TEST_F(DataModule, BlocksThatTheFieldsCannotAddressAreRefused) {
    // Slot 1024 would start at byte 65536, one past what the offset field can hold.
    std::vector<uint64_t> indices{1024};
    std::vector<_UUIDRecord> read;
    EXPECT_EQ(api.readUUIDRecords(link.handle(), &settings, indices, read), ARGUMENTBAD);
    indices = {0, 1023};  // 1024 slots: a length of 65536
    EXPECT_EQ(api.readUUIDRecords(link.handle(), &settings, indices, read), ARGUMENTBAD);
    indices = {1, 1023};
    EXPECT_EQ(api.readUUIDRecords(link.handle(), &settings, indices, read), OK);
    // The largest block that fits: slots 1 to 1023 are 1023 * 64 = 65472 bytes, or 0xFFC0.
    EXPECT_EQ(SentData(0xA6), "00 40 FF C0");
    indices.clear();
    EXPECT_EQ(api.readUUIDRecords(link.handle(), &settings, indices, read), ARGUMENTBAD);
    // The slot range is checked before the enrolment starts, so the module is not left enrolling a
    // finger whose record has no place.
    EXPECT_EQ(Enroll(1024), ARGUMENTBAD);
    EXPECT_EQ(Count(0x31), 0u);
    shortBlock = true;
    indices = {4};
    EXPECT_EQ(api.readUUIDRecords(link.handle(), &settings, indices, read), IN_DATA_INVALID);
}

TEST_F(DataModule, ACompletedEnrolmentStoresAFreshIdentifier) {
    ASSERT_EQ(Enroll(0x0102), OK);
    // The enrolment command carries the slot high byte first, followed by the press count of 5.
    EXPECT_EQ(SentData(0x31), "01 02 05 00 00");
    Owned out(Bytes{0x01});  // asks for a data record
    ASSERT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &out.record), OK);
    ASSERT_EQ(Count(0xA5), 1u);
    const std::string written = SentData(0xA5);
    // The first eight bytes sent: offset 258 * 64 = 0x4080, length 0x0040, then the record with
    // its zero byte, the slot low byte first as 02 01 and the identifier length 0x20.
    EXPECT_EQ(written.substr(0, 23), "40 80 00 40 00 02 01 20");
    const Bytes record = AreaRecord(0x0102);
    EXPECT_EQ(Bytes(record.begin() + 36, record.end()), Bytes(28, 0x00));
    // The caller receives the slot and the identifier.
    ASSERT_EQ(out.record.length, 34u);
    // The caller's record has the slot high byte first, the reverse of the order in the area.
    EXPECT_EQ(ToHex(Bytes(out.record.data, out.record.data + 2)), "01 02");
    EXPECT_EQ(Bytes(out.record.data + 2, out.record.data + 34), Bytes(record.begin() + 4, record.begin() + 36));
    // The poll's time-out is not the area's: the block commands use the caller's context.
    for (const auto& c : link.commands()) {
        if (c.code == 0xA5 || c.code == 0xA6) {
            EXPECT_EQ(c.timeoutMs, 0u);
        }
    }
}

TEST_F(DataModule, EveryEnrolmentDrawsItsOwnIdentifier) {
    Owned first(Bytes{0});
    Owned second(Bytes{0});
    ASSERT_EQ(Enroll(1), OK);
    ASSERT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &first.record), OK);
    ASSERT_EQ(Enroll(1), OK);  // within the same second
    ASSERT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &second.record), OK);
    // Both records start with slot 1, so any difference lies in the identifiers. A value drawn
    // from the clock in seconds alone would repeat here.
    EXPECT_NE(first.bytes(), second.bytes());
    EXPECT_EQ(first.bytes()[1], 1);
}

TEST_F(DataModule, CompletionWithNothingPendingLeavesTheAreaAlone) {
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    // The poll reports success, but it names no slot. The slot comes from an earlier enrollFP, and
    // without one there is no place to write a record.
    EXPECT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &out), DEV_STATE_INVALID);
    EXPECT_EQ(Count(0xA6) + Count(0xA5), 0u);
    // The module is still polled once, and the missing enrolment is noticed only afterwards.
    EXPECT_EQ(Count(0xF1), 1u);
}

TEST_F(DataModule, AModuleWithoutTheAreaWorksWithDefaultIdentifiers) {
    hasArea = false;
    std::vector<uint64_t> indices{6, 2};
    std::vector<_UUIDRecord> read;
    // The module refuses the block read with 0xFC. This counts as having no area, not as a
    // failure, and default records are returned in sorted order.
    ASSERT_EQ(api.readUUIDRecords(link.handle(), &settings, indices, read), OK);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].slot(), 2);
    EXPECT_EQ(Bytes(read[1].bytes + 4, read[1].bytes + 36), Bytes(32, 0x33));
    EXPECT_EQ(Bytes(read[1].bytes + 36, read[1].bytes + 64), Bytes(28, 0x00));

    ASSERT_EQ(Enroll(3), OK);
    Owned out(Bytes{0});
    ASSERT_EQ(api.getEnrollFPState(link.handle(), &settings, nullptr, &out.record), OK);
    // No write is tried when there is no area, and the caller still gets slot 3 together with the
    // default identifier.
    EXPECT_EQ(Count(0xA5), 0u);
    Bytes expected{0x00, 0x03};
    expected.insert(expected.end(), 32, 0x33);
    EXPECT_EQ(out.bytes(), expected);
}

TEST_F(DataModule, ListWithDataRecordsGivesIdentifiersInSlotOrder) {
    PutAreaRecord(0, 0, 0x10);
    PutAreaRecord(9, 9, 0x19);
    // After the status byte comes one bit per slot, lowest bit first: 0x01 in the first byte is
    // slot 0, and 0x02 in the second is slot 8 + 1 = 9.
    table = Hex("00 01 02");  // slots 0 and 9
    Owned records[3];
    // The type of the first record selects the kind of list, and its content is replaced by the
    // result.
    COSAPI_InitFPRecord_Data(&records[0].record, "?", 1);
    size_t count = 3;
    ASSERT_EQ(api.getFPList(link.handle(), &settings, &records[0].record, &count), OK);
    ASSERT_EQ(count, 2u);
    // Slots 0 to 9 are read as one block of 10 * 64 = 640 bytes, or 0x0280.
    EXPECT_EQ(SentData(0xA6), "00 00 02 80");
    ASSERT_EQ(records[1].record.type, kFPRecordData);
    ASSERT_EQ(records[1].record.length, 34u);
    EXPECT_EQ(ToHex(Bytes(records[1].record.data, records[1].record.data + 3)), "00 09 19");
    EXPECT_EQ(records[0].bytes()[2], 0x10);

    // A first record of type 1 asks for index records only.
    for (auto& r : records) COSAPI_FreeFPRecord(&r.record);
    COSAPI_InitFPRecord_Index(&records[0].record, 0);
    count = 3;
    // Empties the command log, so that the count at the end covers the second listing alone.
    link.clear();
    ASSERT_EQ(api.getFPList(link.handle(), &settings, &records[0].record, &count), OK);
    EXPECT_EQ(records[1].record.type, kFPRecordIndex);
    EXPECT_EQ(records[1].record.index, 9u);
    EXPECT_EQ(Count(0xA6), 0u);
}

TEST_F(DataModule, VerificationTakesDataRecordsAndReturnsThem) {
    Bytes uuid{0x02, 0x03};
    uuid.insert(uuid.end(), 32, 0xEE);
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageRecord;
    COSAPI_InitFPRecord_Data(&verify.record, uuid.data(), uuid.size());
    verify.verifyParam = 1;
    ASSERT_EQ(api.verifyFP(link.handle(), &settings, &verify), OK);
    // The slot 0x0203 is taken from the first two bytes of the record. The 32 identifier bytes
    // stay on the host.
    EXPECT_EQ(SentData(0x32), "02 03 00 01");
    COSAPI_FreeFPRecord(&verify.record);

    // A record too short to hold a slot is refused before sending.
    verify.kind = kVerifyFPMessageRecord;
    COSAPI_InitFPRecord_Data(&verify.record, uuid.data(), 1);
    EXPECT_EQ(api.verifyFP(link.handle(), &settings, &verify), ARGUMENTBAD);
    COSAPI_FreeFPRecord(&verify.record);
    EXPECT_EQ(Count(0x32), 1u);

    PutAreaRecord(7, 7, 0x42);
    // Status 00, slot 0x0007 and match value 0x012C, which is 300.
    poll = Hex("00 00 07 01 2C");
    _COSAPI_VerifyFPResult result{};
    COSAPI_InitFPRecord_Data(&result.record, "\x00", 1);
    size_t count = 0;
    ASSERT_EQ(api.getVerifyFPState(link.handle(), &settings, nullptr, &result, &count), OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(result.matchValue, 300u);
    ASSERT_EQ(result.record.length, 34u);
    EXPECT_EQ(ToHex(Bytes(result.record.data, result.record.data + 3)), "00 07 42");
    COSAPI_FreeFPRecord(&result.record);

    shortBlock = true;  // a failed area read leaves the count alone
    COSAPI_InitFPRecord_Data(&result.record, "\x00", 1);
    count = 0;
    EXPECT_EQ(api.getVerifyFPState(link.handle(), &settings, nullptr, &result, &count), IN_DATA_INVALID);
    EXPECT_EQ(count, 0u);
    COSAPI_FreeFPRecord(&result.record);
}

TEST_F(DataModule, DeletionTakesDataRecordsAndLeavesTheArea) {
    PutAreaRecord(4, 4, 0x44);
    Bytes uuid{0x00, 0x04};
    uuid.insert(uuid.end(), 32, 0x44);
    Owned record(uuid);
    ASSERT_EQ(api.deleteFP(link.handle(), &settings, &record.record, 1), OK);
    // The slot comes from the first two bytes of the record. The area is not written, so the old
    // identifier stays there after a deletion.
    EXPECT_EQ(SentData(0x0C), "00 04 00 01");
    EXPECT_EQ(Count(0xA5), 0u);
}

TEST_F(DataModule, RecordsCompareByIdentifier) {
    PutAreaRecord(5, 5, 0x55);
    _COSAPI_FPRecord index5;
    COSAPI_InitFPRecord(&index5);
    COSAPI_InitFPRecord_Index(&index5, 5);
    Bytes uuid{0x00, 0x05};
    uuid.insert(uuid.end(), 32, 0x55);
    Owned same(uuid);
    // An index record is compared through the identifier stored for its slot, so it can equal a
    // data record.
    EXPECT_EQ(api.isFPRecordsEqual(link.handle(), &settings, &index5, &same.record), OK);
    // Flips one bit in the last identifier byte, which a comparison that stops early would miss.
    uuid.back() ^= 1;
    Owned other(uuid);
    EXPECT_EQ(api.isFPRecordsEqual(link.handle(), &settings, &index5, &other.record), IN_DATA_INVALID);
    // Leaves slot and 31 identifier bytes. A different length alone makes two records unequal.
    uuid.pop_back();
    Owned shorter(uuid);
    EXPECT_EQ(api.isFPRecordsEqual(link.handle(), &settings, &same.record, &shorter.record), IN_DATA_INVALID);
    _COSAPI_FPRecord empty;
    COSAPI_InitFPRecord(&empty);
    EXPECT_EQ(api.isFPRecordsEqual(link.handle(), &settings, &index5, &empty), ARGUMENTBAD);
    EXPECT_EQ(api.isFPRecordsEqual(link.handle(), &settings, nullptr, &index5), ARGUMENTBAD);
}

TEST(UUIDRecordConversion, DataRecordsConvertBothWays) {
    const struct {
        Bytes data;
        uint32_t rc;
    } cases[] = {
        {Bytes{0x01}, ARGUMENTBAD},                 // no room for the slot
        {Bytes{0x01, 0x02}, OK},                    // an empty identifier
        {Bytes(62, 0x07), OK},                      // the longest identifier
        {Bytes(63, 0x07), ARGUMENTBAD},             // longer than the record holds
    };
    for (const auto& c : cases) {
        _COSAPI_FPRecord record;
        COSAPI_InitFPRecord(&record);
        COSAPI_InitFPRecord_Data(&record, c.data.data(), c.data.size());
        _UUIDRecord out{};
        // A record has 64 bytes, four of them before the identifier, so at most 60 are left for
        // it. Two slot bytes and 60 identifier bytes make the limit of 62.
        EXPECT_EQ(FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&record, out), c.rc) << c.data.size();
        if (c.rc == OK) {
            EXPECT_EQ(out.slot(), c.data[0] << 8 | c.data[1]);
            EXPECT_EQ(out.idLength(), c.data.size() - 2);
            _COSAPI_FPRecord back;
            COSAPI_InitFPRecord(&back);
            ASSERT_EQ(FPAPI_WBFMOCDataFPModule::uuid2FPRecord(out.slot(), out.id(), out.idLength(), &back), OK);
            EXPECT_EQ(Bytes(back.data, back.data + back.length), c.data);
            COSAPI_FreeFPRecord(&back);
        }
        COSAPI_FreeFPRecord(&record);
    }
    _COSAPI_FPRecord index;
    COSAPI_InitFPRecord(&index);
    COSAPI_InitFPRecord_Index(&index, 1);
    _UUIDRecord out{};
    EXPECT_EQ(FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&index, out), ARGUMENTBAD);
    EXPECT_EQ(FPAPI_WBFMOCDataFPModule::fpRecord2UUID(nullptr, out), ARGUMENTBAD);
    // A null identifier is refused even with length 0, although an empty identifier converts when
    // a pointer is given.
    EXPECT_EQ(FPAPI_WBFMOCDataFPModule::uuid2FPRecord(1, nullptr, 0, &index), ARGUMENTBAD);
}

TEST(UUIDRecordSort, SortsAscendingWhateverTheInputOrder) {
    const std::vector<std::vector<uint64_t>> inputs = {
        {5}, {2, 1}, {1, 2, 3, 4}, {9, 7, 5, 3, 1}, {4, 4, 1, 4, 0}, {3, 7, 4}};
    for (std::vector<uint64_t> v : inputs) {
        std::vector<uint64_t> expected = v;
        std::sort(expected.begin(), expected.end());
        // Both bounds are inclusive, so the last argument is size() - 1. This needs a list that is
        // not empty, as the subtraction would wrap for an empty one.
        FPAPI_WBFMOCDataFPModule::quickSort(v, 0, v.size() - 1);
        EXPECT_EQ(v, expected);
    }
    std::vector<uint64_t> descending;
    // A long list in falling order drives a quick sort that pivots on an end element to its
    // deepest recursion.
    for (uint64_t i = 1023; i > 0; --i) descending.push_back(i);
    FPAPI_WBFMOCDataFPModule::quickSort(descending, 0, descending.size() - 1);
    EXPECT_TRUE(std::is_sorted(descending.begin(), descending.end()));
    std::vector<_UUIDRecord> records = {FPAPI_WBFMOCDataFPModule::defaultRecord(8),
                                        FPAPI_WBFMOCDataFPModule::defaultRecord(300),
                                        FPAPI_WBFMOCDataFPModule::defaultRecord(2)};
    // The overload for records orders them by slot, and the last index is again inclusive.
    FPAPI_WBFMOCDataFPModule::quickSort(records, 0, 2);
    EXPECT_EQ(records[0].slot(), 2);
    EXPECT_EQ(records[2].slot(), 300);
}

}  // namespace
