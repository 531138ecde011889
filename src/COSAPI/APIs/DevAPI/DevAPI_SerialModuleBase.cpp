/*
 * Carries out the operations of serial fingerprint modules, most of them as one command byte with
 * data, one exchange and one mapped status. Differences between module kinds are read from the
 * profile row: settingsFor takes the time-out from it and command the sending form. Both forms
 * meet in exchange, which turns the module's status into the return code; calibration, the
 * unanswered loader switch and the pass-through frames go around it. Set-up belongs before the
 * session key, since the key step reads the feature flags held by the exchange object, and the
 * crypt parameters active there apply to later commands.
 */
#include "APIs/DevAPI/DevAPI_SerialModuleBase.h"

#include <iterator>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_ModuleBase.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "APIs/DevAPI/ModuleSteps.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"

namespace {

// The module command codes and reply sizes are those of the USB modules.
using Codes = DevAPI_ModuleBase;

}  // namespace

// The allocations do not throw, so a failure shows up as a null pointer: checkObjects reports a
// missing m_private, while getDeviceInfo works without m_feature. The profile is kept by pointer
// and must outlive the object, which the constant rows in the header do.
DevAPI_SerialModuleBase::DevAPI_SerialModuleBase(BaseAPIEx_SerialFPModule* baseAPI, const SerialModuleProfile* profile,
                                                 _COSAPI_COSTYPE cosType)
    : m_baseAPI(baseAPI),
      m_private(new (std::nothrow) RecvParser_SModule()),
      m_feature(new (std::nothrow) COSFeature_FPModule()),
      m_profile(profile),
      m_cosType(cosType) {}

DevAPI_SerialModuleBase::~DevAPI_SerialModuleBase() = default;

uint32_t DevAPI_SerialModuleBase::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

// On OK, *use points either at the caller's settings or at *copy, so the copy has to live as long
// as *use is in use. For Format, the match-on-chip row gives 1000 and the copy carries 1000 ms;
// the match-on-host row gives 0 and the caller's pointer comes back untouched.
uint32_t DevAPI_SerialModuleBase::settingsFor(SerialModuleOp op, const _cosDeviceContext* settings,
                                              _cosDeviceContext* copy, const _cosDeviceContext** use) const {
    const uint32_t timeoutMs = m_profile != nullptr ? m_profile->timeoutMs[static_cast<size_t>(op)] : 0;
    if (timeoutMs == 0) {
        *use = settings;
        return OK;
    }
    // The time-out is written into a copy so that the caller's context keeps its own value for
    // later operations.
    const uint32_t rc = BaseAPIEx::init_cosctx(settings, copy);
    if (rc != OK) return rc;
    copy->timeoutValid = 1;
    copy->timeout = timeoutMs;
    *use = copy;
    return OK;
}

// Dereferences m_baseAPI without a test, so each operation that gets here checks it first. The
// result is null once runSetCommCryptKey has dropped the key.
CmdCryptParam* DevAPI_SerialModuleBase::currentCrypt() const {
    return m_baseAPI->m_activeCryptParam;
}

// Failures come from two levels: a code from composing or from the exchange is returned as it is,
// and only after a completed exchange is the module's own status mapped. OK therefore means that
// the module answered and accepted the command.
uint32_t DevAPI_SerialModuleBase::exchange(bool retryingForm, void* handle, const _cosDeviceContext* settings,
                                           uint8_t cmd, const uint8_t* data, size_t length, bool current,
                                           CmdSet_SModule* reply) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(cmd, data, length);
    if (rc != OK) return rc;
    // Stands in when the caller passes no reply, because the status has to be received somewhere
    // even if the data is not wanted.
    CmdSet_SModule statusOnly;
    CmdSet_SModule* answer = reply != nullptr ? reply : &statusOnly;
    rc = answer->resetInData();
    if (rc != OK) return rc;
    ProtocalParam_SerialFPModule param;
    // Set-up, both key commands, the serial-number write and the answered loader switch pass
    // current as false and go out without crypt parameters, even while a session key is active.
    const CmdCryptParam* crypt = current ? currentCrypt() : nullptr;
    rc = retryingForm
             ? m_baseAPI->sendCommand(handle, settings, crypt, nullptr, &param, &request, answer, m_private.get())
             : m_baseAPI->sendCommand(handle, settings, crypt, nullptr, &param, &request, answer);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(answer->m_status);
}

uint32_t DevAPI_SerialModuleBase::plain(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                        const uint8_t* data, size_t length, bool current, CmdSet_SModule* reply) {
    return exchange(false, handle, settings, cmd, data, length, current, reply);
}

uint32_t DevAPI_SerialModuleBase::command(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                          const uint8_t* data, size_t length, bool current, CmdSet_SModule* reply) {
    // Without a row the retrying form is used; of the rows in the header, only the MOH80 one turns
    // it off.
    const bool retryingForm = m_profile == nullptr || m_profile->retryingForm;
    return exchange(retryingForm, handle, settings, cmd, data, length, current, reply);
}

uint32_t DevAPI_SerialModuleBase::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = m_profile != nullptr ? m_profile->supportedMask : 0;
    return OK;
}

// Reads the requested groups one after another into info, each with its own command where the
// module has to be asked. A failure part-way returns at once, so info may already hold the groups
// read before it.
uint32_t DevAPI_SerialModuleBase::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                                _COSAPI_DevInfo* info) {
    if (m_profile == nullptr) return NOT_SUPPORTED;
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    rc = getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    // One unsupported bit refuses the whole request before anything is sent. With the mask
    // 0x169818, a request for 0x18 leaves 0 and passes, while 0x19 leaves 0x01 and returns
    // NOT_SUPPORTED.
    if ((mask & ~supported) != 0) return NOT_SUPPORTED;
    _cosDeviceContext copy;
    const _cosDeviceContext* use = nullptr;
    rc = settingsFor(SerialModuleOp::DeviceInfo, settings, &copy, &use);
    if (rc != OK) return rc;

    // These four groups come out of one reply, so asking for several of them still costs a single
    // command.
    constexpr uint32_t kInfoGroup =
        kDevInfoSerialNumber | kDevInfoStateWord | kDevInfoMaxRecordCount | kDevInfoStartEnrollIndex;
    if ((mask & kInfoGroup) != 0) {
        CmdSet_SModule reply;
        rc = command(handle, use, Codes::kCmdModuleInfo, nullptr, 0, true, &reply);
        if (rc != OK) return rc;
        // readModuleInfo is given no length, so the size has to be checked here before it reads
        // the reply.
        if (reply.m_inDataLen < Codes::kModuleInfoBytes) return RECEIVE_DATA_INVALID;
        ModuleSteps::readModuleInfo(reply.m_inData, mask, m_profile->recordsFromModule, m_profile->maxRecordCount,
                                    m_profile->startEnrollIndex, info);
    }

    // Either flag fills both counts. A module that is asked gives one byte for the two, so a reply
    // of 12 sets 12 and 12; the fixed match-on-host row sets 16 and 15.
    if ((mask & (kDevInfoEnrollCounts | kDevInfoEnrollCounts2)) != 0) {
        if (m_profile->countsFromModule) {
            CmdSet_SModule reply;
            rc = command(handle, use, Codes::kCmdEnrollCounts, nullptr, 0, true, &reply);
            if (rc != OK) return rc;
            if (reply.m_inDataLen < 1) return RECEIVE_DATA_INVALID;
            info->enrollPressCount = reply.m_inData[0];
            info->enrollAcceptCount = reply.m_inData[0];
        } else {
            info->enrollPressCount = m_profile->enrollPressCount;
            info->enrollAcceptCount = m_profile->enrollAcceptCount;
        }
    }

    if ((mask & kDevInfoProductId) != 0) {
        // Only a module with feature6 is asked for its product id. Otherwise the customer code
        // from the feature object is used, or kNoCustomer if that object could not be allocated.
        if (m_feature && m_feature->feature6) {
            CmdSet_SModule reply;
            // Goes through the plain form even for kinds that retry, but still with the DeviceInfo
            // time-out in use.
            rc = plain(handle, use, Codes::kCmdProductInfo, nullptr, 0, true, &reply);
            if (rc != OK) return rc;
            rc = ModuleSteps::readProductId(reply.m_inData, reply.m_inDataLen, info);
            if (rc != OK) return rc;
        } else {
            info->productId = m_feature ? m_feature->customerCode : COSFeature_FPModule::kNoCustomer;
        }
    }

    if ((mask & kDevInfoFirmwareVersion) != 0) {
        CmdSet_SModule reply;
        rc = plain(handle, use, Codes::kCmdFirmwareVersion, nullptr, 0, true, &reply);
        if (rc != OK) return rc;
        rc = ModuleSteps::readFirmwareVersion(reply.m_inData, reply.m_inDataLen, info);
        if (rc != OK) return rc;
    }
    return OK;
}

// Sends the burst through the retrying form whatever the row's retryingForm says, since the status
// parser is handed over directly.
uint32_t DevAPI_SerialModuleBase::calibrate_communication(void* handle, const _cosDeviceContext* settings) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    _cosDeviceContext copy;
    const _cosDeviceContext* use = nullptr;
    uint32_t rc = settingsFor(SerialModuleOp::Calibrate, settings, &copy, &use);
    if (rc != OK) return rc;
    uint8_t burst[2 * kCalibrationPairs];
    // Fills 200 bytes in pairs, from 0x55 at index 0 to 0xAA at index 199. The array size is even,
    // so i + 1 stays inside it.
    for (size_t i = 0; i < sizeof burst; i += 2) {
        burst[i] = 0x55;
        burst[i + 1] = 0xAA;
    }
    CmdSet_SModule request;
    rc = request.compose(kCmdCalibrate, burst, sizeof burst);
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_SerialFPModule param;
    // What the module answers is not looked at; whether it answered at all
    // matters only to the kinds whose set-up needs the calibration.
    rc = m_baseAPI->sendCommand(handle, use, currentCrypt(), nullptr, &param, &request, &reply, m_private.get());
    // Only the result of the exchange can be forgiven here; a failure to prepare the settings or
    // the frame has already been returned for every kind. After a time-out, the match-on-chip row
    // gives OK and the match-on-host row gives the error, which ends runSetUp.
    const bool mustSucceed = m_profile != nullptr && m_profile->calibrationMustSucceed;
    return mustSucceed ? rc : OK;
}

// The order matters: the exchange's mutex is prepared from the device name before the first
// command, and the calibration burst precedes the identity query because it lets the module find
// the line's rate.
uint32_t DevAPI_SerialModuleBase::runSetUp(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                           size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    _cosDeviceContext copy;
    const _cosDeviceContext* use = nullptr;
    rc = settingsFor(SerialModuleOp::SetUp, settings, &copy, &use);
    if (rc != OK) return rc;
    rc = m_baseAPI->initCommunicateMutex(deviceName, length);
    if (rc != OK) return rc;
    if (m_profile == nullptr || m_profile->calibratesAtSetUp) {
        // Gets the caller's settings, not the set-up copy, because calibration looks up its own
        // time-out: 800 ms in the match-on-host row, whose set-up entry is 0.
        rc = calibrate_communication(handle, settings);
        if (rc != OK) return rc;
    }
    // The shared step gets its two device accesses as callbacks: identity through getDeviceInfo,
    // which again picks its own time-out, and the set-up command with the set-up settings.
    return ModuleSteps::identifyAndSetUp(
        m_baseAPI, m_feature.get(), m_cosType,
        [&](uint32_t mask, _COSAPI_DevInfo* identity) { return getDeviceInfo(handle, settings, mask, identity); },
        [&](CmdSet_SModule& reply) { return setUpCommand(handle, use, reply); });
}

// Returns OK only for an answer that cannot belong to an earlier try. If rounds 1 and 2 are in
// doubt and round 3 answers alone, the third reply counts; if round 3 is in doubt too, the result
// is DEV_TIMEOUT. An error from the command itself ends the loop without another round.
uint32_t DevAPI_SerialModuleBase::setUpCommand(void* handle, const _cosDeviceContext* settings,
                                               CmdSet_SModule& reply) {
    // The module hands out a fresh IV for every set-up it takes. An answer
    // that came after a try had timed out may be that try's, while the
    // module keeps the IV of the last try: set up again, once what the tries
    // left owed has been dropped, until one try answers alone.
    for (int round = 1;; ++round) {
        // The same reply object serves every round; exchange resets its input data before each
        // send.
        const uint32_t rc = command(handle, settings, Codes::kCmdSetUp, nullptr, 0, false, &reply);
        if (rc != OK) return rc;
        if (!m_baseAPI->answerMayBeEarlierTrys()) return OK;
        // An IV that may not be the module's would fail every encrypted
        // command after a connection that looked sound.
        if (round == kSetUpRounds) return DEV_TIMEOUT;
    }
}

uint32_t DevAPI_SerialModuleBase::runFormat(void* handle, const _cosDeviceContext* settings) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    _cosDeviceContext copy;
    const _cosDeviceContext* use = nullptr;
    rc = settingsFor(SerialModuleOp::Format, settings, &copy, &use);
    if (rc != OK) return rc;
    // No reply object is passed, as only the mapped status matters.
    return command(handle, use, Codes::kCmdFormat, nullptr, 0, true, nullptr);
}

uint32_t DevAPI_SerialModuleBase::runSignWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                                 size_t length, uint8_t* signature, size_t* signatureLength) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // Checked before sending, so the module is not made to sign when the length of the result
    // could not be reported.
    if (signatureLength == nullptr) return ARGUMENTBAD;
    _cosDeviceContext copy;
    const _cosDeviceContext* use = nullptr;
    rc = settingsFor(SerialModuleOp::Sign, settings, &copy, &use);
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    rc = command(handle, use, Codes::kCmdSign, data, length, true, &reply);
    if (rc != OK) return rc;
    return ModuleSteps::copyOut(reply.m_inData, reply.m_inDataLen, signature, signatureLength);
}

// Wraps the key, sends it to the module and only then stores it on the host. With the last two
// steps swapped, a refused key would leave the host encrypting with a key the module does not
// have.
uint32_t DevAPI_SerialModuleBase::runSetCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                     const uint8_t* key, size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    _cosDeviceContext copy;
    const _cosDeviceContext* use = nullptr;
    rc = settingsFor(SerialModuleOp::SessionKey, settings, &copy, &use);
    if (rc != OK) return rc;
    // An empty key drops encryption on the host side only; nothing is sent to the module, and
    // later commands go out without crypt parameters.
    if (key == nullptr || length == 0) {
        m_baseAPI->m_activeCryptParam = nullptr;
        return OK;
    }
    // The module frame uses a 16-byte SM4 key: any other length would send
    // the module a key the link cannot use, or leave old key bytes in force.
    if (length != Codes::kSessionKeyBytes) return ARGUMENTBAD;
    // A module that takes no session key keeps the link as it was:
    // encrypting toward it would make every later command unreadable to it.
    const COSFeature_FPModule* feature = m_baseAPI->m_feature;
    // The flag is read through the exchange's feature pointer, not this object's m_feature. OK is
    // also the answer when no key was sent, so it does not prove that the link is encrypted. The
    // length check comes first, so an 8-byte key is refused even for such a module.
    if (feature == nullptr || !feature->feature1) return OK;

    std::unique_ptr<uint8_t[]> cipher;
    uint32_t cipherLength = 0;
    rc = ModuleSteps::wrapSessionKey(key, length, &cipher, &cipherLength);
    if (rc != OK) return rc;

    rc = command(handle, use, Codes::kCmdSetSessionKey, cipher.get(), cipherLength, false, nullptr);
    if (rc != OK) return rc;

    return ModuleSteps::storeSessionKey(m_baseAPI, key, length);
}

uint32_t DevAPI_SerialModuleBase::runImportCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                        const uint8_t* keyBlob, size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    _cosDeviceContext copy;
    const _cosDeviceContext* use = nullptr;
    rc = settingsFor(SerialModuleOp::ImportKey, settings, &copy, &use);
    if (rc != OK) return rc;
    // The blob goes to the module as given. Nothing is stored on the host, so the active crypt
    // parameters stay as they were.
    return command(handle, use, Codes::kCmdImportKeyBlob, keyBlob, length, false, nullptr);
}

uint32_t DevAPI_SerialModuleBase::runToLoader(void* handle, const _cosDeviceContext* settings, int tag) {
    // Any other target is refused before a byte is sent, so a wrong tag cannot restart the module.
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return fpModuleToLoader(handle, settings);
}

uint32_t DevAPI_SerialModuleBase::fpModuleToLoader(void* handle, const _cosDeviceContext* settings) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    const ModuleSettings::LoaderGuard guard = ModuleSettings::loaderGuard();
    // Such a module answers the switch, so its status decides the result. The other kinds fall
    // through to a bare write, where OK says only that the command went out, not that the loader
    // is running.
    if (m_profile != nullptr && m_profile->loaderSwitchAnswered) {
        return plain(handle, settings, Codes::kCmdToLoader, guard.data(), guard.size(), false, nullptr);
    }
    CmdSet_SModule request;
    const uint32_t rc = request.compose(Codes::kCmdToLoader, guard.data(), guard.size());
    if (rc != OK) return rc;
    // The module restarts into its loader without answering.
    ProtocalParam_SerialFPModule param;
    return m_baseAPI->sendOutput(handle, settings, currentCrypt(), nullptr, &param, &request);
}

uint32_t DevAPI_SerialModuleBase::clearUserCOS(void* handle, const _cosDeviceContext* settings) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    const bool own = m_profile != nullptr && m_profile->ownClearGuard;
    // The clearing block has to match the module kind: the MOH80 row takes its own, while the
    // other rows and an object without a row take the common one.
    const ModuleSettings::ClearGuard guard =
        own ? ModuleSettings::serialMOH80ClearGuard() : ModuleSettings::clearGuard();
    return command(handle, settings, Codes::kCmdClearUserCOS, guard.data(), guard.size(), true, nullptr);
}

uint32_t DevAPI_SerialModuleBase::runWriteSN(void* handle, const _cosDeviceContext* settings,
                                             const uint8_t* serialNumber, size_t length) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // A null pointer is refused even with length 0; the command without data needs a non-null
    // pointer and length 0.
    if (serialNumber == nullptr) return ARGUMENTBAD;
    // A serial number of no bytes is the command without data.
    return command(handle, settings, kCmdWriteSN, length > 0 ? serialNumber : nullptr, length, false, nullptr);
}

// Sends the position in kBaudRates, not the rate: 57600 is entry 3, so the data is the single byte
// 3. Reordering the table would change what the module is told. A rate outside it, such as 14400,
// returns ARGUMENTBAD with nothing sent.
uint32_t DevAPI_SerialModuleBase::runSwitchSerialParameter(void* handle, const _cosDeviceContext* settings,
                                                           uint32_t baudRate) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // The index is itself the data byte sent, so its type has to stay one byte wide.
    for (uint8_t index = 0; index < std::size(kBaudRates); ++index) {
        if (kBaudRates[index] == baudRate) {
            return command(handle, settings, kCmdBaudRate, &index, 1, true, nullptr);
        }
    }
    return ARGUMENTBAD;
}

uint32_t DevAPI_SerialModuleBase::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                              size_t inLength, uint8_t* out, size_t* outLength) {
    return sendCommandEx(handle, settings, kCmdSetModule, in, inLength, out, outLength);
}

// Needs no profile row, which is why the Pure classes can use it. A null in or outLength gives the
// same BASEAPI_INVALID as a missing exchange object, whereas a null out is passed on unchecked.
uint32_t DevAPI_SerialModuleBase::sendCommandEx(void* handle, const _cosDeviceContext* settings,
                                                _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength,
                                                uint8_t* out, size_t* outLength) {
    if (m_baseAPI == nullptr || in == nullptr || outLength == nullptr) return BASEAPI_INVALID;
    if (type == kCmdSetModule) {
        return ModulePassThrough<CmdSet_SModuleBin, ProtocalParam_SerialFPModule>(m_baseAPI, handle, settings, in,
                                                                                  inLength, out, outLength);
    }
    if (type == kCmdSetRaw) {
        return ModulePassThrough<CmdSet_BinStream, ProtocalParam_SerialFPModule>(m_baseAPI, handle, settings, in,
                                                                                 inLength, out, outLength);
    }
    return NOT_SUPPORTED;
}
