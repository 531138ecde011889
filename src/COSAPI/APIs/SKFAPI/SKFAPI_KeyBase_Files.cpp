/*
 * Creates, deletes, lists, describes, reads and writes the files of an application on the key by
 * building commands and sending them through transmit. Each method first runs checkObjects and
 * then refuses bad arguments, so a refused call sends none of these commands. Commands that act in
 * one exchange carry the application id in P1 and P2; reads and writes carry it in the data field,
 * next to the offset and length of each piece. No transfer state is kept between calls: the loops
 * work from the caller's offset and stop at the first failing piece.
 */
#include <algorithm>

#include "APIs/SKFAPI/SKFAPI_AppRecords.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfFields.h"

namespace {

constexpr uint8_t kInsCreateFile = 0x30;
constexpr uint8_t kInsDeleteFile = 0x32;
constexpr uint8_t kInsEnumFiles = 0x34;
constexpr uint8_t kInsGetFileInfo = 0x36;
constexpr uint8_t kInsReadFile = 0x38;
constexpr uint8_t kInsWriteFile = 0x3A;

constexpr uint64_t kFileInfoBytes = 12;
constexpr uint64_t kReadPieceBytes = 4096;
// A full write piece has 4094 bytes of command data: 6 of fields, the name,
// 2 of piece length and the data.
constexpr uint64_t kWritePieceBudget = 4086;
// A read piece has 8 bytes of fields before the name, all under a 16-bit Lc.
constexpr uint64_t kMaxReadNameBytes = 0xFFFF - 8;
// The pieces carry a 16-bit file offset: a transfer stays in the file's
// first 64 KiB, or a piece would land elsewhere in the file.
constexpr uint64_t kOffsetRange = 0x10000;

bool insideOffsetRange(uint64_t offset, uint64_t length) {
    // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. With offset 0xFFF0 a length of 0x10 passes, as 0x10000 - 0xFFF0 is 0x10, and
    // 0x11 is refused.
    return offset <= kOffsetRange && length <= kOffsetRange - offset;
}

}  // namespace

uint32_t SKFAPI_KeyBase::createFile(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                    const _COSAPI_SKF_FileAttr* attr) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (attr == nullptr) return ARGUMENTBAD;
    skf::Fields body;
    // The name goes out as the whole fixed-width array, not up to a terminator, so the three
    // numbers after it sit at fixed positions.
    body.bytes(attr->name, sizeof attr->name).be32(attr->fileSize).be32(attr->readRights).be32(attr->writeRights);
    Command command;
    command.ins = kInsCreateFile;
    // The id is split high byte first: 0x0102 gives P1 0x01 and P2 0x02.
    command.p1 = static_cast<uint8_t>(appId >> 8);
    command.p2 = static_cast<uint8_t>(appId);
    command.data = body.data();
    command.lc = body.size();
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

uint32_t SKFAPI_KeyBase::deleteFile(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                    const uint8_t* name, uint64_t nameLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (name == nullptr || nameLen == 0) return ARGUMENTBAD;
    Command command;
    command.ins = kInsDeleteFile;
    command.p1 = static_cast<uint8_t>(appId >> 8);
    command.p2 = static_cast<uint8_t>(appId);
    // The name is the entire data field, so Lc alone tells its length and no length field is
    // added.
    command.data = name;
    command.lc = nameLen;
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

uint32_t SKFAPI_KeyBase::enumFiles(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint8_t* out,
                                   uint64_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr) return ARGUMENTBAD;
    Command command;
    command.ins = kInsEnumFiles;
    command.p1 = static_cast<uint8_t>(appId >> 8);
    command.p2 = static_cast<uint8_t>(appId);
    command.le = 0;
    command.replyData = true;
    Reply reply;
    rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    return handOutList(reply.data, out, outLen);
}

uint32_t SKFAPI_KeyBase::getFileInfo(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                     const uint8_t* name, uint64_t nameLen, _COSAPI_SKF_FileInfo* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (info == nullptr || nameLen == 0 || name == nullptr) return ARGUMENTBAD;
    Command command;
    command.ins = kInsGetFileInfo;
    command.p1 = static_cast<uint8_t>(appId >> 8);
    command.p2 = static_cast<uint8_t>(appId);
    command.data = name;
    command.lc = nameLen;
    command.le = kFileInfoBytes;
    command.replyData = true;
    Reply reply;
    rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    // The three reads below take exactly 12 bytes, so any other length is refused before info is
    // touched.
    if (reply.data.size() != kFileInfoBytes) return RECEIVE_DATA_INVALID;
    info->fileSize = skf::readBE32(reply.data.data());
    info->readRights = skf::readBE32(reply.data.data() + 4);
    info->writeRights = skf::readBE32(reply.data.data() + 8);
    return OK;
}

uint32_t SKFAPI_KeyBase::readFile(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint64_t offset,
                                  uint64_t size, const uint8_t* name, uint64_t nameLen, uint8_t* out,
                                  uint64_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr || name == nullptr || nameLen == 0) return ARGUMENTBAD;
    // These limits make the 16-bit casts below lossless: the name has at most 65,527 bytes and
    // each piece starts below 0x10000.
    if (nameLen > kMaxReadNameBytes || !insideOffsetRange(offset, size)) return ARGUMENTBAD;
    if (*outLen < size) return BUFFER_TOO_SMALL;
    if (out == nullptr) {
        *outLen = size;
        return OK;
    }
    skf::Fields piece;
    // A size of 10,000 goes out as pieces of 4,096, 4,096 and 1,808 bytes at offset, offset +
    // 4,096 and offset + 8,192. A size of 0 sends nothing and returns OK.
    for (uint64_t done = 0; done < size; done += kReadPieceBytes) {
        const uint64_t pieceLen = std::min(kReadPieceBytes, size - done);
        // The buffer is reused, so the fields of the previous piece must go first or the key would
        // get both.
        piece.raw().clear();
        piece.be16(appId)
            .be16(static_cast<uint16_t>(offset + done))
            .be16(static_cast<uint16_t>(pieceLen))
            .be16(static_cast<uint16_t>(nameLen))
            .bytes(name, nameLen);
        // Every piece asks for the whole length; the key answers the piece.
        Command command;
        command.ins = kInsReadFile;
        command.data = piece.data();
        command.lc = piece.size();
        command.le = size;
        command.replyData = true;
        Reply reply;
        rc = transmit(handle, settings, command, &reply);
        if (rc != OK) return rc;
        // A longer piece would overrun the buffer, a shorter one leave a gap.
        if (reply.data.size() != pieceLen) return RECEIVE_DATA_INVALID;
        std::copy(reply.data.begin(), reply.data.end(), out + done);
    }
    return OK;
}

uint32_t SKFAPI_KeyBase::writeFile(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint64_t offset,
                                   const uint8_t* name, uint64_t nameLen, const uint8_t* data, uint64_t dataLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (data == nullptr || name == nullptr || nameLen == 0 || dataLen == 0) return ARGUMENTBAD;
    // A name that leaves no room for data would make the piece size 0 or wrap.
    if (nameLen >= kWritePieceBudget || !insideOffsetRange(offset, dataLen)) return ARGUMENTBAD;
    // The name travels in every piece and eats into its room: a 10-byte name leaves 4,076 bytes,
    // so 5,000 bytes of data take pieces of 4,076 and 924.
    const uint64_t fullPiece = kWritePieceBudget - nameLen;
    skf::Fields piece;
    for (uint64_t done = 0; done < dataLen; done += fullPiece) {
        const uint64_t pieceLen = std::min(fullPiece, dataLen - done);
        piece.raw().clear();
        // The piece's length comes after the name here, while readFile puts both lengths before
        // it.
        piece.be16(appId)
            .be16(static_cast<uint16_t>(offset + done))
            .be16(static_cast<uint16_t>(nameLen))
            .bytes(name, nameLen)
            .be16(static_cast<uint16_t>(pieceLen))
            .bytes(data + done, pieceLen);
        Command command;
        command.ins = kInsWriteFile;
        command.data = piece.data();
        command.lc = piece.size();
        Reply reply;
        rc = transmit(handle, settings, command, &reply);
        // Pieces sent before the failure have already gone to the key and are not undone here, so
        // the file may be left partly written.
        if (rc != OK) return rc;
    }
    return OK;
}
