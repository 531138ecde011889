/*
 * Turns container and certificate operations on an SKF key into single commands: the arguments are
 * packed as big-endian fields behind the application id, one exchange is made, and the reply's
 * length is checked before anything is read from it. Creating or opening a container by name
 * yields a 16-bit id, and closing it or moving certificates in and out goes by that id. Deleting a
 * container and reading its info go by name instead. The code keeps no state of its own between
 * calls, so the caller has to hold the id.
 */
#include "APIs/SKFAPI/SKFAPI_AppRecords.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfFields.h"

namespace {

constexpr uint8_t kInsCreateContainer = 0x40;
constexpr uint8_t kInsOpenContainer = 0x42;
constexpr uint8_t kInsCloseContainer = 0x44;
constexpr uint8_t kInsEnumContainer = 0x46;
constexpr uint8_t kInsDeleteContainer = 0x48;
constexpr uint8_t kInsGetContainerInfo = 0x4A;
constexpr uint8_t kInsImportCertificate = 0x4C;
constexpr uint8_t kInsExportCertificate = 0x4E;

// Counted in bytes, not characters, so a name in a multi-byte encoding reaches the limit with
// fewer characters.
constexpr uint64_t kMaxContainerNameBytes = 64;
constexpr uint64_t kContainerIdBytes = 2;
// One byte, two 32-bit words and two more bytes: 1 + 4 + 4 + 1 + 1 = 11.
constexpr uint64_t kContainerInfoBytes = 11;
constexpr uint64_t kCertLengthBytes = 4;
// Nine bytes of fields before the certificate, all under a 16-bit Lc.
constexpr uint64_t kMaxCertBytes = 0xFFFF - 9;

// The name is taken by pointer and length, and no terminator is looked for. Both ends of the range
// are allowed: 1 and 64 bytes pass, 0 and 65 are refused.
bool validName(const uint8_t* name, uint64_t nameLen) {
    return name != nullptr && nameLen >= 1 && nameLen <= kMaxContainerNameBytes;
}

}  // namespace

uint32_t SKFAPI_KeyBase::createContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                         const uint8_t* name, uint64_t nameLen, uint16_t* containerId) {
    return containerByName(handle, settings, kInsCreateContainer, appId, name, nameLen, containerId);
}

uint32_t SKFAPI_KeyBase::openContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                       const uint8_t* name, uint64_t nameLen, uint16_t* containerId) {
    return containerByName(handle, settings, kInsOpenContainer, appId, name, nameLen, containerId);
}

// Creating and opening differ only in the instruction byte; the checks, the command data and the
// two-byte reply are the same. *containerId is written only on success, so after an error it still
// holds what the caller had there.
uint32_t SKFAPI_KeyBase::containerByName(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint16_t appId,
                                         const uint8_t* name, uint64_t nameLen, uint16_t* containerId) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!validName(name, nameLen) || containerId == nullptr) return ARGUMENTBAD;
    skf::Fields data;
    // The name has no length field: it runs from offset 2 to the end of the data. A 5-byte name
    // makes 7 bytes of command data, so nothing can be appended behind it without changing the
    // format.
    data.be16(appId).bytes(name, nameLen);
    Reply reply;
    rc = transmitFields(handle, settings, ins, 0, data, kContainerIdBytes, &reply);
    if (rc != OK) return rc;
    // The reply must hold both id bytes before readBE16 touches them. A longer reply is accepted
    // and its remaining bytes are ignored.
    if (reply.data.size() < kContainerIdBytes) return RECEIVE_DATA_INVALID;
    *containerId = skf::readBE16(reply.data.data());
    return OK;
}

uint32_t SKFAPI_KeyBase::closeContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                        uint16_t containerId) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    skf::Fields data;
    data.be16(appId).be16(containerId);
    Reply reply;
    // No reply length is asked for with std::nullopt, and the reply's data is not looked at: the
    // return code is the whole result. deleteContainer and importCertificate do the same.
    return transmitFields(handle, settings, kInsCloseContainer, 0, data, std::nullopt, &reply);
}

// Hands the list out as the key sent it, without parsing it. Just outLen is checked for null here;
// out goes to handOut as the caller gave it.
uint32_t SKFAPI_KeyBase::enumContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId, uint8_t* out,
                                       uint64_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr) return ARGUMENTBAD;
    skf::Fields data;
    data.be16(appId);
    // Sent without Le although a list comes back.
    Command command;
    command.ins = kInsEnumContainer;
    // command.data is a bare pointer into the buffer of data, so data must stay alive and
    // unchanged until transmit returns.
    command.data = data.data();
    command.lc = data.size();
    command.replyData = true;
    Reply reply;
    rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    // A successful exchange without any bytes counts as a bad reply, not as an empty list.
    if (reply.data.empty()) return RECEIVE_DATA_INVALID;
    return handOut(reply.data.data(), reply.data.size(), out, outLen);
}

// Takes the name and not the id, so the caller needs no earlier createContainer or openContainer
// call to have an argument for it.
uint32_t SKFAPI_KeyBase::deleteContainer(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                         const uint8_t* name, uint64_t nameLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!validName(name, nameLen)) return ARGUMENTBAD;
    skf::Fields data;
    data.be16(appId).bytes(name, nameLen);
    Reply reply;
    return transmitFields(handle, settings, kInsDeleteContainer, 0, data, std::nullopt, &reply);
}

uint32_t SKFAPI_KeyBase::getContainerInfo(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                          const uint8_t* name, uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (!validName(name, nameLen) || info == nullptr) return ARGUMENTBAD;
    skf::Fields data;
    data.be16(appId).bytes(name, nameLen);
    Reply reply;
    rc = transmitFields(handle, settings, kInsGetContainerInfo, 0, data, kContainerInfoBytes, &reply);
    if (rc != OK) return rc;
    // Checked before the first write to info, so a short reply leaves the caller's record as it
    // was.
    if (reply.data.size() < kContainerInfoBytes) return RECEIVE_DATA_INVALID;
    const uint8_t* p = reply.data.data();
    // The fields are read one by one because the words are big-endian and start at odd offsets, 1
    // and 5. Bytes 00 00 04 00 at offsets 1 to 4 give word1 = 1024.
    info->byte0 = p[0];
    info->word1 = skf::readBE32(p + 1);
    info->word5 = skf::readBE32(p + 5);
    info->byte9 = p[9];
    info->byte10 = p[10];
    return OK;
}

uint32_t SKFAPI_KeyBase::importCertificate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                           uint16_t containerId, uint8_t signFlag, const uint8_t* cert,
                                           uint64_t certLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (cert == nullptr || certLen == 0) return ARGUMENTBAD;
    // Lc cannot tell more command data; refused before the copy is made.
    if (certLen > kMaxCertBytes) return DATA_LEN_ERROR;
    skf::Fields data;
    // The fixed fields take 2 + 2 + 1 + 4 = 9 bytes, so a 1000-byte certificate makes 1009 bytes
    // of data. The cast loses nothing, as the length was limited to 65526 above.
    data.be16(appId).be16(containerId).byte(signFlag).be32(static_cast<uint32_t>(certLen)).bytes(cert, certLen);
    Reply reply;
    return transmitFields(handle, settings, kInsImportCertificate, 0, data, std::nullopt, &reply);
}

uint32_t SKFAPI_KeyBase::exportCertificate(void* handle, const _cosDeviceContext* settings, uint16_t appId,
                                           uint16_t containerId, uint8_t signFlag, uint8_t* out, uint64_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr) return ARGUMENTBAD;
    skf::Fields data;
    data.be16(appId).be16(containerId);
    Reply reply;
    // Here signFlag goes beside the instruction byte, while importCertificate puts it in the data
    // field. The data is therefore just the two ids, 4 bytes.
    rc = transmitFields(handle, settings, kInsExportCertificate, signFlag, data, 0, &reply);
    if (rc != OK) return rc;
    if (reply.data.size() < kCertLengthBytes) return RECEIVE_DATA_INVALID;
    const uint64_t n = skf::readBE32(reply.data.data());
    // The subtraction cannot wrap because the line above ensures the length field is there. With a
    // stated length of 1000, a 1004-byte reply passes and a 1003-byte one is refused; bytes after
    // the certificate are ignored.
    if (reply.data.size() - kCertLengthBytes < n) return RECEIVE_DATA_INVALID;
    return handOut(reply.data.data() + kCertLengthBytes, n, out, outLen);
}
