#include "APIs/DevAPI/DevAPI_FenuxModule.h"

#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/DevAPI/DevAPI_WBFModuleBase.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "APIs/DevAPI/ModuleSteps.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/ProtocalParam_FenuxModule.h"

namespace {

// The module command codes and sizes are those of the USB modules.
using Codes = DevAPI_WBFModuleBase;

// Like the USB match-on-chip module: records and counts come from the module.
constexpr ModuleInfoRules kFenuxInfoRules{true, 0, 0, true, 0, 0, false};

}  // namespace

DevAPI_FenuxModule::DevAPI_FenuxModule(BaseAPIEx_FenuxModule* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_FenuxModulePure(baseAPI),
      m_private(new (std::nothrow) uint8_t(0)),
      m_feature(new (std::nothrow) COSFeature_FPModule()),
      m_cosType(cosType) {}

DevAPI_FenuxModule::~DevAPI_FenuxModule() = default;

uint32_t DevAPI_FenuxModule::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t DevAPI_FenuxModule::moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                           const uint8_t* data, size_t length, bool current,
                                           const ProtocalParam_FenuxModule* param, CmdSet_SModule* reply) {
    return ModuleSteps::command(m_baseAPI, handle, settings, current ? m_baseAPI->m_activeCryptParam : nullptr, param,
                                cmd, data, length, reply);
}

uint32_t DevAPI_FenuxModule::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = kSupportedMask;
    return OK;
}

uint32_t DevAPI_FenuxModule::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                           _COSAPI_DevInfo* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    rc = getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    if ((mask & ~supported) != 0) return NOT_SUPPORTED;
    const ProtocalParam_FenuxModule param;
    auto send = [&](uint8_t cmd, CmdSet_SModule& reply) {
        return moduleCommand(handle, settings, cmd, nullptr, 0, true, &param, &reply);
    };
    return ModuleSteps::readDeviceInfo(send, kFenuxInfoRules, m_feature.get(), mask, info);
}

uint32_t DevAPI_FenuxModule::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                        size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    rc = m_baseAPI->initCommunicateMutex(deviceName, length);
    if (rc != OK) return rc;
    // The set-up command goes without a record.
    return ModuleSteps::identifyAndSetUp(
        m_baseAPI, m_feature.get(), m_cosType,
        [&](uint32_t mask, _COSAPI_DevInfo* identity) { return getDeviceInfo(handle, settings, mask, identity); },
        [&](CmdSet_SModule& reply) {
            return moduleCommand(handle, settings, Codes::kCmdSetUp, nullptr, 0, false, nullptr, &reply);
        });
}

uint32_t DevAPI_FenuxModule::formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t, const uint8_t*,
                                          size_t) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    const ProtocalParam_FenuxModule param;
    return moduleCommand(handle, settings, Codes::kCmdFormat, nullptr, 0, true, &param, nullptr);
}

uint32_t DevAPI_FenuxModule::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                         size_t length, uint8_t* signature, size_t* signatureLength) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (signatureLength == nullptr) return ARGUMENTBAD;
    const ProtocalParam_FenuxModule param;
    CmdSet_SModule reply;
    rc = moduleCommand(handle, settings, Codes::kCmdSign, data, length, true, &param, &reply);
    if (rc != OK) return rc;
    return ModuleSteps::copyOut(reply.m_inData, reply.m_inDataLen, signature, signatureLength);
}

uint32_t DevAPI_FenuxModule::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                             size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (key == nullptr || length == 0) {
        m_baseAPI->m_activeCryptParam = nullptr;
        return OK;
    }
    // The module frame uses a 16-byte SM4 key: any other length would send
    // the module a key the link cannot use, or leave old key bytes in force.
    if (length != Codes::kSessionKeyBytes) return ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> cipher;
    uint32_t cipherLength = 0;
    rc = ModuleSteps::wrapSessionKey(key, length, &cipher, &cipherLength);
    if (rc != OK) return rc;
    rc = moduleCommand(handle, settings, Codes::kCmdSetSessionKey, cipher.get(), cipherLength, false, nullptr,
                       nullptr);
    if (rc != OK) return rc;
    return ModuleSteps::storeSessionKey(m_baseAPI, key, length);
}

uint32_t DevAPI_FenuxModule::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                const uint8_t* keyBlob, size_t length) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    return moduleCommand(handle, settings, Codes::kCmdImportKeyBlob, keyBlob, length, false, nullptr, nullptr);
}

uint32_t DevAPI_FenuxModule::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t, uintptr_t,
                                      int tag) {
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return fpModuleToLoader(handle, settings);
}

uint32_t DevAPI_FenuxModule::fpModuleToLoader(void* handle, const _cosDeviceContext* settings) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    const ModuleSettings::LoaderGuard guard = ModuleSettings::loaderGuard();
    CmdSet_SModule request;
    const uint32_t rc = request.compose(Codes::kCmdToLoader, guard.data(), guard.size());
    if (rc != OK) return rc;
    return m_baseAPI->sendOutput(handle, settings, nullptr, nullptr, nullptr, &request);
}
