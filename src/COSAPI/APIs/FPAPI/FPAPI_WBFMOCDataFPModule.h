// The vendor-class match-on-chip module that gives every template it enrols
// a random identifier and keeps it in the module's user-data area (the UUID
// record area), one 64-byte record per slot. Callers that work with template
// data records (type 2) receive and hand back UUID data records: the slot
// index (2 bytes, big-endian) followed by the identifier. A slot emptied and
// enrolled again gets a new identifier, so a caller can tell its own template
// from a later one in the same slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"

// One slot's record, the same in memory and in the module's area.
struct _UUIDRecord {
    static constexpr size_t kSize = 64;
    static constexpr size_t kMaxIdLength = 60;

    uint8_t bytes[kSize];

    uint16_t slot() const { return static_cast<uint16_t>(bytes[1] | bytes[2] << 8); }
    void setSlot(uint16_t slot) {
        bytes[1] = static_cast<uint8_t>(slot);  // low byte first
        bytes[2] = static_cast<uint8_t>(slot >> 8);
    }
    uint8_t idLength() const { return bytes[3]; }
    const uint8_t* id() const { return bytes + 4; }
    uint8_t* id() { return bytes + 4; }
};
static_assert(sizeof(_UUIDRecord) == _UUIDRecord::kSize);

class FPAPI_WBFMOCDataFPModule : public FPAPI_WBFMOCFPModule {
public:
    // Identifier length of every record this library creates.
    static constexpr size_t kIdLength = 32;
    // Identifier byte of the default record.
    static constexpr uint8_t kDefaultIdByte = 0x33;
    // The area's offsets and lengths have 16 bits: slots 0 to 1023, and at
    // most 1023 slots in one block.
    static constexpr uint64_t kMaxAreaSlot = 1023;
    static constexpr uint64_t kMaxBlockBytes = 0xFFFF;

    explicit FPAPI_WBFMOCDataFPModule(BaseAPIEx_WBFKey* base);

    uint32_t enrollFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage* message) override;
    uint32_t getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                       size_t* count) override;
    // Compares identifier data: an index record stands for the UUID data
    // record read for its slot.
    uint32_t isFPRecordsEqual(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* a,
                              const _COSAPI_FPRecord* b) override;

    // A UUID data record into a slot record.
    static uint32_t fpRecord2UUID(const _COSAPI_FPRecord* record, _UUIDRecord& out);
    // A UUID data record from a slot and its identifier; out's old data is
    // released.
    static uint32_t uuid2FPRecord(uint64_t index, const uint8_t* identifier, size_t length, _COSAPI_FPRecord* out);
    // One record per slot, in ascending slot order; sorts indices in place.
    uint32_t readUUIDRecords(void* handle, const _cosDeviceContext* settings, std::vector<uint64_t>& indices,
                             std::vector<_UUIDRecord>& out);
    // Stores the records in their slots; sorts them in place. On a module
    // without the area nothing is written and their identifiers become the
    // default bytes.
    uint32_t writeUUIDRecords(void* handle, const _cosDeviceContext* settings, std::vector<_UUIDRecord>& records);

    static void quickSort(std::vector<_UUIDRecord>& records, size_t first, size_t last);
    static void quickSort(std::vector<uint64_t>& indices, size_t first, size_t last);

    static _UUIDRecord defaultRecord(uint16_t slot);

protected:
    uint32_t recordSlot(const _COSAPI_FPRecord& record, uint64_t* slot) const override;
    uint32_t finishEnroll(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* record) override;
    uint32_t finishMatch(void* handle, const _cosDeviceContext* settings, uint16_t slot, uint16_t value,
                         _COSAPI_VerifyFPResult* result) override;

private:
    // Offset and length of the block from slot first to slot last.
    static uint32_t blockOf(uint64_t first, uint64_t last, uint16_t* offset, uint16_t* length);
    // Reads a block of the area; COMMAND_INVALID from a module without it.
    uint32_t readBlock(void* handle, const _cosDeviceContext* settings, uint16_t offset, uint16_t length,
                       CmdSet_SModule& reply);
    // The identifier record of a slot as a UUID data record in out.
    uint32_t slotToDataRecord(void* handle, const _cosDeviceContext* settings, uint64_t slot,
                              _COSAPI_FPRecord* out);

    // Made by a successful enrolment, written when its poll reports
    // completion; none before.
    std::optional<_UUIDRecord> m_pending;
};
