// The steps the device-management classes of the fingerprint module
// families (the vendor-class USB, serial and mass-storage modules) take alike:
// reading the module's replies into the caller's records and keeping the
// link's session key and IV. Each class sends its own commands; these steps
// only judge and store what came back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "COSAPI_Types.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "DeviceIo/DeviceContext.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/RecvParser_SModule.h"

class BaseAPIEx;
class CmdCryptParam;

// Where a module kind's device information comes from.
struct ModuleInfoRules {
    bool recordsFromModule;     // record count and first index from 0xA1, else the fixed values
    uint32_t maxRecordCount;
    uint32_t startEnrollIndex;
    bool countsFromModule;      // 0xB7 asked, else the fixed counts
    uint32_t enrollPressCount;
    uint32_t enrollAcceptCount;
    bool productIdAlwaysAsked;  // 0xA7 whatever the product-id feature says
};

class ModuleSteps {
public:
    // The groups of _COSAPI_DevInfo that mask names (already checked against
    // the kind's supported mask), in order: module information (0xA1),
    // enrolment counts (0xB7), product id (0xA7 or the customer code),
    // firmware version (0xA9), module data (0xFC). send(code, reply) runs one
    // module command without data and gives its mapped status; the first
    // failure ends the call, groups before it stay filled.
    template <class Send>
    static uint32_t readDeviceInfo(Send &&send, const ModuleInfoRules &rules, const COSFeature_FPModule *feature,
                                   uint32_t mask, _COSAPI_DevInfo *info);

    // One module command, one write and one read, through an exchange's
    // sendCommand with its record param (null where the exchange takes
    // none); the mapped status is the result. reply may be null when only the
    // status is read.
    template <class Exchange, class Param>
    static uint32_t command(Exchange *exchange, void *handle, const _cosDeviceContext *settings,
                            const CmdCryptParam *crypt, Param *param, uint8_t cmd, const uint8_t *data, size_t length,
                            CmdSet_SModule *reply);

    // The set-up after connecting: getInfo(mask, &info) reads the module's
    // serial number and state word, from which its feature flags are set and
    // stored in the exchange; setUp(reply) runs the set-up command, whose
    // reply is kept as the link's IV.
    template <class GetInfo, class SetUp>
    static uint32_t identifyAndSetUp(BaseAPIEx *exchange, COSFeature_FPModule *feature, _COSAPI_COSTYPE cosType,
                                     GetInfo &&getInfo, SetUp &&setUp);

    // The 0xA1 module information group's fields named in mask, from a reply
    // already checked to hold the module information's bytes. Without
    // recordsFromModule the record count and first index are the fixed ones.
    static void readModuleInfo(const uint8_t *reply, uint32_t mask, bool recordsFromModule, uint32_t maxRecordCount,
                               uint32_t startEnrollIndex, _COSAPI_DevInfo *info);
    // The product information reply's product id; a short reply:
    // RECEIVE_DATA_INVALID.
    static uint32_t readProductId(const uint8_t *reply, size_t length, _COSAPI_DevInfo *info);
    // The firmware version reply as a NUL-terminated text; one too long for
    // the record: RECEIVE_DATA_INVALID.
    static uint32_t readFirmwareVersion(const uint8_t *reply, size_t length, _COSAPI_DevInfo *info);

    // Sets the module's feature flags from its state word and serial number
    // and stores them in the exchange.
    static uint32_t storeFeatures(BaseAPIEx *baseAPI, COSFeature_FPModule *feature, _COSAPI_COSTYPE cosType,
                                  const _COSAPI_DevInfo &identity);
    // Keeps a set-up reply of 1 to 128 bytes (the IV buffer) as the link's
    // IV; an empty or longer one leaves the IV as it was. The module frame
    // encrypts under the buffer's first 16 bytes, whatever length was kept.
    static uint32_t storeSetUpIv(BaseAPIEx *baseAPI, const uint8_t *iv, size_t length);

    // The session key encrypted to the module's public key, as the module
    // takes it.
    static uint32_t wrapSessionKey(const uint8_t *key, size_t length, std::unique_ptr<uint8_t[]> *cipher,
                                   uint32_t *cipherLength);
    // Keeps the key the module accepted and puts it in force.
    static uint32_t storeSessionKey(BaseAPIEx *baseAPI, const uint8_t *key, size_t length);

    // A reply handed to the caller: out null gives the length in *outLength;
    // a smaller *outLength: BUFFER_TOO_SMALL with *outLength kept.
    static uint32_t copyOut(const uint8_t *reply, size_t replyLength, uint8_t *out, size_t *outLength);
};

namespace ModuleInfoCodes {
constexpr uint8_t kModuleInfo = 0xA1;
constexpr uint8_t kEnrollCounts = 0xB7;
constexpr uint8_t kProductInfo = 0xA7;
constexpr uint8_t kFirmwareVersion = 0xA9;
constexpr uint8_t kModuleData = 0xFC;
constexpr size_t kModuleInfoBytes = 38;
constexpr size_t kModuleDataMaxBytes = 32;
}  // namespace ModuleInfoCodes

template <class Send>
uint32_t ModuleSteps::readDeviceInfo(Send &&send, const ModuleInfoRules &rules, const COSFeature_FPModule *feature,
                                     uint32_t mask, _COSAPI_DevInfo *info) {
    using namespace ModuleInfoCodes;
    constexpr uint32_t kInfoGroup =
        kDevInfoSerialNumber | kDevInfoStateWord | kDevInfoMaxRecordCount | kDevInfoStartEnrollIndex;
    uint32_t rc = OK;
    if ((mask & kInfoGroup) != 0) {
        CmdSet_SModule reply;
        rc = send(kModuleInfo, reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen < kModuleInfoBytes) return RECEIVE_DATA_INVALID;
        readModuleInfo(reply.m_inData, mask, rules.recordsFromModule, rules.maxRecordCount, rules.startEnrollIndex,
                       info);
    }

    if ((mask & (kDevInfoEnrollCounts | kDevInfoEnrollCounts2)) != 0) {
        if (rules.countsFromModule) {
            CmdSet_SModule reply;
            rc = send(kEnrollCounts, reply);
            if (rc != OK) return rc;
            if (reply.m_inDataLen < 1) return RECEIVE_DATA_INVALID;
            info->enrollPressCount = reply.m_inData[0];
            info->enrollAcceptCount = reply.m_inData[0];
        } else {
            info->enrollPressCount = rules.enrollPressCount;
            info->enrollAcceptCount = rules.enrollAcceptCount;
        }
    }

    if ((mask & kDevInfoProductId) != 0) {
        if (rules.productIdAlwaysAsked || (feature != nullptr && feature->feature6)) {
            CmdSet_SModule reply;
            rc = send(kProductInfo, reply);
            if (rc != OK) return rc;
            rc = readProductId(reply.m_inData, reply.m_inDataLen, info);
            if (rc != OK) return rc;
        } else {
            info->productId = feature != nullptr ? feature->customerCode : COSFeature_FPModule::kNoCustomer;
        }
    }

    if ((mask & kDevInfoFirmwareVersion) != 0) {
        CmdSet_SModule reply;
        rc = send(kFirmwareVersion, reply);
        if (rc != OK) return rc;
        rc = readFirmwareVersion(reply.m_inData, reply.m_inDataLen, info);
        if (rc != OK) return rc;
    }

    if ((mask & kDevInfoModuleData) != 0) {
        CmdSet_SModule reply;
        rc = send(kModuleData, reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen > kModuleDataMaxBytes) return RECEIVE_DATA_INVALID;
        std::memset(info->moduleData, 0xFF, sizeof info->moduleData);
        std::memcpy(info->moduleData, reply.m_inData, reply.m_inDataLen);
    }
    return OK;
}

template <class Exchange, class Param>
uint32_t ModuleSteps::command(Exchange *exchange, void *handle, const _cosDeviceContext *settings,
                              const CmdCryptParam *crypt, Param *param, uint8_t cmd, const uint8_t *data,
                              size_t length, CmdSet_SModule *reply) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(cmd, data, length);
    if (rc != OK) return rc;
    CmdSet_SModule statusOnly;
    CmdSet_SModule *answer = reply != nullptr ? reply : &statusOnly;
    rc = answer->resetInData();
    if (rc != OK) return rc;
    rc = exchange->sendCommand(handle, settings, crypt, nullptr, param, &request, answer);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(answer->m_status);
}

template <class GetInfo, class SetUp>
uint32_t ModuleSteps::identifyAndSetUp(BaseAPIEx *exchange, COSFeature_FPModule *feature, _COSAPI_COSTYPE cosType,
                                       GetInfo &&getInfo, SetUp &&setUp) {
    if (feature == nullptr) return HOST_MEMORY;
    _COSAPI_DevInfo identity{};
    uint32_t rc = getInfo(kDevInfoSerialNumber | kDevInfoStateWord, &identity);
    if (rc != OK) return rc;
    rc = storeFeatures(exchange, feature, cosType, identity);
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    rc = setUp(reply);
    if (rc != OK) return rc;
    return storeSetUpIv(exchange, reply.m_inData, reply.m_inDataLen);
}
