#include "APIs/DevAPI/DevAPI_SerialMOCFPModule.h"

#include <cstring>
#include <iterator>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_WBFModuleBase.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"

namespace {

// The module command codes and reply sizes are those of the USB modules.
using Codes = DevAPI_WBFModuleBase;

}  // namespace

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_SerialMOCFPModulePure(baseAPI),
      m_private(new (std::nothrow) RecvParser_SModule()),
      m_feature(new (std::nothrow) COSFeature_FPModule()),
      m_cosType(cosType) {}

DevAPI_SerialMOCFPModule::~DevAPI_SerialMOCFPModule() = default;

uint32_t DevAPI_SerialMOCFPModule::checkObjects() const {
    if (baseAPI() == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t DevAPI_SerialMOCFPModule::timedSettings(const _cosDeviceContext* settings, Op op, _cosDeviceContext* copy) {
    const uint32_t rc = BaseAPIEx::init_cosctx(settings, copy);
    if (rc != OK) return rc;
    copy->timeoutValid = 1;
    copy->timeout = kTimeoutMs[static_cast<size_t>(op)];
    return OK;
}

CmdCryptParam* DevAPI_SerialMOCFPModule::currentCrypt() const { return baseAPI()->m_activeCryptParam; }

uint32_t DevAPI_SerialMOCFPModule::retrying(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                            const uint8_t* data, size_t length, bool current, CmdSet_SModule* reply) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(cmd, data, length);
    if (rc != OK) return rc;
    CmdSet_SModule statusOnly;
    CmdSet_SModule* answer = reply != nullptr ? reply : &statusOnly;
    rc = answer->resetInData();
    if (rc != OK) return rc;
    ProtocalParam_SerialFPModule param;
    rc = baseAPI()->sendCommand(handle, settings, current ? currentCrypt() : nullptr, nullptr, &param, &request, answer,
                                m_private.get());
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(answer->m_status);
}

uint32_t DevAPI_SerialMOCFPModule::plain(void* handle, const _cosDeviceContext* settings, uint8_t cmd, bool current,
                                         CmdSet_SModule* reply) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(cmd, nullptr, 0);
    if (rc != OK) return rc;
    rc = reply->resetInData();
    if (rc != OK) return rc;
    ProtocalParam_SerialFPModule param;
    rc = baseAPI()->sendCommand(handle, settings, current ? currentCrypt() : nullptr, nullptr, &param, &request, reply);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply->m_status);
}

uint32_t DevAPI_SerialMOCFPModule::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = kSupportedMask;
    return OK;
}

uint32_t DevAPI_SerialMOCFPModule::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                                 _COSAPI_DevInfo* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    rc = getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    if ((mask & ~supported) != 0) return NOT_SUPPORTED;
    _cosDeviceContext timed;
    rc = timedSettings(settings, Op::DeviceInfo, &timed);
    if (rc != OK) return rc;

    constexpr uint32_t kInfoGroup =
        kDevInfoSerialNumber | kDevInfoStateWord | kDevInfoMaxRecordCount | kDevInfoStartEnrollIndex;
    if ((mask & kInfoGroup) != 0) {
        CmdSet_SModule reply;
        rc = retrying(handle, &timed, Codes::kCmdModuleInfo, nullptr, 0, true, &reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen < Codes::kModuleInfoBytes) return RECEIVE_DATA_INVALID;
        const uint8_t* d = reply.m_inData;
        if ((mask & kDevInfoMaxRecordCount) != 0) info->maxRecordCount = d[4];
        if ((mask & kDevInfoStartEnrollIndex) != 0) info->startEnrollIndex = d[5];
        if ((mask & kDevInfoStateWord) != 0) {
            // The low byte is the COS word's first byte plus one, without
            // carry into the next byte.
            const uint32_t word = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                                  static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
            info->stateWord = (word & 0xFFFFFF00u) | static_cast<uint8_t>(d[0] + 1);
        }
        if ((mask & kDevInfoSerialNumber) != 0) std::memcpy(info->serialNumber, d + 6, sizeof info->serialNumber);
    }

    if ((mask & (kDevInfoEnrollCounts | kDevInfoEnrollCounts2)) != 0) {
        CmdSet_SModule reply;
        rc = retrying(handle, &timed, Codes::kCmdEnrollCounts, nullptr, 0, true, &reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen < 1) return RECEIVE_DATA_INVALID;
        info->enrollPressCount = reply.m_inData[0];
        info->enrollAcceptCount = reply.m_inData[0];
    }

    if ((mask & kDevInfoProductId) != 0) {
        if (m_feature && m_feature->feature6) {
            CmdSet_SModule reply;
            rc = plain(handle, &timed, Codes::kCmdProductInfo, true, &reply);
            if (rc != OK) return rc;
            if (reply.m_inDataLen < Codes::kProductInfoBytes) return RECEIVE_DATA_INVALID;
            info->productId = static_cast<uint32_t>(reply.m_inData[0]) << 8 | reply.m_inData[1];
        } else {
            info->productId = m_feature ? m_feature->customerCode : COSFeature_FPModule::kNoCustomer;
        }
    }

    if ((mask & kDevInfoFirmwareVersion) != 0) {
        CmdSet_SModule reply;
        rc = plain(handle, &timed, Codes::kCmdFirmwareVersion, true, &reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen > Codes::kFirmwareVersionMaxBytes) return RECEIVE_DATA_INVALID;
        std::memcpy(info->firmwareVersion, reply.m_inData, reply.m_inDataLen);
        info->firmwareVersion[reply.m_inDataLen] = '\0';
    }
    return OK;
}

uint32_t DevAPI_SerialMOCFPModule::calibrate_communication(void* handle, const _cosDeviceContext* settings) {
    if (baseAPI() == nullptr) return BASEAPI_INVALID;
    _cosDeviceContext timed;
    const uint32_t rc = timedSettings(settings, Op::Calibrate, &timed);
    if (rc != OK) return rc;
    uint8_t burst[2 * kCalibrationPairs];
    for (size_t i = 0; i < sizeof burst; i += 2) {
        burst[i] = 0x55;
        burst[i + 1] = 0xAA;
    }
    // The burst only lets the module find the line's rate: a module that
    // does not answer it is still set up.
    retrying(handle, &timed, kCmdCalibrate, burst, sizeof burst, true, nullptr);
    return OK;
}

uint32_t DevAPI_SerialMOCFPModule::initdevice(void* handle, const _cosDeviceContext* settings,
                                              const uint8_t* deviceName, size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    _cosDeviceContext timed;
    rc = timedSettings(settings, Op::SetUp, &timed);
    if (rc != OK) return rc;
    rc = baseAPI()->initCommunicateMutex(deviceName, length);
    if (rc != OK) return rc;
    rc = calibrate_communication(handle, settings);
    if (rc != OK) return rc;
    if (!m_feature) return HOST_MEMORY;

    _COSAPI_DevInfo identity{};
    rc = getDeviceInfo(handle, settings, kDevInfoSerialNumber | kDevInfoStateWord, &identity);
    if (rc != OK) return rc;
    const uint8_t word[4] = {
        static_cast<uint8_t>(identity.stateWord),
        static_cast<uint8_t>(identity.stateWord >> 8),
        static_cast<uint8_t>(identity.stateWord >> 16),
        static_cast<uint8_t>(identity.stateWord >> 24),
    };
    rc = m_feature->setFeatures(m_cosType, word, sizeof word,
                                reinterpret_cast<const uint8_t*>(identity.serialNumber) + 16, 16);
    if (rc != OK) return rc;
    baseAPI()->m_feature = m_feature.get();

    CmdSet_SModule reply;
    rc = retrying(handle, &timed, Codes::kCmdSetUp, nullptr, 0, false, &reply);
    if (rc != OK) return rc;
    // The module frame encrypts with the first 16 bytes of the IV: a reply of
    // any other size would leave old bytes in use.
    if (reply.m_inDataLen != Codes::kSetUpIvBytes) return RECEIVE_DATA_INVALID;
    CmdCryptParam& own = baseAPI()->m_cryptParam;
    if (own.m_iv == nullptr && !own.allocateBuffers()) return HOST_MEMORY;
    if (!own.setIv(reply.m_inData, reply.m_inDataLen)) return HOST_MEMORY;
    return OK;
}

uint32_t DevAPI_SerialMOCFPModule::formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t,
                                                const uint8_t*, size_t) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    _cosDeviceContext timed;
    rc = timedSettings(settings, Op::Format, &timed);
    if (rc != OK) return rc;
    return retrying(handle, &timed, Codes::kCmdFormat, nullptr, 0, true, nullptr);
}

uint32_t DevAPI_SerialMOCFPModule::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                               size_t length, uint8_t* signature, size_t* signatureLength) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (signatureLength == nullptr) return ARGUMENTBAD;
    _cosDeviceContext timed;
    rc = timedSettings(settings, Op::Sign, &timed);
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    rc = retrying(handle, &timed, Codes::kCmdSign, data, length, true, &reply);
    if (rc != OK) return rc;
    if (signature == nullptr) {
        *signatureLength = reply.m_inDataLen;
        return OK;
    }
    if (*signatureLength < reply.m_inDataLen) return BUFFER_TOO_SMALL;
    std::memcpy(signature, reply.m_inData, reply.m_inDataLen);
    *signatureLength = reply.m_inDataLen;
    return OK;
}

uint32_t DevAPI_SerialMOCFPModule::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                                   size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    _cosDeviceContext timed;
    rc = timedSettings(settings, Op::SessionKey, &timed);
    if (rc != OK) return rc;
    BaseAPIEx_SerialFPModule* base = baseAPI();
    if (key == nullptr || length == 0) {
        base->m_activeCryptParam = nullptr;
        return OK;
    }
    // The module frame uses a 16-byte SM4 key: any other length would send
    // the module a key the link cannot use, or leave old key bytes in force.
    if (length != Codes::kSessionKeyBytes) return ARGUMENTBAD;
    // A module that takes no session key keeps the link as it was: encrypting
    // toward it would make every later command unreadable to it.
    const COSFeature_FPModule* feature = base->m_feature;
    if (feature == nullptr || !feature->feature1) return OK;

    const ModuleSettings::PublicKey publicKey = ModuleSettings::modulePublicKey();
    uint32_t cipherLength = 0;
    rc = CommUtil_sm2_encrypt(publicKey.data(), static_cast<uint32_t>(publicKey.size()), key,
                              static_cast<uint32_t>(length), nullptr, &cipherLength);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    std::unique_ptr<uint8_t[]> cipher(new (std::nothrow) uint8_t[cipherLength]);
    if (!cipher) return HOST_MEMORY;
    rc = CommUtil_sm2_encrypt(publicKey.data(), static_cast<uint32_t>(publicKey.size()), key,
                              static_cast<uint32_t>(length), cipher.get(), &cipherLength);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);

    rc = retrying(handle, &timed, Codes::kCmdSetSessionKey, cipher.get(), cipherLength, false, nullptr);
    if (rc != OK) return rc;

    CmdCryptParam& own = base->m_cryptParam;
    if (own.m_key == nullptr && !own.allocateBuffers()) return HOST_MEMORY;
    if (!own.setKey(key, length)) return HOST_MEMORY;
    base->m_activeCryptParam = &own;
    return OK;
}

uint32_t DevAPI_SerialMOCFPModule::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                      const uint8_t* keyBlob, size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    _cosDeviceContext timed;
    rc = timedSettings(settings, Op::ImportKey, &timed);
    if (rc != OK) return rc;
    return retrying(handle, &timed, Codes::kCmdImportKeyBlob, keyBlob, length, false, nullptr);
}

uint32_t DevAPI_SerialMOCFPModule::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t, uintptr_t,
                                            int tag) {
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return fpModuleToLoader(handle, settings);
}

uint32_t DevAPI_SerialMOCFPModule::fpModuleToLoader(void* handle, const _cosDeviceContext* settings) {
    if (baseAPI() == nullptr) return BASEAPI_INVALID;
    const ModuleSettings::LoaderGuard guard = ModuleSettings::loaderGuard();
    CmdSet_SModule request;
    const uint32_t rc = request.compose(Codes::kCmdToLoader, guard.data(), guard.size());
    if (rc != OK) return rc;
    // The module restarts into its loader without answering.
    ProtocalParam_SerialFPModule param;
    return baseAPI()->sendOutput(handle, settings, currentCrypt(), nullptr, &param, &request);
}

uint32_t DevAPI_SerialMOCFPModule::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return clearUserCOS(handle, settings);
}

uint32_t DevAPI_SerialMOCFPModule::clearUserCOS(void* handle, const _cosDeviceContext* settings) {
    if (baseAPI() == nullptr) return BASEAPI_INVALID;
    const ModuleSettings::ClearGuard guard = ModuleSettings::clearGuard();
    return retrying(handle, settings, Codes::kCmdClearUserCOS, guard.data(), guard.size(), true, nullptr);
}

uint32_t DevAPI_SerialMOCFPModule::writeSN(void* handle, const _cosDeviceContext* settings,
                                           const uint8_t* serialNumber, size_t length) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (serialNumber == nullptr) return ARGUMENTBAD;
    return retrying(handle, settings, kCmdWriteSN, serialNumber, length, false, nullptr);
}

uint32_t DevAPI_SerialMOCFPModule::switchSerialParameter(void* handle, const _cosDeviceContext* settings,
                                                         uint32_t baudRate, uint8_t, uint8_t, uint8_t, uint8_t) {
    if (baseAPI() == nullptr) return BASEAPI_INVALID;
    for (uint8_t index = 0; index < std::size(kBaudRates); ++index) {
        if (kBaudRates[index] == baudRate) {
            return retrying(handle, settings, kCmdBaudRate, &index, 1, true, nullptr);
        }
    }
    return ARGUMENTBAD;
}
