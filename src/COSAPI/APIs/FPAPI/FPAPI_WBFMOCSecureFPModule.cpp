/*
 * Carries the steps of a secure device connection, most of them as one module command sent through
 * secureCommand, whose reply is cut into fixed-length blobs or records for the caller. A
 * successful connect_secure has to come first: it sets m_sdcp_connected, without which reconnect,
 * enrolment begin and commit, and identify confirmation answer DEV_STATE_INVALID. Nothing here
 * clears that flag again. The secure list does not ask for it, and it draws on the data module's
 * UUID records when the caller wants identifiers instead of slot indices.
 */
#include "APIs/FPAPI/FPAPI_WBFMOCSecureFPModule.h"

#include <new>
#include <vector>

#include "APIs/FPAPI/SecureConnectionSettings.h"
#include "DeviceIo/CommUtility/CommCrypto.h"

namespace {

// Longest module-frame payload (command byte and data): its length field
// has 16 bits.
constexpr size_t kMaxCommandData = 0xFFFF - 1;
// Length of a SHA-256 digest, and so also the block step of the descrambling.
constexpr size_t kDigestBytes = 32;

static_assert(sizeof(size_t) >= sizeof(uint64_t), "blob lengths pass unchanged");

// The bytes of a caller's blob; false for a missing blob or a length
// without bytes.
bool blobBytes(const _COSAPI_DATA_BLOB* blob, const uint8_t** data, size_t* length) {
    // A null data pointer with length 0 passes as an empty blob, so callers must not read through
    // the pointer without looking at the length.
    if (blob == nullptr || (blob->length != 0 && blob->data == nullptr)) return false;
    *data = blob->data;
    *length = static_cast<size_t>(blob->length);
    return true;
}

// A new blob holding a copy of the bytes; *out is null on failure.
uint32_t newBlob(const uint8_t* data, size_t length, _COSAPI_DATA_BLOB** out) {
    *out = nullptr;
    _COSAPI_DATA_BLOB* blob = nullptr;
    uint32_t rc = COSAPI_DataBlob_New(&blob);
    if (rc != OK) return rc;
    // The blob reaches *out only once it is filled; a failed copy frees it here, so the caller has
    // nothing to release.
    rc = COSAPI_DataBlob_Set(blob, data, length);
    if (rc != OK) {
        COSAPI_DataBlob_Free(&blob);
        return rc;
    }
    *out = blob;
    return OK;
}

// Tolerates both a null pointer and a pointer to a null blob, which lets enroll_begin call it
// before it has reported a bad argument.
void releaseBlob(_COSAPI_DATA_BLOB** blob) {
    if (blob != nullptr && *blob != nullptr) COSAPI_DataBlob_Free(blob);
}

}  // namespace

FPAPI_WBFMOCSecureFPModule::FPAPI_WBFMOCSecureFPModule(BaseAPIEx_WBFKey* base) : FPAPI_WBFMOCDataFPModule(base) {}

FPAPI_WBFMOCSecureFPModule::~FPAPI_WBFMOCSecureFPModule() = default;

// OK means two things at once: the transport delivered a reply, and the status in that reply maps
// to success. Callers still have to check m_inDataLen before reading the data.
uint32_t FPAPI_WBFMOCSecureFPModule::secureCommand(void* handle, const _cosDeviceContext* settings, uint8_t command,
                                                   const uint8_t* data, size_t length, CmdSet_SModule& reply,
                                                   bool readsData) {
    // The command byte shares the 16-bit length with the data, so 65534 data bytes are the most
    // that fit.
    if (length > kMaxCommandData) return DATA_LEN_ERROR;
    CmdSet_SModule request;
    uint32_t rc = request.compose(command, length == 0 ? nullptr : data, length);
    if (rc != OK) return rc;
    if (readsData) {
        // Has to happen before transact, which fills the reply.
        rc = reply.resetInData();
        if (rc != OK) return rc;
    }
    rc = transact(handle, settings, request, reply);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

// Sends nothing and may be repeated. connect_secure calls it ahead of the handshake command, so
// m_sdcp_inited stays true even if that handshake fails; the later steps test m_sdcp_connected
// instead.
uint32_t FPAPI_WBFMOCSecureFPModule::sdcp_bootloader_init() {
    if (!m_sdcp_inited) m_sdcp_inited = true;
    return OK;
}

// XOR undoes itself, so the same pass would scramble the data again: call it once per reply. With
// length 100 the blocks at 0, 32 and 64 are changed and bytes 96 to 99 stay; with length 96 only
// the blocks at 0 and 32 are, because the comparison is strict. If hashing fails midway, the
// earlier blocks are already changed and the buffer is of no further use.
uint32_t FPAPI_WBFMOCSecureFPModule::cert_protect_decrypt(uint8_t* data, size_t length) {
    if (data == nullptr) return ARGUMENTBAD;
    const SecureConnectionSettings::Seed seed = SecureConnectionSettings::descrambleSeed();
    uint8_t link[kDigestBytes];
    uint32_t linkLength = sizeof link;
    // This first digest is never used as a mask itself; the loop hashes it once more before the
    // first block.
    if (CommUtil_sha256(seed.data(), static_cast<uint32_t>(seed.size()), link, &linkLength) != 0) return CRYPTO_FAIL;
    // Whole blocks only, and the reply's last byte is never touched: the
    // module scrambles exactly these bytes.
    for (size_t offset = 0; offset + kDigestBytes < length; offset += kDigestBytes) {
        // The hash call takes the length by pointer, so the capacity is set anew for each link.
        linkLength = sizeof link;
        if (CommUtil_sha256(link, sizeof link, link, &linkLength) != 0) return CRYPTO_FAIL;
        for (size_t i = 0; i < kDigestBytes; ++i) data[offset + i] ^= link[i];
    }
    return OK;
}

// Answers from m_cert_sizes without asking the module, so it works before any connection.
uint32_t FPAPI_WBFMOCSecureFPModule::get_cert_sizes(void*, const _cosDeviceContext*, size_t* size1, size_t* size2,
                                                    size_t* size3) {
    if (m_base == nullptr) return BASEAPI_INVALID;
    if (size1 == nullptr || size2 == nullptr || size3 == nullptr) return ARGUMENTBAD;
    *size1 = m_cert_sizes[0];
    *size2 = m_cert_sizes[1];
    *size3 = m_cert_sizes[2];
    return OK;
}

// The reply is a length byte f, f bytes of device random, a two-byte length g, g bytes of model
// certificate, then 322 bytes of fixed fields. With f = 32 and g = 500 the keys start at 535, the
// MAC at 825, and the reply needs at least 857 bytes.
uint32_t FPAPI_WBFMOCSecureFPModule::parseHandshake(const uint8_t* reply, size_t length,
                                                    _COSAPI_SDCP_Handshake_Device** device) {
    if (length < 1) return RECEIVE_DATA_INVALID;
    const size_t f = reply[0];
    // Covers the two bytes of g, which lie behind the random and are read next.
    if (length < 3 + f) return RECEIVE_DATA_INVALID;
    // High byte first: 0x01 0xF4 is 500.
    const size_t g = static_cast<size_t>(reply[1 + f] << 8 | reply[2 + f]);
    const size_t h = 3 + f + g;
    // These offsets may point past the reply until the one length check after them has passed.
    // They cannot wrap, as f is at most 255 and g at most 65535.
    const size_t keys = h;
    const size_t firmwareKey = keys + kPublicKeyBytes;
    const size_t firmwareHash = firmwareKey + kPublicKeyBytes;
    const size_t modelSignature = firmwareHash + kHashBytes;
    const size_t deviceSignature = modelSignature + kSignatureBytes;
    const size_t mac = deviceSignature + kSignatureBytes;
    // Bytes after the MAC are ignored.
    if (length < mac + kMacBytes) return RECEIVE_DATA_INVALID;
    // The CA certificates do not come from the reply; they are the library's own.
    const SecureConnectionSettings::Certificate ca1 = SecureConnectionSettings::caCertificate1();
    const SecureConnectionSettings::Certificate ca2 = SecureConnectionSettings::caCertificate2();
    // An empty device random or model certificate is refused by the builder.
    return COSAPI_SDCP_Handshake_Device_New(reply + 1, f, reply + 3 + f, g, ca1.data(), ca1.size(), ca2.data(),
                                            ca2.size(), reply + keys, kPublicKeyBytes, reply + firmwareKey,
                                            kPublicKeyBytes, reply + firmwareHash, kHashBytes, reply + modelSignature,
                                            kSignatureBytes, reply + deviceSignature, kSignatureBytes, reply + mac,
                                            kMacBytes, device);
}

// Sends the host random directly followed by the host public key, with no lengths between them,
// and turns the reply into a new device record.
uint32_t FPAPI_WBFMOCSecureFPModule::connect_secure(void* handle, const _cosDeviceContext* settings,
                                                    const _COSAPI_SDCP_Handshake_Host* host,
                                                    _COSAPI_SDCP_Handshake_Device** device) {
    if (m_base == nullptr) return BASEAPI_INVALID;
    if (host == nullptr || device == nullptr) return ARGUMENTBAD;
    const uint8_t* random = nullptr;
    const uint8_t* publicKey = nullptr;
    size_t randomLength = 0;
    size_t publicKeyLength = 0;
    if (!blobBytes(host->hostRandom, &random, &randomLength) ||
        !blobBytes(host->hostPublicKey, &publicKey, &publicKeyLength)) {
        return ARGUMENTBAD;
    }
    sdcp_bootloader_init();
    // Subtracting instead of adding keeps the test right for huge lengths, whose sum could wrap.
    if (randomLength > kMaxCommandData || publicKeyLength > kMaxCommandData - randomLength) return DATA_LEN_ERROR;
    CmdSet_SModule reply;
    uint32_t rc = OK;
    try {
        std::vector<uint8_t> data(random, random + randomLength);
        data.insert(data.end(), publicKey, publicKey + publicKeyLength);
        rc = secureCommand(handle, settings, SecureCommand::kConnect, data.data(), data.size(), reply, true);
        if (rc != OK) return rc;
        const size_t length = static_cast<size_t>(reply.m_inDataLen);
        // Must run before parsing, since the length fields f and g lie inside the scrambled bytes.
        if (m_cert_protect) {
            rc = cert_protect_decrypt(reply.m_inData, length);
            if (rc != OK) return rc;
        }
        rc = parseHandshake(reply.m_inData, length, device);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    if (rc != OK) return rc;
    // Set only after the reply has been split successfully. A failed later handshake leaves an
    // earlier true value standing.
    m_sdcp_connected = true;
    return OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::reconnect_secure(void* handle, const _cosDeviceContext* settings,
                                                      const _COSAPI_SDCP_Reconnect_Host* host,
                                                      _COSAPI_SDCP_Reconnect_Device** device) {
    if (m_base == nullptr) return BASEAPI_INVALID;
    const uint8_t* random = nullptr;
    size_t randomLength = 0;
    if (host == nullptr || device == nullptr || !blobBytes(host->hostRandom, &random, &randomLength)) {
        return ARGUMENTBAD;
    }
    if (!m_sdcp_connected) return DEV_STATE_INVALID;
    CmdSet_SModule reply;
    const uint32_t rc = secureCommand(handle, settings, SecureCommand::kReconnect, random, randomLength, reply, true);
    if (rc != OK) return rc;
    // A longer reply is accepted, but only its first 32 bytes are used.
    if (reply.m_inDataLen < kBlockBytes) return RECEIVE_DATA_INVALID;
    return COSAPI_SDCP_Reconnect_Device_New(reply.m_inData, kBlockBytes, device);
}

// On entry *nonce must be null or a blob that may be freed, never an uninitialised pointer,
// because it is released even when the call is refused.
uint32_t FPAPI_WBFMOCSecureFPModule::enroll_begin(void* handle, const _cosDeviceContext* settings,
                                                  _COSAPI_DATA_BLOB** nonce) {
    uint32_t rc = OK;
    // The error is kept in rc instead of returned at once, so that the release below still runs.
    if (m_base == nullptr) {
        rc = BASEAPI_INVALID;
    } else if (nonce == nullptr) {
        rc = ARGUMENTBAD;
    } else if (!m_sdcp_connected) {
        rc = DEV_STATE_INVALID;
    }
    // The blob the caller passed is ours to free on every path.
    releaseBlob(nonce);
    if (rc != OK) return rc;
    rc = COSAPI_DataBlob_New(nonce);
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    rc = secureCommand(handle, settings, SecureCommand::kEnrollBegin, nullptr, 0, reply, true);
    if (rc == OK && reply.m_inDataLen < kBlockBytes) rc = RECEIVE_DATA_INVALID;
    if (rc == OK) rc = COSAPI_DataBlob_Set(*nonce, reply.m_inData, kBlockBytes);
    // One exit for all failures after the allocation: no empty blob is left with the caller.
    if (rc != OK) releaseBlob(nonce);
    return rc;
}

// The module answers with a status alone, so no reply buffer is prepared.
uint32_t FPAPI_WBFMOCSecureFPModule::enroll_commit(void* handle, const _cosDeviceContext* settings,
                                                   const _COSAPI_DATA_BLOB* data) {
    if (m_base == nullptr) return BASEAPI_INVALID;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!blobBytes(data, &bytes, &length)) return ARGUMENTBAD;
    if (!m_sdcp_connected) return DEV_STATE_INVALID;
    CmdSet_SModule reply;
    return secureCommand(handle, settings, SecureCommand::kEnrollCommit, bytes, length, reply, false);
}

// Succeeds without a command; neither the module nor m_sdcp_connected is touched.
uint32_t FPAPI_WBFMOCSecureFPModule::enroll_discard(void*, const _cosDeviceContext*) { return OK; }

// Unlike enroll_begin, this overwrites *id and *mac without freeing what they held, so old blobs
// are the caller's to release first.
uint32_t FPAPI_WBFMOCSecureFPModule::identify_confirm(void* handle, const _cosDeviceContext* settings,
                                                      const _COSAPI_DATA_BLOB* nonce, _COSAPI_DATA_BLOB** id,
                                                      _COSAPI_DATA_BLOB** mac) {
    if (m_base == nullptr) return BASEAPI_INVALID;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (mac == nullptr || id == nullptr || !blobBytes(nonce, &bytes, &length)) return ARGUMENTBAD;
    if (!m_sdcp_connected) return DEV_STATE_INVALID;
    CmdSet_SModule reply;
    uint32_t rc = secureCommand(handle, settings, SecureCommand::kIdentifyConfirm, bytes, length, reply, true);
    if (rc != OK) return rc;
    // Identity and MAC follow each other, 32 bytes each. Checking all 64 first means a short reply
    // leaves both outputs untouched.
    if (reply.m_inDataLen < 2 * kBlockBytes) return RECEIVE_DATA_INVALID;
    rc = newBlob(reply.m_inData, kBlockBytes, id);
    if (rc != OK) return rc;
    // On failure the identity stays in *id for the caller to free.
    return newBlob(reply.m_inData + kBlockBytes, kBlockBytes, mac);
}

// The reply holds one kind byte per slot, and its position is the slot number. For kinds 1, 0, 2,
// 1, type 1 lists slots 0 and 3, and type 3 lists 0, 2 and 3.
uint32_t FPAPI_WBFMOCSecureFPModule::get_secure_fp_list(void* handle, const _cosDeviceContext* settings,
                                                        _COSAPI_SDCP_SecureFingerType type, _COSAPI_FPRecord* records,
                                                        size_t* count) {
    // The type is a bit mask: 1 for the first kind, 2 for the second, 3 for both.
    if (count == nullptr || type < 1 || type > 3 || m_base == nullptr) return BASEAPI_INVALID;
    const bool wantsKind1 = (type & 1) != 0;
    const bool wantsKind2 = (type & 2) != 0;
    // An array of capacity 0 has no first record to look at.
    const bool wantsData = records != nullptr && *count > 0 && records[0].type == kFPRecordData;
    CmdSet_SModule reply;
    uint32_t rc = secureCommand(handle, settings, SecureCommand::kSecureList, nullptr, 0, reply, true);
    if (rc != OK) return rc;
    const uint8_t* kinds = reply.m_inData;
    const size_t slots = static_cast<size_t>(reply.m_inDataLen);
    auto selected = [&](uint8_t kind) {
        return (kind == kSlotKind1 && wantsKind1) || (kind == kSlotKind2 && wantsKind2);
    };
    size_t total = 0;
    // Counted before anything is stored, so a short array is refused with its records unchanged
    // and the needed count reported.
    for (size_t j = 0; j < slots; ++j) total += selected(kinds[j]) ? 1 : 0;
    if (records == nullptr) {
        *count = total;
        return OK;
    }
    if (*count < total) {
        *count = total;
        return BUFFER_TOO_SMALL;
    }
    try {
        std::vector<uint64_t> dataSlots;
        size_t listed = 0;
        for (size_t j = 0; j < slots; ++j) {
            if (!selected(kinds[j])) continue;
            if (wantsData) {
                // Collected first so that one readUUIDRecords call serves them all.
                dataSlots.push_back(j);
            } else {
                rc = storeIndexRecord(&records[listed], j);
                if (rc != OK) return rc;
            }
            ++listed;
        }
        *count = listed;
        if (listed == 0 || !wantsData) return OK;
        std::vector<_UUIDRecord> read;
        // The slots are already ascending, so the sorting inside keeps their order. One record
        // comes back per slot, which keeps the loop below within the capacity checked above.
        rc = readUUIDRecords(handle, settings, dataSlots, read);
        if (rc != OK) return rc;
        for (size_t k = 0; k < read.size(); ++k) {
            rc = uuid2FPRecord(read[k].slot(), read[k].id(), read[k].idLength(), &records[k]);
            // Records converted before a failure keep their data, and *count already holds the
            // full number.
            if (rc != OK) return rc;
        }
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    return OK;
}

// Only stores the choice, and the module is not told; it takes effect at the next connect_secure,
// so set it before the handshake.
uint32_t FPAPI_WBFMOCSecureFPModule::set_cert_protect(void*, const _cosDeviceContext*, bool protect) {
    m_cert_protect = protect;
    return OK;
}
