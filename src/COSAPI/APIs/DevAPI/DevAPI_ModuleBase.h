// What the device-management classes of the USB fingerprint modules share,
// whichever exchange carries their module commands (the vendor-tag frames of
// the vendor-class modules, the report trains of the HID modules). The module
// kinds differ only in the numbers of one WBFModuleProfile row; each named
// class (DevAPI_WBFMOCFPModulePure, DevAPI_HIDMOCFPModule and the others)
// picks its row and overrides the slots its kind has, each by one call of the
// shared operation below. A transport's base class says how one command goes.
//
// Every command is a module command (one command byte and its data); the
// reply's status byte is mapped to a library code. Commands that read
// "current" use the exchange's crypt parameters in force, so they are
// encrypted once a session key is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"
#include "COSAPI_Types.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"

class BaseAPIEx;
class CmdCryptParam;
class CmdSet_SModule;

// One kind of module.
struct WBFModuleProfile {
    uint32_t supportedMask;   // _COSAPI_DevInfo groups it fills
    bool recordsFromModule;   // record count and first index from 0xA1, else the fixed values
    uint32_t maxRecordCount;  // fixed values when not from the module
    uint32_t startEnrollIndex;
    bool countsFromModule;  // 0xB7 asked, else the fixed counts
    uint32_t enrollPressCount;
    uint32_t enrollAcceptCount;
    bool productIdAlwaysAsked;          // 0xA7 whatever the product-id feature says
    bool loaderSwitchAnswered;          // 0xFD read and mapped; otherwise written only
    bool nullPassThroughIsArgumentBad;  // null input or length pointer: ARGUMENTBAD, not BASEAPI_INVALID
    uint32_t setUpPauseMs = 0;          // pause before the set-up command
    bool sessionKeyAlwaysSent = false;  // 0xB5 sent whatever the exchange's feature flags say
    // A loader switch written only returns the write's result; otherwise 0
    // once the command is composed.
    bool loaderSwitchWriteReported = false;
};

inline constexpr WBFModuleProfile kWBFMOCProfile{0x369818, true, 0, 0, true, 0, 0, false, false, false};
inline constexpr WBFModuleProfile kWBFMOH160Profile{0x169818, false, 1000, 0, false, 10, 8, false, true, false};
inline constexpr WBFModuleProfile kWBFMOH96Profile{0x169818, false, 1000, 0, false, 12, 12, true, true, false};
inline constexpr WBFModuleProfile kWBFMOHProfile{0x169818, false, 1000, 0, false, 16, 15, false, true, false};
inline constexpr WBFModuleProfile kWBFMOSProfile{0x169818, false, 1000, 0, false, 6, 6, false, true, true};
// The module behind a USB mass-storage interface: records and counts from the
// module, the loader switch written only and the write's result returned,
// the session key always sent; its transport-only class fills no group.
inline constexpr WBFModuleProfile kFenuxProfile{0x161818, true, 0, 0, true, 0, 0, false, false, false, 0, true, true};
inline constexpr WBFModuleProfile kFenuxPureProfile{0, true, 0, 0, true, 0, 0, false, false, false, 0, true, true};
// The match-on-chip module on HID: no module data group; the loader switch
// is answered; 10 ms between the feature flags and the set-up command.
inline constexpr WBFModuleProfile kHIDMOCProfile{0x169818, true, 0, 0, true, 0, 0, false, true, false, 10};
// Its transport-only class fills no group.
inline constexpr WBFModuleProfile kHIDMOCPureProfile{0, true, 0, 0, true, 0, 0, false, true, false, 0};

class DevAPI_ModuleBase : public DevAPI {
public:
    // Module commands of the family.
    static constexpr uint8_t kCmdModuleInfo = 0xA1;
    static constexpr uint8_t kCmdEnrollCounts = 0xB7;
    static constexpr uint8_t kCmdProductInfo = 0xA7;
    static constexpr uint8_t kCmdFirmwareVersion = 0xA9;
    static constexpr uint8_t kCmdModuleData = 0xFC;
    static constexpr uint8_t kCmdSetUp = 0xB1;
    static constexpr uint8_t kCmdFormat = 0xB2;
    static constexpr uint8_t kCmdSetSessionKey = 0xB5;
    static constexpr uint8_t kCmdImportKeyBlob = 0xB0;
    static constexpr uint8_t kCmdSign = 0xB4;
    static constexpr uint8_t kCmdToLoader = 0xFD;
    static constexpr uint8_t kCmdClearUserCOS = 0xFE;

    // The session key the module frame encrypts with (SM4).
    static constexpr size_t kSessionKeyBytes = 16;
    static constexpr size_t kModuleInfoBytes = 38;
    static constexpr size_t kProductInfoBytes = 64;
    static constexpr size_t kFirmwareVersionMaxBytes = 127;
    static constexpr size_t kModuleDataMaxBytes = 32;
    static constexpr size_t kSignatureBytes = 64;
    static constexpr size_t kChallengeBytes = 32;

    ~DevAPI_ModuleBase() override;

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type, const uint8_t* in,
                           size_t inLength, uint8_t* out, size_t* outLength) override;

    // Switches the module to its loader with the loader guard word.
    uint32_t fpModuleToLoader(void* handle, const _cosDeviceContext* settings);
    // Clears the user firmware behind the loader with the clearing guard block.
    uint32_t clearUserCOS(void* handle, const _cosDeviceContext* settings);

    const COSFeature_FPModule* feature() const { return m_feature.get(); }

protected:
    DevAPI_ModuleBase(BaseAPIEx* baseAPI, const WBFModuleProfile& profile, _COSAPI_COSTYPE cosType);

    // How the transport carries a module command: the whole command with its
    // reply, the command alone (no reply is read), and the raw pass-through
    // (kind: module frame or raw body). Each uses the exchange's default
    // protocol parameters and no control parameters.
    virtual uint32_t carry(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                           const CmdSet_SModule& request, CmdSet_SModule& reply) = 0;
    virtual uint32_t carryOut(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request) = 0;
    virtual uint32_t passThrough(void* handle, const _cosDeviceContext* settings, bool moduleFrame,
                                 const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) = 0;

    // The shared forms of the slots that only some classes have.
    uint32_t runFormat(void* handle, const _cosDeviceContext* settings);
    uint32_t runSignWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                            uint8_t* signature, size_t* signatureLength);
    uint32_t runSetUp(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName, size_t length);
    // Set-up, then a fresh session key and a signature over a random
    // challenge that must verify under the module public key.
    uint32_t runSetUpAndAuthenticate(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                     size_t length);
    uint32_t runSetCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key, size_t length);
    uint32_t runImportCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                   size_t length);
    uint32_t runSelectiveSuspend(void* handle, const _cosDeviceContext* settings, size_t idleValue);

private:
    // Exchange object, then private block.
    uint32_t checkObjects() const;
    // One module command; the mapped status is the result. reply may be
    // null when only the status is read.
    uint32_t moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                           size_t length, bool current, CmdSet_SModule* reply);
    CmdCryptParam* currentCrypt() const;
    // Exchange object, then the input and length pointers.
    uint32_t checkPassThrough(const uint8_t* in, const size_t* outLength) const;

    BaseAPIEx* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
    std::unique_ptr<uint8_t> m_private2;  // read by no operation
    std::unique_ptr<COSFeature_FPModule> m_feature;
    const WBFModuleProfile& m_profile;
    _COSAPI_COSTYPE m_cosType;
};
