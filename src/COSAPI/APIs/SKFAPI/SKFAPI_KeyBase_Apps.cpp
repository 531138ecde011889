/*
 * Creates, lists, deletes, opens and closes applications on the key, each with one command and its
 * reply. Every public call starts with checkObjects and refuses bad pointers before anything is
 * sent. Delete and open address an application by the bytes of its name, while close takes a
 * 16-bit id. Replies with content are either parsed at fixed offsets, as in open, or passed on as
 * a list through handOutList; the other calls return just the result code.
 */
#include <openssl/crypto.h>

#include <cstring>

#include "APIs/SKFAPI/SKFAPI_AppRecords.h"
#include "APIs/SKFAPI/SKFAPI_KeyBase.h"
#include "APIs/SKFAPI/SkfFields.h"

namespace {

constexpr uint8_t kInsCreateApplication = 0x20;
constexpr uint8_t kInsEnumApplication = 0x22;
constexpr uint8_t kInsDeleteApplication = 0x24;
constexpr uint8_t kInsOpenApplication = 0x26;
constexpr uint8_t kInsCloseApplication = 0x28;
constexpr uint64_t kOpenInfoBytes = 10;
constexpr uint64_t kCreateBodyBytes = 80;

}  // namespace

uint32_t SKFAPI_KeyBase::createApplication(void* handle, const _cosDeviceContext* settings,
                                           const Struct_cosAPPLICATIONINFO* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    skf::Fields body;
    // The numeric fields take 4+4+4+1+1+2 = 16 of the 80 bytes, which leaves 64 for the name and
    // the two PINs. If the body grows, raise the constant too, or a reallocation would free a
    // block that still holds a PIN.
    body.raw().reserve(kCreateBodyBytes);  // grown in place: no stray copy of the PINs
    // Each array goes out at its full declared size, not up to a terminator, so the fields after
    // it keep fixed offsets.
    body.bytes(info->name, sizeof info->name)
        .bytes(info->adminPin, sizeof info->adminPin)
        .be32(info->adminPinRetryCount)
        .bytes(info->userPin, sizeof info->userPin)
        .be32(info->userPinRetryCount)
        .be32(info->createFileRights)
        .byte(info->option1)
        .byte(info->option2)
        .be16(info->option3);
    Reply reply;
    // The result is held in rc instead of being returned at once, so the wipe also runs after a
    // failed exchange.
    rc = transmitFields(handle, settings, kInsCreateApplication, 0, body, std::nullopt, &reply);
    // The body carries both PINs in clear: the key needs them so.
    OPENSSL_cleanse(body.raw().data(), body.size());
    return rc;
}

uint32_t SKFAPI_KeyBase::enumApplication(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                         uint64_t* outLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (outLen == nullptr) return ARGUMENTBAD;
    Command command;
    command.ins = kInsEnumApplication;
    // The length of the list isn't known beforehand, so no fixed count is asked for.
    command.le = 0;
    command.replyData = true;
    Reply reply;
    rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    return handOutList(reply.data, out, outLen);
}

uint32_t SKFAPI_KeyBase::deleteApplication(void* handle, const _cosDeviceContext* settings, const uint8_t* name,
                                           uint64_t nameLen) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // The name makes up the whole data field, with no length before it, so an empty one would
    // leave nothing to identify the application.
    if (name == nullptr || nameLen == 0) return ARGUMENTBAD;
    Command command;
    command.ins = kInsDeleteApplication;
    command.data = name;
    command.lc = nameLen;
    Reply reply;
    return transmit(handle, settings, command, &reply);
}

uint32_t SKFAPI_KeyBase::openApplication(void* handle, const _cosDeviceContext* settings, const uint8_t* name,
                                         uint64_t nameLen, _COSAPI_SKF_AppOpenInfo* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (name == nullptr || nameLen == 0 || info == nullptr) return ARGUMENTBAD;
    Command command;
    command.ins = kInsOpenApplication;
    command.data = name;
    command.lc = nameLen;
    command.le = kOpenInfoBytes;
    command.replyData = true;
    Reply reply;
    rc = transmit(handle, settings, command, &reply);
    if (rc != OK) return rc;
    // The size must match exactly, as the reads below use fixed offsets up to byte 9. *info is
    // written only after this check, so a failed call leaves it as it was.
    if (reply.data.size() != kOpenInfoBytes) return RECEIVE_DATA_INVALID;
    const uint8_t* p = reply.data.data();
    info->word0 = skf::readBE32(p);
    info->byte4 = p[4];
    info->byte5 = p[5];
    info->half6 = skf::readBE16(p + 6);
    info->half8 = skf::readBE16(p + 8);
    return OK;
}

uint32_t SKFAPI_KeyBase::closeApplication(void* handle, const _cosDeviceContext* settings, uint16_t appId) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    skf::Fields data;
    // The id travels high byte first: 0x0102 goes out as 01 02.
    data.be16(appId);
    Reply reply;
    return transmitFields(handle, settings, kInsCloseApplication, 0, data, std::nullopt, &reply);
}

uint32_t SKFAPI_KeyBase::handOutList(const std::vector<uint8_t>& list, uint8_t* out, uint64_t* outLen) {
    // An empty list goes out as one 0 byte.
    static constexpr uint8_t kEmptyList = 0;
    // data() of an empty vector may be null, so the empty case passes its own byte with length 1.
    return list.empty() ? handOut(&kEmptyList, 1, out, outLen) : handOut(list.data(), list.size(), out, outLen);
}
