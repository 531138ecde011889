// What the device-management classes of the fingerprint modules on a serial
// line share. The module kinds differ only in the numbers of one
// SerialModuleProfile row; each named class picks its row (the Pure classes
// none: they serve raw commands only) and overrides the slots its kind has,
// each by one call of the shared operation below.
//
// Commands are module commands (one command byte and its data) through the
// serial exchange, either its retrying form (repeated on time-outs and while
// the module answers "busy") or its plain form (one write, one read). An
// operation with a time-out of its own sends with a copy of the caller's
// settings that carries it; the others pass the caller's settings on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"
#include "COSAPI_Types.h"
#include "COSFeature_FPModule.h"
#include "Protocols/RecvParser_SModule.h"

class BaseAPIEx_SerialFPModule;
class CmdCryptParam;
class CmdSet_SModule;

// Operations that may send with a time-out of their own.
enum class SerialModuleOp : size_t { DeviceInfo, SetUp, Calibrate, Format, Sign, SessionKey, ImportKey, Count };

// One kind of serial module.
struct SerialModuleProfile {
    uint32_t supportedMask;  // _COSAPI_DevInfo groups it fills
    // Milliseconds per operation; 0 passes the caller's settings unchanged.
    uint32_t timeoutMs[static_cast<size_t>(SerialModuleOp::Count)];
    bool recordsFromModule;  // record count and first index from 0xA1, else the fixed values
    uint32_t maxRecordCount;
    uint32_t startEnrollIndex;
    bool countsFromModule;  // 0xB7 asked, else the fixed counts
    uint32_t enrollPressCount;
    uint32_t enrollAcceptCount;
    // Whether a calibration the module does not answer stops the set-up.
    bool calibrationMustSucceed;
    // false: every command goes one write, one read, without retries.
    bool retryingForm;
    // Set-up starts with the calibration burst.
    bool calibratesAtSetUp;
    // 0xFD is sent plain and its answer read and mapped; otherwise it is
    // only written, under the current crypt parameters.
    bool loaderSwitchAnswered;
    // 0xFE carries the MOH80 module's own clearing block.
    bool ownClearGuard;
};

// The match-on-chip module.
inline constexpr SerialModuleProfile kSerialMOCProfile{
    0x169818,
    {/*DeviceInfo*/ 300, /*SetUp*/ 300, /*Calibrate*/ 300, /*Format*/ 1000, /*Sign*/ 800, /*SessionKey*/ 800,
     /*ImportKey*/ 800},
    true, 0, 0, true, 0, 0, false, true, true, false, false};
// The match-on-host module.
inline constexpr SerialModuleProfile kSerialMOHProfile{
    0x169818,
    {/*DeviceInfo*/ 0, /*SetUp*/ 0, /*Calibrate*/ 800, /*Format*/ 0, /*Sign*/ 0, /*SessionKey*/ 0, /*ImportKey*/ 0},
    false, 1000, 0, false, 16, 15, true, true, true, false, false};
// The MOH80 module: shaped like the USB modules, no time-outs or retries of
// its own, no calibration.
inline constexpr SerialModuleProfile kSerialMOH80Profile{
    0x169818,
    {/*DeviceInfo*/ 0, /*SetUp*/ 0, /*Calibrate*/ 0, /*Format*/ 0, /*Sign*/ 0, /*SessionKey*/ 0, /*ImportKey*/ 0},
    false, 1000, 0, false, 16, 16, false, false, false, true, true};

class DevAPI_SerialModuleBase : public DevAPI {
public:
    // Module commands of the serial line.
    static constexpr uint8_t kCmdCalibrate = 0xA5;
    static constexpr uint8_t kCmdBaudRate = 0xA0;
    static constexpr uint8_t kCmdWriteSN = 0xA2;
    static constexpr size_t kCalibrationPairs = 100;  // 55 AA, 100 times
    // Baud rates the module can be switched to, by their index in 0xA0.
    static constexpr uint32_t kBaudRates[] = {9600, 19200, 38400, 57600, 115200};

    ~DevAPI_SerialModuleBase() override;

    // The row's mask; 0 without a row.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // "NOT_SUPPORTED" without a row.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // The caller's module frame without its CRC goes out plain, one write and
    // one read with the caller's settings; the reply frame comes back whole
    // but for its CRC, its status not interpreted.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    // Type 1 as sendCommand; type 2 sends the bytes as they are and returns
    // the whole reply frame.
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type, const uint8_t* in,
                           size_t inLength, uint8_t* out, size_t* outLength) override;

    // Restarts the module into its loader; only the write is judged.
    uint32_t fpModuleToLoader(void* handle, const _cosDeviceContext* settings);
    uint32_t clearUserCOS(void* handle, const _cosDeviceContext* settings);
    // The calibration burst that lets the module find the line's rate.
    uint32_t calibrate_communication(void* handle, const _cosDeviceContext* settings);

    const COSFeature_FPModule* feature() const { return m_feature.get(); }

protected:
    // profile null: a Pure object (raw commands only).
    DevAPI_SerialModuleBase(BaseAPIEx_SerialFPModule* baseAPI, const SerialModuleProfile* profile,
                            _COSAPI_COSTYPE cosType);

    // The shared forms of the slots that only the full classes have.
    uint32_t runSetUp(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName, size_t length);
    uint32_t runFormat(void* handle, const _cosDeviceContext* settings);
    uint32_t runSignWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                            uint8_t* signature, size_t* signatureLength);
    uint32_t runSetCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key, size_t length);
    uint32_t runImportCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                   size_t length);
    uint32_t runToLoader(void* handle, const _cosDeviceContext* settings, int tag);
    uint32_t runWriteSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber, size_t length);
    uint32_t runSwitchSerialParameter(void* handle, const _cosDeviceContext* settings, uint32_t baudRate);

private:
    // Exchange object, then private block.
    uint32_t checkObjects() const;
    // The caller's settings, or a copy with the operation's time-out.
    uint32_t settingsFor(SerialModuleOp op, const _cosDeviceContext* settings, _cosDeviceContext* copy,
                         const _cosDeviceContext** use) const;
    // One module command through the kind's form: the retrying one, or one
    // write and one read.
    uint32_t command(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data, size_t length,
                     bool current, CmdSet_SModule* reply);
    // One module command through the retrying form (with the status parser)
    // or the plain one (one write, one read); the mapped status is the
    // result. reply may be null when only the status is read.
    uint32_t exchange(bool retryingForm, void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                      const uint8_t* data, size_t length, bool current, CmdSet_SModule* reply);
    // One module command through the plain form.
    uint32_t plain(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data, size_t length,
                   bool current, CmdSet_SModule* reply);
    CmdCryptParam* currentCrypt() const;
    // The set-up command whose answer is known to be the module's latest:
    // repeated while a try of it timed out, at most kSetUpRounds times.
    uint32_t setUpCommand(void* handle, const _cosDeviceContext* settings, CmdSet_SModule& reply);
    static constexpr int kSetUpRounds = 3;

    BaseAPIEx_SerialFPModule* m_baseAPI;  // not owned
    // Status parser of the retrying form.
    std::unique_ptr<RecvParser_SModule> m_private;
    std::unique_ptr<COSFeature_FPModule> m_feature;
    const SerialModuleProfile* m_profile;
    _COSAPI_COSTYPE m_cosType;
};
