/*
 * Writes index-file records as binary frames and reads the quantum-key usage with an APDU. Each
 * operation checks the objects, draws a tag into its own parameter block and only then checks its
 * arguments, so a failed draw is reported before a bad argument. Both pass null for the crypt and
 * control parameters. Writing relies on the exchange's return code alone, while the usage query
 * also maps the reply's status word.
 */
#include "APIs/TestAPI/TestAPI_6375Dramek.h"

#include <cstring>
#include <new>

#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/ProtocalParam_6375DramekCustom.h"
#include "Protocols/RecvParser_SKF.h"

namespace {

constexpr uint8_t kBlockLimit = 0x80;
// The head holds the record number (2 bytes, high byte first), the part index (1) and the
// announced length (2, high byte first).
constexpr uint64_t kPartHeadBytes = 5;

// The three parts of a record: where its bytes start, how many go, and the
// length the head announces (0x0800 for the last part, which carries 2,050).
struct RecordPart {
    uint64_t offset;
    uint64_t length;
    uint16_t announced;
};
constexpr RecordPart kParts[] = {{0, 3072, 0x0C00}, {3072, 3072, 0x0C00}, {6144, 2050, 0x0800}};
// 6144 + 2050 = 8194. This ties only the end of the last part to the record size; that each part
// starts where the one before ends has to be kept by hand.
static_assert(kParts[2].offset + kParts[2].length == TestAPI_6375Dramek::kRecordBytes);

constexpr uint8_t kUsageCla = 0x80;
constexpr uint8_t kUsageIns = 0xEB;
constexpr uint64_t kUsageReplyBytes = 8;

}  // namespace

TestAPI_6375Dramek::TestAPI_6375Dramek(BaseAPIEx_6375Dramek* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

TestAPI_6375Dramek::~TestAPI_6375Dramek() = default;

uint32_t TestAPI_6375Dramek::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t TestAPI_6375Dramek::writeIndexFile(void* handle, const _cosDeviceContext* settings, uint8_t block,
                                            uint16_t count, const uint8_t* records) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // Declared outside the loops: one tag is drawn per call, and the same block accompanies every
    // frame.
    ProtocalParam_6375DramekCustom param;
    rc = param.drawTag();
    if (rc != OK) return rc;
    if (records == nullptr || block >= kBlockLimit) return ARGUMENTBAD;
    // Block 2 with count 100 numbers its records 200 to 299. Successive blocks join up only if
    // each call uses the same count. Block 127 with count 1000 starts at 127000 mod 65536 = 61464.
    uint16_t number = static_cast<uint16_t>(block * count);
    // Sized by the first part, 5 + 3072 bytes, so no later part may be longer than the first.
    uint8_t part[kPartHeadBytes + kParts[0].length];
    for (uint16_t r = 0; r < count; ++r, ++number) {
        const uint8_t* record = records + static_cast<uint64_t>(r) * kRecordBytes;
        for (uint8_t p = 0; p < std::size(kParts); ++p) {
            const RecordPart& layout = kParts[p];
            part[0] = static_cast<uint8_t>(number >> 8);
            part[1] = static_cast<uint8_t>(number);
            part[2] = p;
            part[3] = static_cast<uint8_t>(layout.announced >> 8);
            part[4] = static_cast<uint8_t>(layout.announced);
            std::memcpy(part + kPartHeadBytes, record + layout.offset, layout.length);
            CmdSet_BinStream request;
            rc = request.compose(part, kPartHeadBytes + layout.length);
            if (rc != OK) return rc;
            CmdSet_BinStream reply;
            rc = reply.resetInData();
            if (rc != OK) return rc;
            rc = m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, &request, &reply);
            // The first failure ends the call. Parts sent before it have already gone out, and the
            // caller is not told how many.
            if (rc != OK) return rc;
        }
    }
    return OK;
}

uint32_t TestAPI_6375Dramek::getQuantumKeyUsage(void* handle, const _cosDeviceContext* settings, uint8_t selector,
                                                uint32_t* usage) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    ProtocalParam_6375Dramek param;
    rc = param.drawTag();
    if (rc != OK) return rc;
    if (usage == nullptr) return ARGUMENTBAD;
    CmdSet_UKeyEx request;
    // The selector is the one data byte of the command; P1 and P2 stay 0.
    rc = request.compose(kUsageCla, kUsageIns, 0x00, 0x00, &selector, 1);
    if (rc != OK) return rc;
    CmdSet_UKeyEx reply;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    rc = m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    rc = RecvParser_SKF::receiveData2COSRet(reply.m_sw);
    if (rc != OK) return rc;
    if (reply.m_inDataLen < kUsageReplyBytes) return RECEIVE_DATA_INVALID;
    const uint8_t* v = reply.m_inData;
    *usage = static_cast<uint32_t>(v[7]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
             static_cast<uint32_t>(v[2]) << 8 | v[3];
    return OK;
}
