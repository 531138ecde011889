/*
 * Carries out the bank-card operations as APDUs sent through CCoreApdu. The public methods check
 * the objects and arguments, run sends a single command, and replies are gathered in local vectors
 * until giveOut hands them to the caller, so a failure halfway leaves the output untouched. Long
 * inputs go as a header command that announces the length, followed by pieces under the same
 * instruction code; P1 tells the steps apart, so their order must be kept. Nothing is remembered
 * here between calls.
 */
#include "APIs/WJETAPI/WJETAPI_CCoreTF.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "APIs/AuthAPI/PinData.h"
#include "APIs/BaseAPIEx/CCoreApdu.h"

namespace {

constexpr uint8_t kInsKeyId = 0x42;
constexpr uint8_t kInsKeyLoaded = 0x46;
constexpr uint8_t kInsGenKeyPair = 0x48;
constexpr uint8_t kInsExportPubKey = 0x4A;
constexpr uint8_t kInsMainKey = 0x4C;
constexpr uint8_t kInsWorkKey = 0x4E;
constexpr uint8_t kInsEncrypt = 0x50;
constexpr uint8_t kInsDecrypt = 0x52;
constexpr uint8_t kInsDestroy = 0x54;
constexpr uint8_t kInsWhoAmI = 0x56;
constexpr uint8_t kInsWriteCert = 0x82;
constexpr uint8_t kInsReadCert = 0x84;
constexpr uint8_t kInsDeleteCert = 0x86;
constexpr uint8_t kInsFreeSpace = 0x88;
constexpr uint8_t kInsFlashId = 0x92;

constexpr uint8_t kP1Header = 0x00;
constexpr uint8_t kP1MorePieces = 0x01;
constexpr uint8_t kP1LastPiece = 0x02;
constexpr uint32_t kPieceBytes = 4000;
// Transfer lengths travel in 16 bits.
constexpr uint32_t kMaxTransfer = 0xFFFF;

// Key ids arrive as bare pointers without a length, and this many bytes are read from them, so a
// caller must supply at least 13.
constexpr size_t kKeyIdBytes = 13;
constexpr uint32_t kKeyBytes = 16;
// These are the algorithm arguments of genKeyPair, while the tags below lead an exported key. The
// numbering differs, SM2 being 1 here and 2 as a tag, so the two sets cannot be swapped.
constexpr uint8_t kAlgRsa = 0;
constexpr uint8_t kAlgSm2 = 1;
constexpr uint8_t kTagRsa = 1;
constexpr uint8_t kTagSm2 = 2;

// Being limited to 1 to 3, a key number survives the later casts to one byte unchanged.
bool keyNoFits(uint32_t keyNo) { return keyNo >= 1 && keyNo <= 3; }
bool importAlgFits(uint32_t alg) { return alg == 1 || alg == 2; }

// High byte first: 4,000 is 0x0FA0 and goes out as 0F A0. Bits above the low 16 are dropped, so
// lengths must be limited before they get here.
void putBig16(std::vector<uint8_t>* to, uint32_t value) {
    to->push_back(static_cast<uint8_t>(value >> 8));
    to->push_back(static_cast<uint8_t>(value));
}

void putBig32(std::vector<uint8_t>* to, uint32_t value) {
    putBig16(to, value >> 16);
    putBig16(to, value & 0xFFFF);
}

// A null output asks for the length; a short one is refused untouched.
uint32_t giveOut(const std::vector<uint8_t>& data, uint8_t* out, uint32_t* outLen) {
    const auto n = static_cast<uint32_t>(data.size());
    if (out != nullptr) {
        // *outLen is the buffer's capacity on entry and the data's length on success. It is read
        // without a null check, so callers must have refused a null pointer already.
        if (*outLen < n) return BUFFER_TOO_SMALL;
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (n > 0) std::memcpy(out, data.data(), n);
    }
    *outLen = n;
    return OK;
}

// Exactly 4,000 bytes left is already the last piece; with 4,001 left, a full piece goes first and
// a single byte follows as the last.
uint8_t pieceP1(uint32_t remaining) { return remaining > kPieceBytes ? kP1MorePieces : kP1LastPiece; }

}  // namespace

// A failed nothrow allocation leaves m_private null, and checkObjects turns that into
// API_PRIVATE_INVALID before any command is sent.
WJETAPI_CCoreTF::WJETAPI_CCoreTF(BaseAPIEx_CCore* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

WJETAPI_CCoreTF::~WJETAPI_CCoreTF() = default;

uint32_t WJETAPI_CCoreTF::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t WJETAPI_CCoreTF::run(void* handle, const _cosDeviceContext* devctx, uint8_t ins, uint8_t p1, uint8_t p2,
                              const uint8_t* data, size_t length, Bytes* replyData) {
    CmdSet_UKeyEx reply;
    const uint32_t rc = CCoreApdu(*m_baseAPI, handle, devctx, ins, p1, p2, data, length, &reply);
    if (rc != OK) return rc;
    // The old contents are replaced, not appended to, which lets loops reuse one vector. On a
    // failed command the vector keeps what it held before.
    if (replyData != nullptr) replyData->assign(reply.m_inData, reply.m_inData + reply.m_inDataLen);
    return OK;
}

// An input of 9,000 bytes goes out as 4,000, 4,000 and 1,000 with P1 01, 01 and 02. The first
// refusal ends the transfer without any command to undo the pieces already sent. An empty input
// would send nothing and return OK, so callers refuse zero lengths themselves.
uint32_t WJETAPI_CCoreTF::sendPieces(void* handle, const _cosDeviceContext* devctx, uint8_t ins, const uint8_t* in,
                                     uint32_t inLen, Bytes* collected) {
    Bytes reply;
    for (uint32_t done = 0; done < inLen;) {
        const uint32_t remaining = inLen - done;
        const uint32_t piece = std::min(remaining, kPieceBytes);
        const uint32_t rc = run(handle, devctx, ins, pieceP1(remaining), 0x00, in + done, piece, &reply);
        if (rc != OK) return rc;
        if (collected != nullptr) collected->insert(collected->end(), reply.begin(), reply.end());
        done += piece;
    }
    return OK;
}

uint32_t WJETAPI_CCoreTF::readAll(void* handle, const _cosDeviceContext* devctx, uint8_t ins, uint8_t p1,
                                  Bytes* reply, uint32_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // The null check comes before the command, so a bad call never reaches the card. whoAmI and
    // getFlashID rely on it, and on the object check above, having none of their own.
    if (outLen == nullptr) return ARGUMENTBAD;
    return run(handle, devctx, ins, p1, 0x00, nullptr, 0, reply);
}

uint32_t WJETAPI_CCoreTF::getKeyID(void* handle, const _cosDeviceContext* devctx, uint32_t keyNo, uint8_t* out,
                                   uint32_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!keyNoFits(keyNo)) return ARGUMENTBAD;
    Bytes reply;
    rc = readAll(handle, devctx, kInsKeyId, static_cast<uint8_t>(keyNo), &reply, outLen);
    return rc != OK ? rc : giveOut(reply, out, outLen);
}

uint32_t WJETAPI_CCoreTF::keyLoaded(void* handle, const _cosDeviceContext* devctx, uint32_t keyNo,
                                    std::array<uint8_t, 2>* state) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!keyNoFits(keyNo) || state == nullptr) return ARGUMENTBAD;
    Bytes reply;
    rc = run(handle, devctx, kInsKeyLoaded, static_cast<uint8_t>(keyNo), 0x00, nullptr, 0, &reply);
    if (rc != OK) return rc;
    // The copy below takes its length from the reply, so a longer one would run past the two-byte
    // array.
    if (reply.size() != state->size()) return IN_DATA_INVALID;
    std::copy(reply.begin(), reply.end(), state->begin());
    return OK;
}

// P1 carries the algorithm and P2 the RSA size, which is why the key number travels as the data
// byte. RSA with 1152 bits becomes P1 01, P2 01; SM2 is accepted with 256 bits only and keeps P2
// at 00.
uint32_t WJETAPI_CCoreTF::genKeyPair(void* handle, const _cosDeviceContext* devctx, uint32_t keyNo, uint32_t alg,
                                     uint32_t bits) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!keyNoFits(keyNo)) return ARGUMENTBAD;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    if (alg == kAlgSm2 && bits == 256) {
        p1 = 0x02;
    } else if (alg == kAlgRsa && (bits == 1024 || bits == 1152 || bits == 2048)) {
        p1 = 0x01;
        p2 = bits == 1024 ? 0x00 : bits == 1152 ? 0x01 : 0x02;
    } else {
        return ARGUMENTBAD;
    }
    const uint8_t data = static_cast<uint8_t>(keyNo);
    return run(handle, devctx, kInsGenKeyPair, p1, p2, &data, 1);
}

uint32_t WJETAPI_CCoreTF::exportPubKey(void* handle, const _cosDeviceContext* devctx, uint32_t keyNo, uint8_t* out,
                                       uint32_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!keyNoFits(keyNo)) return ARGUMENTBAD;
    Bytes reply;
    rc = readAll(handle, devctx, kInsExportPubKey, static_cast<uint8_t>(keyNo), &reply, outLen);
    if (rc != OK) return rc;
    if (reply.empty()) return IN_DATA_INVALID;
    const size_t n = reply.size();
    // The sizes include the tag byte: 129, 145 and 257 are 1 plus the 128, 144 or 256 bytes of a
    // 1024, 1152 or 2048-bit modulus. The 65 for SM2 is 1 plus two 32-byte coordinates.
    if (reply[0] == kTagRsa && n != 129 && n != 145 && n != 257) return IN_DATA_INVALID;
    if (reply[0] == kTagSm2 && n != 65) return IN_DATA_INVALID;
    // The tag is removed before the length is reported, so a 1024-bit RSA key gives the caller 128
    // bytes.
    reply.erase(reply.begin());
    return giveOut(reply, out, outLen);
}

uint32_t WJETAPI_CCoreTF::importMainKey(void* handle, const _cosDeviceContext* devctx, const uint8_t* keyId,
                                        const uint8_t* keyData, uint32_t keyDataLen, uint32_t keyLen, uint32_t alg) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (keyData == nullptr || keyId == nullptr || keyDataLen == 0 || keyLen != kKeyBytes || !importAlgFits(alg))
        return ARGUMENTBAD;
    // keyLen must be 16 and is sent as one byte, but keyDataLen is only required to be nonzero, so
    // the block's size varies: 16 bytes of key data make 13 + 1 + 16 = 30.
    PinData data(PinData::sizeOf({kKeyIdBytes, 1, keyDataLen}));
    if (!data.valid()) return HOST_MEMORY;
    if (!data.add(keyId, kKeyIdBytes) || !data.add(static_cast<uint8_t>(kKeyBytes)) || !data.add(keyData, keyDataLen))
        return ARGUMENTBAD;
    return run(handle, devctx, kInsMainKey, 0x00, static_cast<uint8_t>(alg), data.data(), data.size());
}

uint32_t WJETAPI_CCoreTF::importWorkKey(void* handle, const _cosDeviceContext* devctx, const uint8_t* keyId,
                                        const uint8_t* keyData, uint32_t keyDataLen, uint32_t keyLen, uint32_t alg,
                                        uint8_t extra1, uint8_t extra2) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (keyId == nullptr || keyData == nullptr || keyDataLen != kKeyBytes || keyLen != kKeyBytes ||
        !importAlgFits(alg))
        return ARGUMENTBAD;
    // The argument check has fixed both lengths at 16, so the block is always 13 + 16 + 2 = 31
    // bytes, exactly what the four adds below supply.
    PinData data(kKeyIdBytes + kKeyBytes + 2);
    if (!data.valid()) return HOST_MEMORY;
    data.add(keyId, kKeyIdBytes);
    data.add(keyData, kKeyBytes);
    data.add(extra1);
    data.add(extra2);
    return run(handle, devctx, kInsWorkKey, 0x00, static_cast<uint8_t>(alg), data.data(), data.size());
}

// Encryption and decryption differ only in the instruction code. The output size is known only
// once the replies to all pieces are collected, so a null or short out still takes the whole input
// through the card.
uint32_t WJETAPI_CCoreTF::workKeyCipher(void* handle, const _cosDeviceContext* devctx, uint8_t ins,
                                        const uint8_t* in, uint32_t inLen, const uint8_t* keyId, uint8_t* out,
                                        uint32_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (inLen == 0 || in == nullptr || keyId == nullptr || outLen == nullptr) return ARGUMENTBAD;
    // The header's length field would cut 65,536 down to 0, so anything above 65,535 is refused
    // before the first command.
    if (inLen > kMaxTransfer) return ARGUMENTBAD;
    Bytes header(keyId, keyId + kKeyIdBytes);
    putBig16(&header, inLen);
    rc = run(handle, devctx, ins, kP1Header, 0x00, header.data(), header.size());
    if (rc != OK) return rc;
    Bytes collected;
    rc = sendPieces(handle, devctx, ins, in, inLen, &collected);
    if (rc != OK) return rc;
    return giveOut(collected, out, outLen);
}

uint32_t WJETAPI_CCoreTF::encryptWithWorkKey(void* handle, const _cosDeviceContext* devctx, const uint8_t* in,
                                             uint32_t inLen, const uint8_t* keyId, uint8_t* out, uint32_t* outLen) {
    return workKeyCipher(handle, devctx, kInsEncrypt, in, inLen, keyId, out, outLen);
}

uint32_t WJETAPI_CCoreTF::decryptWithWorkKey(void* handle, const _cosDeviceContext* devctx, const uint8_t* in,
                                             uint32_t inLen, const uint8_t* keyId, uint8_t* out, uint32_t* outLen) {
    return workKeyCipher(handle, devctx, kInsDecrypt, in, inLen, keyId, out, outLen);
}

uint32_t WJETAPI_CCoreTF::destroySEKey(void* handle, const _cosDeviceContext* devctx) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // Every part is asked to go even when one refuses; the first refusal is
    // what the caller hears.
    uint32_t first = OK;
    for (uint8_t p1 = 0; p1 <= 3; ++p1) {
        const uint32_t one = run(handle, devctx, kInsDestroy, p1, 0x00, nullptr, 0);
        if (first == OK) first = one;
    }
    return first;
}

// Bytes 9 to 12 are turned into ASCII digits, so a 7 becomes 0x37, the character '7'. The bound on
// reply.size() lets a shorter reply through with only the bytes it has converted.
uint32_t WJETAPI_CCoreTF::whoAmI(void* handle, const _cosDeviceContext* devctx, uint8_t* out, uint32_t* outLen) {
    Bytes reply;
    const uint32_t rc = readAll(handle, devctx, kInsWhoAmI, 0x00, &reply, outLen);
    if (rc != OK) return rc;
    // The card gives these four as digit values.
    for (size_t i = 9; i <= 12 && i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(reply[i] + 0x30);
    return giveOut(reply, out, outLen);
}

uint32_t WJETAPI_CCoreTF::getFlashID(void* handle, const _cosDeviceContext* devctx, uint8_t* out, uint32_t* outLen) {
    Bytes reply;
    const uint32_t rc = readAll(handle, devctx, kInsFlashId, 0x00, &reply, outLen);
    return rc != OK ? rc : giveOut(reply, out, outLen);
}

// The id is sent twice: in full in the header and as its low byte in P2, so id 0x0102 gives P2 02
// and header bytes 00 00 01 02 after the length. Replies to the pieces are not kept.
uint32_t WJETAPI_CCoreTF::writeCert(void* handle, const _cosDeviceContext* devctx, uint32_t certId,
                                    const uint8_t* cert, uint32_t certLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (certLen == 0 || cert == nullptr || certLen > kMaxTransfer) return ARGUMENTBAD;
    Bytes header;
    putBig16(&header, certLen);
    putBig32(&header, certId);
    rc = run(handle, devctx, kInsWriteCert, kP1Header, static_cast<uint8_t>(certId), header.data(), header.size());
    if (rc != OK) return rc;
    return sendPieces(handle, devctx, kInsWriteCert, cert, certLen, nullptr);
}

uint32_t WJETAPI_CCoreTF::readCert(void* handle, const _cosDeviceContext* devctx, uint32_t certId, uint8_t* out,
                                   uint32_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr) return ARGUMENTBAD;
    Bytes header;
    putBig32(&header, certId);
    Bytes reply;
    rc = run(handle, devctx, kInsReadCert, kP1Header, 0x00, header.data(), header.size(), &reply);
    if (rc != OK) return rc;
    if (reply.size() != 2) return IN_DATA_INVALID;
    // High byte first: 23 28 means 9,000 bytes, fetched below as 4,000, 4,000 and 1,000. A total
    // of zero skips the loop and succeeds with an empty certificate.
    const uint32_t total = static_cast<uint32_t>(reply[0]) << 8 | reply[1];
    Bytes collected;
    for (uint32_t done = 0; done < total;) {
        const uint32_t remaining = total - done;
        const uint32_t piece = std::min(remaining, kPieceBytes);
        Bytes ask;
        putBig16(&ask, piece);
        rc = run(handle, devctx, kInsReadCert, pieceP1(remaining), 0x00, ask.data(), ask.size(), &reply);
        if (rc != OK) return rc;
        // A piece must be what was asked for, or the certificate is not the
        // one the card announced.
        if (reply.size() != piece) return IN_DATA_INVALID;
        collected.insert(collected.end(), reply.begin(), reply.end());
        done += piece;
    }
    return giveOut(collected, out, outLen);
}

// P1 decides between one certificate and all of them: 00 without data removes every one, 01 with
// the four-byte id removes that one. A nonzero all wins, and certId is then ignored.
uint32_t WJETAPI_CCoreTF::innerDeleteCert(void* handle, const _cosDeviceContext* devctx, uint32_t certId,
                                          uint8_t all) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (all != 0) return run(handle, devctx, kInsDeleteCert, 0x00, 0x00, nullptr, 0);
    Bytes data;
    putBig32(&data, certId);
    return run(handle, devctx, kInsDeleteCert, 0x01, 0x00, data.data(), data.size());
}

uint32_t WJETAPI_CCoreTF::deleteCert(void* handle, const _cosDeviceContext* devctx, uint32_t certId) {
    return innerDeleteCert(handle, devctx, certId, 0);
}

// The id 0 only fills the parameter; with all set to 1 it is never sent.
uint32_t WJETAPI_CCoreTF::deleteAllCerts(void* handle, const _cosDeviceContext* devctx) {
    return innerDeleteCert(handle, devctx, 0, 1);
}

uint32_t WJETAPI_CCoreTF::getFreeSpaceSize(void* handle, const _cosDeviceContext* devctx, uint32_t* size) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (size == nullptr) return API_PRIVATE_INVALID;
    Bytes reply;
    rc = run(handle, devctx, kInsFreeSpace, 0x00, 0x00, nullptr, 0, &reply);
    if (rc != OK) return rc;
    // Three bytes are indexed below, so any other size must be refused first. They are read high
    // byte first: 01 00 00 gives 65,536.
    if (reply.size() != 3) return IN_DATA_INVALID;
    *size = static_cast<uint32_t>(reply[0]) << 16 | static_cast<uint32_t>(reply[1]) << 8 | reply[2];
    return OK;
}
