// A hostile secure disk behind the disks' sector exchanges: the fingerprint,
// disk and tax families of the disks run their real commands, and every
// answer comes from the input. The first byte picks the operation (template
// list, verification and enrolment polls, a finger's name and verify state,
// the lock page, the partition tables, sector reads, the tax commands); the
// second the caller's capacity; the rest are the answers: a tag byte FF is a
// transport failure, FE a payload with a two-byte length, any other tag the
// length of the payload after it. Framed answers are a state byte, a status
// byte and the data, sealed in a good answer sector (under the channel key
// where the family uses it); raw answers are the page or sectors as given.
//
// Beyond "no crash": no list, match list, partition table or reply is
// longer than the room the caller gave, records are index records of one
// byte, names end with a NUL within their 33 bytes, partition counts stay
// within the page, lock states are 0 or 1.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "APIs/DiskAPI/disks/DiskAPI_DulkDisk.h"
#include "APIs/DiskAPI/disks/DiskAPI_FPDiskBase.h"
#include "APIs/DiskAPI/disks/DiskAPI_Safe2Disk.h"
#include "APIs/FPAPI/disks/FPAPI_FPDiskBase.h"
#include "APIs/TaxAPI/TaxAPI_TaxDisk.h"
#include "COSAPI_Types.h"
#include "DeviceIo/DeviceIoRet.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "ScriptedDevice.h"
#include "WireFrames.h"

namespace {

constexpr size_t kMaxReplies = 32;
constexpr size_t kSector = 512;

enum class Seal { Plain, SafeDiskKey, DulkKey };

std::vector<uint8_t> encrypt(const DiskChannelSettings::Key& key, std::vector<uint8_t> in) {
    in.resize((in.size() + 15) / 16 * 16, 0);
    std::vector<uint8_t> out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int first = 0;
    int last = 0;
    const bool done = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) == 1 &&
                      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                      EVP_EncryptUpdate(ctx, out.data(), &first, in.data(), static_cast<int>(in.size())) == 1 &&
                      EVP_EncryptFinal_ex(ctx, out.data() + first, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    FUZZ_CHECK(done);
    out.resize(static_cast<size_t>(first + last));
    return out;
}

std::vector<uint8_t> seal(Seal how, std::vector<uint8_t> bytes) {
    if (how == Seal::SafeDiskKey) return encrypt(DiskChannelSettings::safeDiskKey(), std::move(bytes));
    if (how == Seal::DulkKey) return encrypt(DiskChannelSettings::dulkKey(), std::move(bytes));
    return bytes;
}

// framed: each payload is state, status, data in an answer sector.
void loadAnswers(ScriptedDevice& device, FuzzReader& input, bool framed, Seal how) {
    for (size_t i = 0; i < kMaxReplies && input.remaining() > 0; ++i) {
        const uint8_t tag = input.u8();
        if (tag == 0xFF) {
            device.addFailure(DeviceIoRet::COMMUNICATE_FAIL);
            continue;
        }
        std::vector<uint8_t> payload = tag == 0xFE ? input.longRun() : input.bytes(tag);
        if (framed) {
            const uint8_t state = payload.empty() ? 0 : payload[0];
            const uint8_t status = payload.size() < 2 ? 0 : payload[1];
            std::vector<uint8_t> data(payload.begin() + std::min<size_t>(2, payload.size()), payload.end());
            // One answer sector holds at most 500 data bytes.
            if (data.size() > 500) data.resize(500);
            payload = WireSectorAnswer(state, status, data);
            payload.resize(kSector, 0);
        }
        device.addReply(seal(how, std::move(payload)));
    }
}

void checkRecords(const _COSAPI_FPRecord* records, size_t count, size_t stride) {
    for (size_t i = 0; i < count; ++i) {
        const auto* r = reinterpret_cast<const _COSAPI_FPRecord*>(reinterpret_cast<const uint8_t*>(records) + i * stride);
        FUZZ_CHECK(r->type == kFPRecordIndex && r->index <= 0xFF);
    }
}

void fingers(uint8_t op, size_t capacity, FuzzReader& input) {
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    loadAnswers(device, input, true, Seal::Plain);
    BaseAPIEx_DulkZQ exchange;
    exchange.m_rereadDeadlineMs = 0;
    FPAPI_FPDiskBase fp(&exchange, false);
    std::vector<_COSAPI_FPRecord> records(capacity);
    std::vector<_COSAPI_VerifyFPResult> results(capacity);
    size_t count = capacity;
    switch (op) {
    case 0:
        if (fp.getFPList(device.handle(), nullptr, capacity == 0 ? nullptr : records.data(), &count) == OK &&
            capacity > 0) {
            FUZZ_CHECK(count <= capacity);
            checkRecords(records.data(), count, sizeof records[0]);
        }
        break;
    case 1:
        if (fp.getVerifyFPState(device.handle(), nullptr, nullptr, capacity == 0 ? nullptr : results.data(),
                                &count) == OK &&
            capacity > 0) {
            FUZZ_CHECK(count <= capacity);
            checkRecords(&results[0].record, count, sizeof results[0]);
        }
        break;
    case 2: {
        _COSAPI_FPRecord record{};
        if (fp.enrollFP(device.handle(), nullptr, nullptr) != OK) break;
        for (int poll = 0; poll < 4; ++poll) {
            const uint32_t rc = fp.getEnrollFPState(device.handle(), nullptr, nullptr, &record);
            if (rc == OK) {
                checkRecords(&record, 1, sizeof record);
                break;
            }
        }
        break;
    }
    case 3: {
        _COSAPI_FPRecord record{};
        COSAPI_InitFPRecord_Index(&record, capacity % 200);
        char name[40];
        size_t length = capacity % sizeof name;
        const size_t given = length;
        const uint32_t rc = fp.readFPName(device.handle(), nullptr, &record, name, &length);
        if (rc == OK) {
            FUZZ_CHECK(length >= 1 && length <= 33 && length <= given);
            FUZZ_CHECK(name[length - 1] == '\0');
        } else {
            FUZZ_CHECK(length == given);
        }
        break;
    }
    default: {
        _COSAPI_FPRecord record{};
        COSAPI_InitFPRecord_Index(&record, capacity % 16);
        uint8_t state = 7;
        if (fp.getFPVerifyState(device.handle(), nullptr, &record, &state) == OK) FUZZ_CHECK(state <= 1);
        else FUZZ_CHECK(state == 7);
        break;
    }
    }
}

void pages(uint8_t op, size_t capacity, FuzzReader& input) {
    const bool dulk = op == 7;
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    loadAnswers(device, input, false, dulk ? Seal::DulkKey : Seal::Plain);
    std::vector<_COSAPI_LunInfo> luns(capacity);
    uint64_t count = capacity;
    if (dulk) {
        BaseAPIEx_Dulk exchange;
        DiskAPI_DulkDisk disk(&exchange);
        if (disk.getPartitionInfo(device.handle(), nullptr, capacity == 0 ? nullptr : luns.data(), &count) == OK) {
            FUZZ_CHECK(count <= 18);
            if (capacity > 0) FUZZ_CHECK(count <= capacity);
        }
        return;
    }
    BaseAPIEx_DulkZQ exchange;
    DiskAPI_FPDiskBase disk(&exchange, false);
    switch (op) {
    case 5: {
        uint8_t locked = 7;
        const uint32_t rc = disk.getLockStatus(device.handle(), nullptr, 1, &locked);
        FUZZ_CHECK(rc == OK ? locked <= 1 : locked == 7);
        break;
    }
    default:
        if (disk.getPartitionInfo(device.handle(), nullptr, capacity == 0 ? nullptr : luns.data(), &count) == OK) {
            FUZZ_CHECK(count <= 21);
            if (capacity > 0) FUZZ_CHECK(count <= capacity);
            for (size_t i = 0; i < count && capacity > 0; ++i) FUZZ_CHECK(luns[i].mask == 0x1F);
        }
        break;
    }
}

void sectors(size_t capacity, FuzzReader& input) {
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    loadAnswers(device, input, false, Seal::Plain);
    BaseAPIEx_SafeDisk exchange;
    DiskAPI_Safe2Disk disk(&exchange);
    const uint64_t blocks = capacity % 8;
    std::vector<uint8_t> buffer(blocks * kSector, 0xEE);
    disk.readBlockData(device.handle(), nullptr, capacity, buffer.empty() ? nullptr : buffer.data(), blocks);
}

void tax(size_t capacity, FuzzReader& input) {
    ScriptedDevice device(ScriptedDevice::Mode::Packets);
    const uint8_t op = input.u8();
    loadAnswers(device, input, true, Seal::SafeDiskKey);
    BaseAPIEx_DulkZQ exchange;
    exchange.m_rereadDeadlineMs = 0;
    TaxAPI_TaxDisk disk(&exchange);
    std::vector<uint8_t> out(capacity, 0xEE);
    size_t outLen = capacity;
    const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    switch (op % 5) {
    case 0:
        disk.getChallenge(device.handle(), nullptr, out.data(), capacity);
        break;
    case 1:
        if (disk.internalAuth(device.handle(), nullptr, in, sizeof in, out.data(), &outLen) == OK) {
            FUZZ_CHECK(outLen <= capacity);
        }
        break;
    case 2: {
        uint32_t state = 0x1234;
        const uint32_t rc = disk.getAuthState(device.handle(), nullptr, static_cast<uint32_t>(capacity % 4), &state);
        FUZZ_CHECK(rc == OK ? state <= 0xFF : state == 0x1234);
        break;
    }
    case 3: {
        uint8_t mode = 0;
        disk.getWorkMode(device.handle(), nullptr, &mode);
        break;
    }
    default:
        if (disk.exportKeys(device.handle(), nullptr, static_cast<uint8_t>(capacity % 4), out.data(), &outLen) == OK) {
            FUZZ_CHECK(outLen <= capacity);
        }
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t op = input.u8() % 10;
    const size_t capacity = input.u8();
    if (op <= 4) {
        fingers(op, capacity, input);
    } else if (op <= 7) {
        pages(op, capacity, input);
    } else if (op == 8) {
        sectors(capacity, input);
    } else {
        tax(capacity, input);
    }
    return 0;
}
