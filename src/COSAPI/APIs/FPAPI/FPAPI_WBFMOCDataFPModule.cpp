/*
 * Ties an identifier to each template slot by keeping it in a user block area of the module, so
 * records can carry slot and identifier instead of a bare index. enrollFP draws a random
 * identifier and parks it in m_pending; finishEnroll writes it to the area. Matching, listing and
 * comparing go the other way, from slot to identifier, through readUUIDRecords. Reads and writes
 * cover one contiguous block from the lowest to the highest slot, which is why slots are sorted
 * first. If the module answers the block read with COMMAND_INVALID, a default identifier stands
 * in.
 */
#include "APIs/FPAPI/FPAPI_WBFMOCDataFPModule.h"

#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// In-place ascending sort by key: Lomuto partition around the last element;
// the smaller part is sorted by a recursive call, the larger one by the loop,
// so the depth stays logarithmic.
template <class T, class Key>
void lomutoSort(std::vector<T>& v, size_t lo, size_t hi, Key key) {
    while (lo < hi) {
        const auto pivot = key(v[hi]);
        size_t store = lo;
        for (size_t j = lo; j < hi; ++j) {
            if (key(v[j]) < pivot) {
                std::swap(v[store], v[j]);
                ++store;
            }
        }
        // Puts the pivot in its final place, with smaller keys before it and the rest after. Keys
        // 5, 2, 9, 4 become 2, 4, 9, 5 with store at 1; the loop then goes on with 9, 5.
        std::swap(v[store], v[hi]);
        const size_t leftSize = store - lo;
        const size_t rightSize = hi - store;
        if (leftSize < rightSize) {
            // A part of one or no element is already sorted, and the test also keeps store - 1
            // from wrapping when store is 0.
            if (leftSize > 1) lomutoSort(v, lo, store - 1, key);
            lo = store + 1;
        } else {
            if (rightSize > 1) lomutoSort(v, store + 1, hi, key);
            if (store == lo) return;
            hi = store - 1;
        }
    }
}

// Frees the pair on each return path of isFPRecordsEqual. The 2 must match the number requested
// from COSAPI_NewFPRecord there.
struct ScratchRecords {
    _COSAPI_FPRecord* records = nullptr;
    ~ScratchRecords() {
        if (records != nullptr) COSAPI_DeleteFPRecord(records, 2);
    }
};

}  // namespace

FPAPI_WBFMOCDataFPModule::FPAPI_WBFMOCDataFPModule(BaseAPIEx_WBFKey* base) : FPAPI_WBFMOCFPModule(base) {}

void FPAPI_WBFMOCDataFPModule::quickSort(std::vector<_UUIDRecord>& records, size_t first, size_t last) {
    // Both bounds are inclusive. Bad bounds are ignored silently, and an empty vector is covered
    // too, as no last is below a size of 0.
    if (last >= records.size() || first >= last) return;
    lomutoSort(records, first, last, [](const _UUIDRecord& r) { return r.slot(); });
}

void FPAPI_WBFMOCDataFPModule::quickSort(std::vector<uint64_t>& indices, size_t first, size_t last) {
    if (last >= indices.size() || first >= last) return;
    lomutoSort(indices, first, last, [](uint64_t i) { return i; });
}

// Bytes not set here stay zero from the value initialisation. Byte 3 holds the identifier length.
_UUIDRecord FPAPI_WBFMOCDataFPModule::defaultRecord(uint16_t slot) {
    _UUIDRecord record{};
    record.setSlot(slot);
    record.bytes[3] = kIdLength;
    std::memset(record.id(), kDefaultIdByte, kIdLength);
    return record;
}

uint32_t FPAPI_WBFMOCDataFPModule::fpRecord2UUID(const _COSAPI_FPRecord* record, _UUIDRecord& out) {
    if (record == nullptr || record->type != kFPRecordData) return ARGUMENTBAD;
    // Two slot bytes and an identifier that fits the record.
    if (record->data == nullptr || record->length < 2 || record->length > 2 + _UUIDRecord::kMaxIdLength) {
        return ARGUMENTBAD;
    }
    // Cleared first so that a short identifier leaves no old bytes behind it in the record.
    std::memset(out.bytes, 0, sizeof out.bytes);
    // The slot comes high byte first: 0x01, 0x02 is slot 258. A record of 18 bytes then has an
    // identifier of 16, and one of 2 bytes an empty identifier.
    out.setSlot(static_cast<uint16_t>(record->data[0] << 8 | record->data[1]));
    const size_t idLength = static_cast<size_t>(record->length - 2);
    out.bytes[3] = static_cast<uint8_t>(idLength);
    std::memcpy(out.id(), record->data + 2, idLength);
    return OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::uuid2FPRecord(uint64_t index, const uint8_t* identifier, size_t length,
                                                 _COSAPI_FPRecord* out) {
    if (identifier == nullptr || out == nullptr) return ARGUMENTBAD;
    // The index must fit the two slot bytes, and the length check is what keeps the copy below
    // inside the fixed buffer.
    if (index > 0xFFFF || length > _UUIDRecord::kMaxIdLength) return ARGUMENTBAD;
    uint8_t bytes[2 + _UUIDRecord::kMaxIdLength];
    bytes[0] = static_cast<uint8_t>(index >> 8);
    bytes[1] = static_cast<uint8_t>(index);
    std::memcpy(bytes + 2, identifier, length);
    return COSAPI_InitFPRecord_Data(out, bytes, length + 2);
}

uint32_t FPAPI_WBFMOCDataFPModule::blockOf(uint64_t first, uint64_t last, uint16_t* offset, uint16_t* length) {
    // Never sent with the offset or length cut to 16 bits.
    if (last > kMaxAreaSlot || first > last) return ARGUMENTBAD;
    // Gaps count too: slots 3 and 5 alone need a block of three records starting at 3 * kSize. The
    // sum is done in 64 bits, so the limit is tested before anything is narrowed.
    const uint64_t bytes = (last - first + 1) * _UUIDRecord::kSize;
    if (bytes > kMaxBlockBytes) return ARGUMENTBAD;
    *offset = static_cast<uint16_t>(first * _UUIDRecord::kSize);
    *length = static_cast<uint16_t>(bytes);
    return OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::readBlock(void* handle, const _cosDeviceContext* settings, uint16_t offset,
                                             uint16_t length, CmdSet_SModule& reply) {
    // Offset and length go high byte first, the same four bytes that head the data of a block
    // write.
    const uint8_t data[4] = {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return exchange(handle, settings, MOCOperation::UserBlock, MOCCommand::kReadUserBlock, data, sizeof data, reply,
                    true);
}

// Sorts the caller's indices in place, and out follows that sorted order with one record per
// index, duplicates included. Callers must pair results with the sorted list, not with their
// original order.
uint32_t FPAPI_WBFMOCDataFPModule::readUUIDRecords(void* handle, const _cosDeviceContext* settings,
                                                   std::vector<uint64_t>& indices, std::vector<_UUIDRecord>& out) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (indices.empty()) return ARGUMENTBAD;
    out.clear();
    if (indices.size() >= 2) quickSort(indices, 0, indices.size() - 1);
    const uint64_t first = indices.front();
    uint16_t offset = 0;
    uint16_t length = 0;
    rc = blockOf(first, indices.back(), &offset, &length);
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    // The code is not tested at once because COMMAND_INVALID is an answer to handle here, not a
    // failure.
    rc = readBlock(handle, settings, offset, length, reply);
    try {
        out.reserve(indices.size());
        if (rc == COMMAND_INVALID) {
            // A module without the area: every slot has the default record.
            for (uint64_t i : indices) out.push_back(defaultRecord(static_cast<uint16_t>(i)));
            return OK;
        }
        if (rc != OK) return rc;
        // The loop below addresses the reply by slot distance, so a short one must be refused
        // before any copy.
        if (reply.m_inDataLen < length) return IN_DATA_INVALID;
        for (uint64_t i : indices) {
            _UUIDRecord record;
            // The block starts at the first slot, not at slot 0: with slots 3 and 5 requested, the
            // record of slot 5 lies at 2 * kSize.
            std::memcpy(record.bytes, reply.m_inData + (i - first) * _UUIDRecord::kSize, _UUIDRecord::kSize);
            // The replacement also brings its own valid length, so the length test is needed just
            // for records whose slot agrees.
            if (record.slot() != i) {
                // Another slot's record: the default identifier, the tail as read.
                const _UUIDRecord fallback = defaultRecord(static_cast<uint16_t>(i));
                std::memcpy(record.bytes, fallback.bytes, 4 + kIdLength);
            } else if (record.idLength() > _UUIDRecord::kMaxIdLength) {
                return RECEIVE_DATA_INVALID;
            }
            out.push_back(record);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return HOST_MEMORY;
    }
    return OK;
}

// Reads the whole span, lays the given records over it and writes it back, so slots in between
// that were not given keep their bytes. The caller's vector is sorted in place.
uint32_t FPAPI_WBFMOCDataFPModule::writeUUIDRecords(void* handle, const _cosDeviceContext* settings,
                                                    std::vector<_UUIDRecord>& records) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (records.empty()) return ARGUMENTBAD;
    // Checked before any exchange, since the length is later used as the size of a memset on the
    // identifier.
    for (const _UUIDRecord& record : records) {
        if (record.idLength() > _UUIDRecord::kMaxIdLength) return ARGUMENTBAD;
    }
    if (records.size() >= 2) quickSort(records, 0, records.size() - 1);
    const uint64_t first = records.front().slot();
    uint16_t offset = 0;
    uint16_t length = 0;
    rc = blockOf(first, records.back().slot(), &offset, &length);
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    rc = readBlock(handle, settings, offset, length, reply);
    if (rc == COMMAND_INVALID) {
        // Nothing can be stored, so the caller's records take the default identifier, which is
        // also what readUUIDRecords reports for such a module.
        for (_UUIDRecord& record : records) std::memset(record.id(), kDefaultIdByte, record.idLength());
        return OK;
    }
    if (rc != OK) return rc;
    if (reply.m_inDataLen < length) return IN_DATA_INVALID;
    // Four header bytes for offset and length come first, then the block itself.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[4 + length]);
    if (!data) return HOST_MEMORY;
    data[0] = static_cast<uint8_t>(offset >> 8);
    data[1] = static_cast<uint8_t>(offset);
    data[2] = static_cast<uint8_t>(length >> 8);
    data[3] = static_cast<uint8_t>(length);
    uint8_t* block = data.get() + 4;
    std::memcpy(block, reply.m_inData, length);
    // If two records share a slot, the later one after sorting wins, and the sort does not
    // preserve the order of equal slots.
    for (const _UUIDRecord& record : records) {
        std::memcpy(block + (record.slot() - first) * _UUIDRecord::kSize, record.bytes, _UUIDRecord::kSize);
    }
    CmdSet_SModule writeReply;
    return exchange(handle, settings, MOCOperation::UserBlock, MOCCommand::kWriteUserBlock, data.get(), 4u + length,
                    writeReply, false);
}

// A slot beyond the area is refused by blockOf on the way. On OK exactly one record was read, so
// read[0] exists.
uint32_t FPAPI_WBFMOCDataFPModule::slotToDataRecord(void* handle, const _cosDeviceContext* settings, uint64_t slot,
                                                    _COSAPI_FPRecord* out) {
    std::vector<uint64_t> indices;
    std::vector<_UUIDRecord> read;
    try {
        indices.push_back(slot);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    const uint32_t rc = readUUIDRecords(handle, settings, indices, read);
    if (rc != OK) return rc;
    return uuid2FPRecord(read[0].slot(), read[0].id(), read[0].idLength(), out);
}

// For data records the identifier is checked for length alone; the two leading bytes decide the
// slot.
uint32_t FPAPI_WBFMOCDataFPModule::recordSlot(const _COSAPI_FPRecord& record, uint64_t* slot) const {
    if (record.type != kFPRecordData) return FPAPI_WBFMOCFPModule::recordSlot(record, slot);
    _UUIDRecord uuid;
    const uint32_t rc = fpRecord2UUID(&record, uuid);
    if (rc != OK) return rc;
    *slot = uuid.slot();
    return OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::enrollFP(void* handle, const _cosDeviceContext* settings,
                                            const _COSAPI_EnrollFPMessage* message) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (message == nullptr || message->record.type != kFPRecordIndex) return ARGUMENTBAD;
    // The slot's identifier must have a place in the area.
    if (message->record.index > kMaxAreaSlot) return ARGUMENTBAD;
    _UUIDRecord pending{};
    pending.setSlot(static_cast<uint16_t>(message->record.index));
    pending.bytes[3] = kIdLength;
    // Drawn before the module starts, so a failure leaves no capture running.
    if (RAND_bytes(pending.id(), kIdLength) != 1) return CRYPTO_FAIL;
    rc = FPAPI_WBFMOCFPModule::enrollFP(handle, settings, message);
    if (rc != OK) return rc;
    // Parked only after the base has accepted the start, so a failed start does not replace
    // m_pending with an identifier that has no enrolment.
    m_pending = pending;
    return OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::finishEnroll(void* handle, const _cosDeviceContext* settings,
                                                _COSAPI_FPRecord* record) {
    // Needs a successful enrollFP before it, since that is where the identifier to store comes
    // from.
    if (!m_pending) return DEV_STATE_INVALID;
    std::vector<_UUIDRecord> records;
    try {
        records.push_back(*m_pending);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    uint32_t rc = writeUUIDRecords(handle, settings, records);
    if (rc != OK) return rc;
    if (record == nullptr) return OK;
    if (record->type == kFPRecordData) {
        // The identifier is taken from records, not from m_pending, because writeUUIDRecords may
        // have replaced it with the default one.
        return uuid2FPRecord(*m_enrollIndex, records[0].id(), records[0].idLength(), record);
    }
    return storeIndexRecord(record, *m_enrollIndex);
}

// The caller chooses the form of the answer by presetting the record type in result. matchValue is
// set only when the record was filled.
uint32_t FPAPI_WBFMOCDataFPModule::finishMatch(void* handle, const _cosDeviceContext* settings, uint16_t slot,
                                               uint16_t value, _COSAPI_VerifyFPResult* result) {
    const uint32_t rc = result->record.type == kFPRecordData
                            ? slotToDataRecord(handle, settings, slot, &result->record)
                            : storeIndexRecord(&result->record, slot);
    if (rc != OK) return rc;
    result->matchValue = value;
    return OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::getFPList(void* handle, const _cosDeviceContext* settings,
                                             _COSAPI_FPRecord* records, size_t* count) {
    if (count == nullptr) return BASEAPI_INVALID;
    // Must be read before readIndexTable, which fills the same array with index records.
    const bool wantsData = records != nullptr && *count > 0 && records[0].type == kFPRecordData;
    uint32_t rc = readIndexTable(handle, settings, MOCCommand::kReadIndexTable, records, count);
    // An empty list ends here because readUUIDRecords rejects an empty index list with
    // ARGUMENTBAD.
    if (rc != OK || !wantsData || *count == 0) return rc;
    std::vector<uint64_t> indices;
    std::vector<_UUIDRecord> read;
    try {
        indices.reserve(*count);
        for (size_t k = 0; k < *count; ++k) indices.push_back(records[k].index);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    // The slots are already saved in indices, so the index records can be freed before the array
    // is refilled. A failure from here on returns after that release.
    for (size_t k = 0; k < *count; ++k) COSAPI_FreeFPRecord(&records[k]);
    rc = readUUIDRecords(handle, settings, indices, read);
    if (rc != OK) return rc;
    // read holds one record per index, so both arrays have the same length; the list comes out in
    // ascending slot order.
    for (size_t k = 0; k < *count; ++k) {
        rc = uuid2FPRecord(read[k].slot(), read[k].id(), read[k].idLength(), &records[k]);
        if (rc != OK) return rc;
    }
    return OK;
}

// Brings both sides into data form first, so an index record can equal a data record. An index
// side costs a block read, a data side just a copy.
uint32_t FPAPI_WBFMOCDataFPModule::isFPRecordsEqual(void* handle, const _cosDeviceContext* settings,
                                                    const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (a == nullptr || b == nullptr) return ARGUMENTBAD;
    ScratchRecords scratch;
    rc = COSAPI_NewFPRecord(2, &scratch.records);
    if (rc != OK) return rc;
    const _COSAPI_FPRecord* sides[2] = {a, b};
    for (size_t s = 0; s < 2; ++s) {
        const _COSAPI_FPRecord* side = sides[s];
        if (side->type == kFPRecordIndex) {
            rc = slotToDataRecord(handle, settings, side->index, &scratch.records[s]);
        } else if (side->type == kFPRecordData) {
            rc = COSAPI_CopyFPRecord(&scratch.records[s], side);
        } else {
            rc = ARGUMENTBAD;
        }
        if (rc != OK) return rc;
    }
    const _COSAPI_FPRecord& x = scratch.records[0];
    const _COSAPI_FPRecord& y = scratch.records[1];
    // A difference is reported as IN_DATA_INVALID, the same code that a short block read gives
    // above, so the caller cannot tell the two apart by the code.
    if (x.length != y.length) return IN_DATA_INVALID;
    // For a side that came from an index, the compared bytes begin with the slot, so equal
    // identifiers in different slots still differ. Empty data skips memcmp, which must not get a
    // null pointer.
    if (x.length != 0 && std::memcmp(x.data, y.data, static_cast<size_t>(x.length)) != 0) return IN_DATA_INVALID;
    return OK;
}
