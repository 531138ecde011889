// Device management of the match-on-chip module on a serial line: the USB
// module's operations (information, set-up, format, signing, session key,
// loader switch, clearing) plus the serial line's own (calibration burst,
// module baud rate, serial-number write). Most commands travel through the
// exchange's retrying form with a time-out of their own, from the table
// below; a module that takes no session key keeps a plain link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI_SerialMOCFPModulePure.h"
#include "COSAPI_Types.h"
#include "COSFeature_FPModule.h"
#include "Protocols/RecvParser_SModule.h"

class CmdCryptParam;
class CmdSet_SModule;

class DevAPI_SerialMOCFPModule : public DevAPI_SerialMOCFPModulePure {
public:
    // Module commands of the serial line.
    static constexpr uint8_t kCmdCalibrate = 0xA5;
    static constexpr uint8_t kCmdBaudRate = 0xA0;
    static constexpr uint8_t kCmdWriteSN = 0xA2;
    static constexpr size_t kCalibrationPairs = 100;  // 55 AA, 100 times
    static constexpr uint32_t kSupportedMask = 0x169818;

    // Operations that send with a time-out of their own.
    enum class Op : size_t { DeviceInfo, SetUp, Calibrate, Format, Sign, SessionKey, ImportKey, Count };
    // Milliseconds per operation.
    static constexpr uint32_t kTimeoutMs[static_cast<size_t>(Op::Count)] = {
        /*DeviceInfo*/ 300, /*SetUp*/ 300, /*Calibrate*/ 300, /*Format*/ 1000,
        /*Sign*/ 800,       /*SessionKey*/ 800, /*ImportKey*/ 800};

    // Baud rates the module can be switched to, by their index in 0xA0.
    static constexpr uint32_t kBaudRates[] = {9600, 19200, 38400, 57600, 115200};

    DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* baseAPI, _COSAPI_COSTYPE cosType);
    ~DevAPI_SerialMOCFPModule() override;

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t option, const uint8_t* data,
                          size_t length) override;
    uint32_t signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                         uint8_t* signature, size_t* signatureLength) override;
    // Calibration, identity and feature flags, then the set-up command whose
    // reply is the IV of the session key.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;
    uint32_t writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                     size_t length) override;
    // Switches the module's rate; the host port keeps its own.
    uint32_t switchSerialParameter(void* handle, const _cosDeviceContext* settings, uint32_t baudRate,
                                   uint8_t flowControl, uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
    uint32_t importCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                size_t length) override;

    // Restarts the module into its loader; only the write is judged.
    uint32_t fpModuleToLoader(void* handle, const _cosDeviceContext* settings);
    uint32_t clearUserCOS(void* handle, const _cosDeviceContext* settings);
    // The calibration burst; what the module answers is not looked at.
    uint32_t calibrate_communication(void* handle, const _cosDeviceContext* settings);

    const COSFeature_FPModule* feature() const { return m_feature.get(); }

private:
    // Exchange object, then private block.
    uint32_t checkObjects() const;
    // A copy of the caller's settings with the operation's time-out.
    static uint32_t timedSettings(const _cosDeviceContext* settings, Op op, _cosDeviceContext* copy);
    // One module command through the retrying form; the mapped status is the
    // result. reply may be null when only the status is read.
    uint32_t retrying(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                      size_t length, bool current, CmdSet_SModule* reply);
    // One module command through the plain form (one write, one read).
    uint32_t plain(void* handle, const _cosDeviceContext* settings, uint8_t cmd, bool current, CmdSet_SModule* reply);
    CmdCryptParam* currentCrypt() const;

    std::unique_ptr<RecvParser_SModule> m_private;
    std::unique_ptr<COSFeature_FPModule> m_feature;
    _COSAPI_COSTYPE m_cosType;
};
