/*
 * Turns a command set into a sector request behind the record's command block, and an answer
 * sector back into a set. wrapKind has three outcomes: the command block alone when m_writeFlag is
 * 0, the caller's bytes as they are for a Morvek set in raw mode, or a sector built by
 * SectorFrame. All three end in EmitRequest, which answers size queries and applies the cipher.
 * unwrapKind decrypts into a work buffer, then parses it unless raw mode applies, so m_rawMode
 * must have the same value for a request and its reply.
 */
#include "Protocols/CmdProtocal_Sector.h"

#include <cstring>
#include <memory>
#include <new>

#include "DeviceIo/CommUtility/CommCrypto.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_Morvek.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyBin.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/Crc16Kermit.h"
#include "Protocols/SectorFrame.h"

namespace {

// The channel cipher: AES-256 with a 32-byte key.
constexpr uint64_t kChannelKeyBytes = 32;
constexpr uint64_t kCipherBlockBytes = 16;
// The command-block length travels as one byte.
constexpr uint64_t kMaxCdbBytes = 0xFF;
// APDU sets carry command byte 00.
constexpr uint8_t kApduCommandByte = 0x00;

// AES-256-ECB without padding over len bytes, in place into out.
uint32_t ChannelCipher(const CmdCryptParam& crypt, bool encrypt, const uint8_t* in, uint64_t len, uint8_t* out) {
    // The key is checked before the empty-input shortcut, so a wrong key length fails even when
    // there is nothing to encrypt.
    if (crypt.m_key == nullptr || crypt.m_keyLen != kChannelKeyBytes) return ARGUMENTBAD;
    if (len == 0) return OK;
    // The cipher call takes 32-bit lengths; without this test the casts below would cut a longer
    // one.
    if (len > UINT32_MAX) return DATA_LEN_ERROR;
    uint32_t outLen = static_cast<uint32_t>(len);
    const uint32_t rc =
        CommUtil_aes256_ecb(crypt.m_key, in, static_cast<uint32_t>(len), out, &outLen, 0, encrypt ? 1 : 0);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    // There is no padding, so the output must be exactly as long as the input; EmitRequest has
    // reserved just that much room.
    return outLen == len ? OK : CRYPTO_FAIL;
}

// [block length][block][payload], the payload encrypted when crypt is given.
uint32_t EmitRequest(const CmdCryptParam* crypt, const ProtocalParam_Sector& record, const uint8_t* payload,
                     uint64_t payloadLen, uint8_t* out, uint64_t* outLen) {
    // With a 16-byte command block and a 512-byte sector this is 1 + 16 + 512 = 529 bytes; in the
    // read phase, without payload, it is 17.
    const uint64_t needed = 1 + record.m_cdbLen + payloadLen;
    const uint32_t rc = CmdSet_CheckOutput(out, outLen, needed);
    // A null out is a size query and ends here, before the cipher runs, so a bad key shows up only
    // in the call that has a buffer.
    if (rc != OK || out == nullptr) return rc;
    // The cast loses nothing because wrapKind has already refused blocks longer than 255 bytes.
    out[0] = static_cast<uint8_t>(record.m_cdbLen);
    if (record.m_cdbLen > 0) std::memcpy(out + 1, record.m_cdb, record.m_cdbLen);
    uint8_t* block = out + 1 + record.m_cdbLen;
    if (crypt != nullptr) {
        const uint32_t cc = ChannelCipher(*crypt, true, payload, payloadLen, block);
        // After a cipher failure out already holds the length byte and the command block, so its
        // content must not be used unless the result is OK.
        if (cc != OK) return cc;
    } else if (payloadLen > 0) {
        std::memcpy(block, payload, payloadLen);
    }
    *outLen = needed;
    return OK;
}

}  // namespace

CmdProtocal_Sector::~CmdProtocal_Sector() = default;

uint16_t CmdProtocal_Sector::crc16_calc(const uint8_t* data, uint64_t len) { return ::crc16_calc(data, len); }

// Serializes in two passes, first with a null buffer to learn the size and then into a buffer of
// that size. The default case stands for UKeyBin: wrapKind handles Morvek and BinStream itself, so
// a new kind needs its own case here.
uint32_t CmdProtocal_Sector::apduBody(size_t kind, const CmdSet& request, commcrypto::WipedBytes* body,
                                      uint64_t* bodyLen) const {
    auto serialize = [&](uint8_t* out, uint64_t* len) -> uint32_t {
        switch (kind) {
            case UKey: return static_cast<const CmdSet_UKey&>(request).serialize(out, len);
            case UKeyEx: return static_cast<const CmdSet_UKeyEx&>(request).serialize(out, len);
            default: return static_cast<const CmdSet_UKeyBin&>(request).serialize(out, len);
        }
    };
    uint64_t len = 0;
    uint32_t rc = serialize(nullptr, &len);
    if (rc != OK) return rc;
    // Tested before the allocation, so an oversized APDU costs no memory and never reaches
    // buildCommand.
    if (len > SectorFrame::kMaxCommandBody) return DATA_LEN_ERROR;
    *body = commcrypto::NewWipedBytes(len);
    if (!*body) return HOST_MEMORY;
    rc = serialize(body->get(), &len);
    if (rc != OK) return rc;
    *bodyLen = len;
    return OK;
}

uint32_t CmdProtocal_Sector::wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param,
                                      const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    ProtocalParam_Sector* record = familyRecord(param);
    if (record == nullptr || record->m_cdb == nullptr || outLen == nullptr) return ARGUMENTBAD;
    // The block length travels as one byte: a longer block would be cut.
    if (record->m_cdbLen > kMaxCdbBytes) return ARGUMENTBAD;

    // These stay null and 0 for the APDU kinds, whose bytes are made later by apduBody; in the
    // read phase their content is therefore not looked at.
    const uint8_t* data = nullptr;
    uint64_t dataLen = 0;
    if (kind == Morvek) {
        const auto& set = static_cast<const CmdSet_Morvek&>(request);
        data = set.m_data;
        dataLen = set.m_dataLen;
        // Only a non-null pointer with length 0 is refused, and only if the family asks for it; a
        // null pointer with length 0 means a command without data.
        if (refusesEmptyData() && data != nullptr && dataLen == 0) return ARGUMENTBAD;
    } else if (kind == BinStream) {
        const auto& set = static_cast<const CmdSet_BinStream&>(request);
        data = set.m_data;
        dataLen = set.m_dataLen;
    }
    if (dataLen > 0 && data == nullptr) return ARGUMENTBAD;

    // The read phase sends the command block alone.
    if (record->m_writeFlag == 0) return EmitRequest(nullptr, *record, nullptr, 0, out, outLen);

    if (kind == Morvek && record->m_rawMode != 0) {
        // Raw data goes to the cipher unpadded, so it must fill whole blocks: 32 bytes pass, while
        // 20 leave 20 % 16 = 4 over and fail. A built sector needs no such test, as 512 is a
        // multiple of 16.
        if (crypt != nullptr && dataLen % kCipherBlockBytes != 0) return CRYPTO_FAIL;
        return EmitRequest(crypt, *record, data, dataLen, out, outLen);
    }

    uint8_t sector[SectorFrame::kSectorBytes];
    uint32_t rc = OK;
    if (kind == Morvek) {
        rc = SectorFrame::buildCommand(static_cast<const CmdSet_Morvek&>(request).m_cmd, data, dataLen, sector);
    } else if (kind == BinStream) {
        rc = SectorFrame::buildStream(data, dataLen, sector);
    } else {
        commcrypto::WipedBytes body;
        uint64_t bodyLen = 0;
        rc = apduBody(kind, request, &body, &bodyLen);
        if (rc == OK) rc = SectorFrame::buildCommand(kApduCommandByte, body.get(), bodyLen, sector);
    }
    if (rc != OK) return rc;
    return EmitRequest(crypt, *record, sector, sizeof sector, out, outLen);
}

uint32_t CmdProtocal_Sector::unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param,
                                        const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    ProtocalParam_Sector* record = familyRecord(param);
    if (in == nullptr || record == nullptr) return ARGUMENTBAD;
    // The input is const, so the plain text goes into a buffer of its own, which has to live until
    // the reply set has taken its data.
    commcrypto::WipedBytes work = commcrypto::NewWipedBytes(inLen);
    if (!work) return HOST_MEMORY;
    if (crypt != nullptr) {
        // ECB works on whole blocks: a reply of another length fails here.
        const uint32_t rc = ChannelCipher(*crypt, false, in, inLen, work.get());
        if (rc != OK) return rc;
    } else if (inLen > 0) {
        std::memcpy(work.get(), in, inLen);
    }

    // Raw replies have no sector layout to check, so they are delivered before parseReply could
    // reject them.
    if (kind == Morvek && record->m_rawMode != 0) return reply.deliverInData(work.get(), inLen);

    SectorReply parsed;
    const uint32_t rc = SectorFrame::parseReply(work.get(), inLen, &parsed);
    if (rc != OK) return rc;
    switch (kind) {
        case Morvek: {
            auto& set = static_cast<CmdSet_Morvek&>(reply);
            // The data is delivered first, so a failed delivery leaves m_cmd and m_status at their
            // former values.
            const uint32_t delivered = set.deliverInData(parsed.data, parsed.dataLen);
            if (delivered != OK) return delivered;
            set.m_cmd = parsed.state;
            set.m_status = parsed.status;
            return OK;
        }
        case UKey:
        case UKeyEx: {
            // The status word closes the data; an answer without one is no APDU reply.
            if (parsed.dataLen < 2) return RECEIVE_DATA_INVALID;
            // The word is big-endian: for the data 01 02 90 00 it is 0x9000, and the two bytes 01
            // 02 are delivered.
            const uint16_t sw = static_cast<uint16_t>(parsed.data[parsed.dataLen - 2] << 8 | parsed.data[parsed.dataLen - 1]);
            const uint32_t delivered = reply.deliverInData(parsed.data, parsed.dataLen - 2);
            if (delivered != OK) return delivered;
            if (kind == UKey) {
                static_cast<CmdSet_UKey&>(reply).m_sw = sw;
            } else {
                static_cast<CmdSet_UKeyEx&>(reply).m_sw = sw;
            }
            return OK;
        }
        case BinStream:
            // The raw kind gets the reply head as well, so it is taken from the start of the work
            // buffer; sector bytes behind the data are left out.
            return reply.deliverInData(work.get(), SectorFrame::kReplyHeadBytes + parsed.dataLen);
        case UKeyBin:
            // The status word is not split off for this kind and stays at the end of the delivered
            // data.
            return reply.deliverInData(parsed.data, parsed.dataLen);
        default:
            return CMDSET_UNSUPPORTED;
    }
}
