/*
 * Turns device-management calls into module commands and leaves their transport to the carry,
 * carryOut and passThrough of a derived class. An operation checks its objects, then moduleCommand
 * composes the request, has it carried and maps the reply's status byte to a library code. What
 * differs between module kinds is read from the profile row. The crypt parameters in force live in
 * the exchange object, so a command sent as current picks up whatever is set there at that moment.
 * Set-up has a fixed order: communication mutex, identification, set-up command and, in the
 * authenticating form, session key and signature check.
 */
#include "APIs/DevAPI/DevAPI_ModuleBase.h"

#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "APIs/DevAPI/ModuleSteps.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/RecvParser_SModule.h"

namespace {

// Wipes a secret held on the stack before it goes out of scope.
template <size_t N>
struct SecretBytes {
    uint8_t bytes[N] = {};
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on an object that is
    // about to die.
    ~SecretBytes() { OPENSSL_cleanse(bytes, N); }
};

}  // namespace

// A failed nothrow allocation leaves a null pointer instead of throwing; for m_private,
// checkObjects reports it at the first operation that calls it. The profile is kept by reference,
// so the row passed in must outlive this object, as the constexpr rows in the header do.
DevAPI_ModuleBase::DevAPI_ModuleBase(BaseAPIEx* baseAPI, const WBFModuleProfile& profile,
                                           _COSAPI_COSTYPE cosType)
    : m_baseAPI(baseAPI),
      m_private(new (std::nothrow) uint8_t(0)),
      m_private2(new (std::nothrow) uint8_t(0)),
      m_feature(new (std::nothrow) COSFeature_FPModule()),
      m_profile(profile),
      m_cosType(cosType) {}

DevAPI_ModuleBase::~DevAPI_ModuleBase() = default;

uint32_t DevAPI_ModuleBase::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

CmdCryptParam* DevAPI_ModuleBase::currentCrypt() const {
    // Dereferences the exchange object, so callers must have checked it. A null result means the
    // command goes without crypt parameters, which is the state after runSetCommCryptKey is given
    // an empty key.
    return m_baseAPI->m_activeCryptParam;
}

uint32_t DevAPI_ModuleBase::moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                             const uint8_t* data, size_t length, bool current, CmdSet_SModule* reply) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(cmd, data, length);
    if (rc != OK) return rc;
    // A caller that wants only the status passes no reply, yet the answer must still be received
    // somewhere for its status byte to be read.
    CmdSet_SModule statusOnly;
    CmdSet_SModule* answer = reply != nullptr ? reply : &statusOnly;
    // A reply object may have served an earlier command; the reset comes before the exchange so
    // that old data is not taken for this answer.
    rc = answer->resetInData();
    if (rc != OK) return rc;
    rc = carry(handle, settings, current ? currentCrypt() : nullptr, request, *answer);
    if (rc != OK) return rc;
    // There are two layers of failure: the code from carry says whether the exchange worked, and
    // this status says whether the module accepted the command.
    return RecvParser_SModule::receiveData2COSRet(answer->m_status);
}

uint32_t DevAPI_ModuleBase::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = m_profile.supportedMask;
    return OK;
}

uint32_t DevAPI_ModuleBase::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                             _COSAPI_DevInfo* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    rc = getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    // One unsupported group refuses the whole request before anything is sent. With the mask
    // 0x169818, a request for 0x369818 leaves 0x200000 after the AND and returns NOT_SUPPORTED.
    if ((mask & ~supported) != 0) return NOT_SUPPORTED;

    const ModuleInfoRules rules{m_profile.recordsFromModule, m_profile.maxRecordCount, m_profile.startEnrollIndex,
                                m_profile.countsFromModule,  m_profile.enrollPressCount, m_profile.enrollAcceptCount,
                                m_profile.productIdAlwaysAsked};
    // Gives the shared reading steps a way to send a command without data; they see neither the
    // handle nor the crypt parameters, which are the current ones for each query.
    auto send = [&](uint8_t cmd, CmdSet_SModule& reply) {
        return moduleCommand(handle, settings, cmd, nullptr, 0, true, &reply);
    };
    return ModuleSteps::readDeviceInfo(send, rules, m_feature.get(), mask, info);
}

uint32_t DevAPI_ModuleBase::runFormat(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    return moduleCommand(handle, settings, kCmdFormat, nullptr, 0, true, nullptr);
}

uint32_t DevAPI_ModuleBase::runSetUp(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                        size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // The mutex is made before the first command, since the identification below already talks to
    // the module.
    rc = m_baseAPI->initCommunicateMutex(deviceName, length);
    if (rc != OK) return rc;
    // The identity is read through the virtual getDeviceInfo, so a class using this set-up needs a
    // form that fills the groups asked for. The override in DevAPI_HIDMOCFPModulePure would only
    // return NOT_SUPPORTED here.
    return ModuleSteps::identifyAndSetUp(
        m_baseAPI, m_feature.get(), m_cosType,
        [&](uint32_t mask, _COSAPI_DevInfo* identity) { return getDeviceInfo(handle, settings, mask, identity); },
        [&](CmdSet_SModule& reply) {
            // Some modules need a moment between the identification and the set-up.
            if (m_profile.setUpPauseMs != 0) CommUtil_Sleep(m_profile.setUpPauseMs);
            // Sent without crypt parameters even if a session key is in force.
            return moduleCommand(handle, settings, kCmdSetUp, nullptr, 0, false, &reply);
        });
}

uint32_t DevAPI_ModuleBase::runSetUpAndAuthenticate(void* handle, const _cosDeviceContext* settings,
                                                       const uint8_t* deviceName, size_t length) {
    uint32_t rc = runSetUp(handle, settings, deviceName, length);
    if (rc != OK) return rc;

    // The destructor wipes the key on each return below, including the early ones.
    SecretBytes<kSessionKeyBytes> key;
    uint8_t challenge[kChallengeBytes];
    // RAND_bytes returns 1 on success; with any other result the buffers must not be used as key
    // or challenge. A fresh challenge keeps a signature recorded in an earlier run from verifying.
    if (RAND_bytes(key.bytes, sizeof key.bytes) != 1 || RAND_bytes(challenge, sizeof challenge) != 1) {
        return CRYPTO_FAIL;
    }
    // The key comes before the signature request because kCmdSign uses the current crypt
    // parameters, so a key put in force here already covers that exchange.
    rc = setCommCryptKey(handle, settings, key.bytes, sizeof key.bytes);
    if (rc != OK) return rc;

    uint8_t signature[kSignatureBytes];
    // Holds the buffer size, 64, going in; afterwards it is the length given to the verification.
    size_t signatureLength = sizeof signature;
    rc = signWithSM2(handle, settings, challenge, sizeof challenge, signature, &signatureLength);
    if (rc != OK) return rc;
    const ModuleSettings::PublicKey publicKey = ModuleSettings::modulePublicKey();
    rc = CommUtil_sm2_verify_signature_core(publicKey.data(), static_cast<uint32_t>(publicKey.size()), challenge,
                                            sizeof challenge, signature, static_cast<uint32_t>(signatureLength));
    // The CommUtil verification reports success as 0; its other codes belong to a different set
    // and are converted to library codes.
    return rc == 0 ? OK : COSCommon_CommUtilRetConvert(rc);
}

uint32_t DevAPI_ModuleBase::runSignWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                              size_t length, uint8_t* signature, size_t* signatureLength) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (signatureLength == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = moduleCommand(handle, settings, kCmdSign, data, length, true, &reply);
    if (rc != OK) return rc;
    return ModuleSteps::copyOut(reply.m_inData, reply.m_inDataLen, signature, signatureLength);
}

uint32_t DevAPI_ModuleBase::runSetCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                                  size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // An empty key drops the crypt parameters on the host side only: the module is sent nothing,
    // and later commands flagged current go without them.
    if (key == nullptr || length == 0) {
        m_baseAPI->m_activeCryptParam = nullptr;
        return OK;
    }
    // The module frame uses a 16-byte SM4 key: any other length would send
    // the module a key the link cannot use, or leave old key bytes in force.
    if (length != kSessionKeyBytes) return ARGUMENTBAD;
    const COSFeature_FPModule* feature = m_baseAPI->m_feature;
    // The flags read here are those of the exchange object, not this object's own m_feature.
    // Without feature1 the call returns OK with nothing sent and the crypt parameters unchanged,
    // so OK alone does not mean that a new key is in force.
    if (!m_profile.sessionKeyAlwaysSent && (feature == nullptr || !feature->feature1)) return OK;

    std::unique_ptr<uint8_t[]> cipher;
    uint32_t cipherLength = 0;
    rc = ModuleSteps::wrapSessionKey(key, length, &cipher, &cipherLength);
    if (rc != OK) return rc;

    // The wrapped key goes without the current crypt parameters, so setting a new key does not
    // depend on an earlier one.
    rc = moduleCommand(handle, settings, kCmdSetSessionKey, cipher.get(), cipherLength, false, nullptr);
    if (rc != OK) return rc;

    // Comes last, so a key the module refused does not replace the host's parameters and the two
    // ends stay in step.
    return ModuleSteps::storeSessionKey(m_baseAPI, key, length);
}

uint32_t DevAPI_ModuleBase::runImportCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                     const uint8_t* keyBlob, size_t length) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // The blob is passed on as given, and the crypt parameters on the host side are not touched by
    // this command.
    return moduleCommand(handle, settings, kCmdImportKeyBlob, keyBlob, length, false, nullptr);
}

uint32_t DevAPI_ModuleBase::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t, uintptr_t,
                                        int tag) {
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return fpModuleToLoader(handle, settings);
}

uint32_t DevAPI_ModuleBase::fpModuleToLoader(void* handle, const _cosDeviceContext* settings) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    const ModuleSettings::LoaderGuard guard = ModuleSettings::loaderGuard();
    if (m_profile.loaderSwitchAnswered) {
        return moduleCommand(handle, settings, kCmdToLoader, guard.data(), guard.size(), false, nullptr);
    }
    // The module restarts into its loader without answering.
    CmdSet_SModule request;
    rc = request.compose(kCmdToLoader, guard.data(), guard.size());
    if (rc != OK) return rc;
    rc = carryOut(handle, settings, request);
    // kFenuxProfile returns the write's result here, while kWBFMOCProfile, which leaves the flag
    // at false, goes on to return OK even after a failed write.
    if (m_profile.loaderSwitchWriteReported) return rc;
    // A module may leave the bus as it takes the switch, before the host
    // sees the transfer end: the write's outcome says nothing. Whether the
    // module switched shows where the caller looks for its loader.
    return OK;
}

uint32_t DevAPI_ModuleBase::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return clearUserCOS(handle, settings);
}

uint32_t DevAPI_ModuleBase::clearUserCOS(void* handle, const _cosDeviceContext* settings) {
    // Only the exchange object is checked; unlike the operations using checkObjects, this one does
    // not need the private block.
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    const ModuleSettings::ClearGuard guard = ModuleSettings::clearGuard();
    return moduleCommand(handle, settings, kCmdClearUserCOS, guard.data(), guard.size(), true, nullptr);
}

uint32_t DevAPI_ModuleBase::runSelectiveSuspend(void* handle, const _cosDeviceContext* settings, size_t idleValue) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // The operation is set in a copy, so the caller's settings keep their own operation for later
    // commands.
    _cosDeviceContext copy{};
    uint32_t rc = BaseAPIEx::init_cosctx(settings, &copy);
    if (rc != OK) return rc;
    uint64_t idleMs = idleValue;
    copy.operation = kDevCtxOpSelectiveSuspend;
    // Points at a local variable, so the copy is valid only until this function returns and must
    // not be kept by the transport.
    copy.operationParam = &idleMs;
    CmdSet_SModule request;
    rc = request.compose(kCmdClearUserCOS, nullptr, 0);
    if (rc != OK) return rc;
    return carryOut(handle, &copy, request);
}

uint32_t DevAPI_ModuleBase::checkPassThrough(const uint8_t* in, const size_t* outLength) const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (in == nullptr || outLength == nullptr) {
        // For a null input, kWBFMOSProfile gives ARGUMENTBAD and the other rows give
        // BASEAPI_INVALID. The output buffer and the input length are not tested here.
        return m_profile.nullPassThroughIsArgumentBad ? ARGUMENTBAD : BASEAPI_INVALID;
    }
    return OK;
}

uint32_t DevAPI_ModuleBase::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                           size_t inLength, uint8_t* out, size_t* outLength) {
    const uint32_t rc = checkPassThrough(in, outLength);
    if (rc != OK) return rc;
    return passThrough(handle, settings, true, in, inLength, out, outLength);
}

uint32_t DevAPI_ModuleBase::sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                                             const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) {
    const uint32_t rc = checkPassThrough(in, outLength);
    if (rc != OK) return rc;
    // The pointers are judged first, so a null input with an unknown type reports the pointer
    // error, not NOT_SUPPORTED.
    if (type != kCmdSetModule && type != kCmdSetRaw) return NOT_SUPPORTED;
    return passThrough(handle, settings, type == kCmdSetModule, in, inLength, out, outLength);
}
